"""convert and animate: what varnock-cli convert and animate do, from Python."""

from __future__ import annotations

import contextlib
import os
from operator import index as _index
from typing import NamedTuple, Optional, Union

import numpy as np

from . import _errors, _varnock
from ._reading import Source

# As varnock-cli animate: frames a second unless told.
_DEFAULT_FPS = 10
# The longest delay a picture may show for (varnock-cli animate --delay-ms).
_MAX_DELAY_MS = 3600 * 1000


class ConvertSummary(NamedTuple):
    """What convert() wrote.

    pictures: how many; last: the name of the last picture written (when
    the data ends inside a frame, the one before that frame's); complete:
    False when the delta data ended inside a frame (every complete frame
    before it was written; varnock-cli exits 3 then).
    """

    pictures: int
    last: str
    complete: bool


class AnimateSummary(NamedTuple):
    """What animate() wrote: pictures shown in frames of the file, its bytes,
    its size, how long it plays, and whether the delta data was whole."""

    pictures: int
    frames: int
    bytes: int
    width: int
    height: int
    seconds: float
    complete: bool


@contextlib.contextmanager
def _delta_path(source: Source):
    """A path the run can open, and the name its messages give the file."""
    if isinstance(source, (str, os.PathLike)):
        path = os.fsdecode(source)
        yield path, path
        return
    if isinstance(source, (bytes, bytearray, memoryview)):
        data = source
    elif callable(getattr(source, "read", None)):
        data = source.read()
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError("the file object must be opened in binary mode")
    else:
        try:
            data = memoryview(source)
        except TypeError:
            raise TypeError("a delta file is a path, bytes or a binary file object, not "
                            f"{type(source).__name__}") from None
    # Bytes in memory are a file the run opens by name, never on disk.
    descriptor = os.memfd_create("varnock-delta", os.MFD_CLOEXEC)
    try:
        with open(descriptor, "wb", closefd=False) as stream:
            stream.write(data)
        yield f"/proc/self/fd/{descriptor}", None
    finally:
        os.close(descriptor)


def _number_text(value: int, what: str) -> str:
    # The numbers the dialog's fields hold, given to the run as their text.
    return str(_checked(value, -99999999, 999999999, what))


def _flag(value, what: str) -> bool:
    # A flag is True or False: a string such as 'no' would be taken as True.
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{what} must be True or False, not {type(value).__name__} {value!r}")
    return bool(value)


def _fps_text(fps) -> str:
    # A number or its text, as varnock-cli animate --fps takes it.
    if isinstance(fps, bool) or not isinstance(fps, (int, float, str, np.integer, np.floating)):
        raise TypeError(f"fps must be a number or its text, not {type(fps).__name__}")
    return fps if isinstance(fps, str) else str(fps)


def _checked(value, low: int, high: int, what: str) -> int:
    # True is an int to Python, never a count or a size to a caller.
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{what} must be an int, not bool")
    value = _index(value)
    if not low <= value <= high:
        raise ValueError(f"{what} must be between {low} and {high}, not {value}")
    return value


def convert(source: Source, prefix: Union[str, "os.PathLike[str]"], template: str = "%03d.PIC",
            first: int = 0, last: int = 1000000, png: bool = False,
            jobs: Optional[int] = None, max_picture_mib: int = 256) -> ConvertSummary:
    """Writes the key frame and every following frame as numbered pictures,
    as ``varnock-cli convert`` does.

    Picture n is named ``prefix`` followed by ``template % n``, for n =
    first, first + 1, ... up to and including last, while the delta data
    lasts: 8-bit BMPs, or indexed PNGs with ``png=True``. ``jobs`` threads
    write pictures while the next frame is decoded (None: as many as
    varnock-cli uses here). Ctrl-C stops it between two frames
    (KeyboardInterrupt); the pictures written until then stay.

    Each call runs on a conversion state of its own, with the GIL
    released: calls of convert and animate in several threads go on at
    once.

    Returns:
        ConvertSummary(pictures, last, complete). A stream that breaks
        inside a frame is no error: complete is False.

    Raises:
        varnock.Error: the subclass of the message varnock-cli shows
            (InvalidDeltaFile, ErrorOpeningOutputFile, InvalidNameTemplate,
            ...), with ``pictures_written`` set to the pictures written
            before it.
        ValueError, TypeError: for an option out of its range or of the
            wrong type (``png`` is True or False).
    """
    png = _flag(png, "png")
    jobs = 0 if jobs is None else _checked(jobs, 1, 64, "jobs")
    with _delta_path(source) as (path, name):
        written, last_name, complete = _varnock.convert(
            path, name, os.fsdecode(prefix), template, _number_text(first, "first"),
            _number_text(last, "last"), png, jobs,
            _checked(max_picture_mib, 1, 2048, "max_picture_mib"))
    return ConvertSummary(written, last_name, complete)


def animate(source: Source, out: Union[str, "os.PathLike[str]"],
            fps: Union[int, float, str, None] = None,
            loop: int = 0, first: int = 0, last: int = 1000000,
            scale: int = 1, format: Optional[str] = None, delay_ms: Optional[int] = None,
            jobs: Optional[int] = None, max_output_mib: int = 4096, max_memory_mib: int = 1024,
            max_picture_mib: int = 256) -> AnimateSummary:  # noqa: A002
    """Writes the pictures convert would write as one GIF or WebP animation,
    as ``varnock-cli animate`` does.

    ``out`` ends in .gif or .webp, or ``format`` says which. ``fps`` frames
    a second (decimals allowed, as text too: "12.5"; 10 unless told), or
    ``delay_ms`` per picture (1 to 3600000) instead, not both; ``loop`` times it plays (0 forever); ``scale`` enlarges
    every pixel to scale x scale. Pictures that change nothing lengthen the
    frame before. The file is made under a temporary name and renamed once
    complete, so a failure leaves ``out`` as it was.

    ``jobs`` threads code the frames while the next are decoded (default as
    varnock-cli animate's: for a GIF the processors, at most 8); the file is
    the same for any number. Calls in several threads go on at once (see
    convert).

    Returns:
        AnimateSummary(pictures, frames, bytes, width, height, seconds, complete).

    Raises:
        varnock.Error: the message varnock-cli shows (AnimationTooLarge,
            ErrorWritingAnimation, InvalidDeltaFile, InvalidTiming for an
            fps it cannot show, naming it, ...); varnock.EncodeError
            when the file cannot be made; ValueError for an option out of
            its range.
    """
    out = os.fsdecode(out)
    kind = format
    if kind is None:
        stem, dot, extension = os.path.basename(out).rpartition(".")
        kind = extension if dot else ""
    kind = kind.lower()
    if kind not in ("gif", "webp"):
        raise ValueError(f"cannot tell the format from the name {out}: end it in .gif or .webp, "
                         "or give format='gif' or 'webp'")
    if delay_ms is not None:
        if fps is not None:
            raise ValueError(f"give fps or delay_ms, not both (fps={fps!r}, delay_ms={delay_ms!r})")
        delay_ms = _checked(delay_ms, 1, _MAX_DELAY_MS, "delay_ms")
    fps_text = _fps_text(_DEFAULT_FPS if fps is None else fps)
    jobs = 0 if jobs is None else _checked(jobs, 1, 64, "jobs")
    with _delta_path(source) as (path, name):
        try:
            made = _varnock.animate(
                path, name, out, kind == "gif", fps_text, delay_ms or 0,
                _checked(loop, 0, 65535, "loop"), _number_text(first, "first"),
                _number_text(last, "last"), _checked(scale, 1, 8, "scale"), jobs,
                _checked(max_output_mib, 1, 1 << 23, "max_output_mib"),
                _checked(max_memory_mib, 1, 1 << 20, "max_memory_mib"),
                _checked(max_picture_mib, 1, 2048, "max_picture_mib"))
        except _errors.by_name["invalidTiming"] as refused:
            # The run says no more than "No such timing": say which.
            raise type(refused)(f"fps {fps_text!r}: above 0, at most 1000, at most 3 "
                                "decimals") from None
    return AnimateSummary(*made)
