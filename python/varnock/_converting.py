"""convert and animate: what varnock-cli convert and animate do, from Python."""

from __future__ import annotations

import contextlib
import os
from operator import index as _index
from typing import NamedTuple, Optional, Union

from . import _varnock
from ._reading import Source


class ConvertSummary(NamedTuple):
    """What convert() wrote.

    pictures: how many; last: the last one's name; complete: False when the
    delta data ended inside a frame (every complete frame before it was
    written; varnock-cli exits 3 then).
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
    if isinstance(value, bool):
        raise TypeError(f"{what} must be an int")
    return str(_checked(value, -99999999, 999999999, what))


def _checked(value, low: int, high: int, what: str) -> int:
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
    (KeyboardInterrupt).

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
    """
    jobs = 0 if jobs is None else _checked(jobs, 1, 64, "jobs")
    with _delta_path(source) as (path, name):
        written, last_name, complete = _varnock.convert(
            path, name, os.fsdecode(prefix), template, _number_text(first, "first"),
            _number_text(last, "last"), bool(png), jobs,
            _checked(max_picture_mib, 1, 2048, "max_picture_mib"))
    return ConvertSummary(written, last_name, complete)


def animate(source: Source, out: Union[str, "os.PathLike[str]"], fps: Union[int, float, str] = 10,
            loop: int = 0, first: int = 0, last: int = 1000000,
            scale: int = 1, format: Optional[str] = None, delay_ms: Optional[int] = None,
            jobs: Optional[int] = None, max_output_mib: int = 4096, max_memory_mib: int = 1024,
            max_picture_mib: int = 256) -> AnimateSummary:  # noqa: A002
    """Writes the pictures convert would write as one GIF or WebP animation,
    as ``varnock-cli animate`` does.

    ``out`` ends in .gif or .webp, or ``format`` says which. ``fps`` frames
    a second (decimals allowed, as text too: "12.5"), or ``delay_ms`` per
    picture instead; ``loop`` times it plays (0 forever); ``scale`` enlarges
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
            ErrorWritingAnimation, InvalidDeltaFile, ...); varnock.EncodeError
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
        delay_ms = _checked(delay_ms, 1, 1 << 31, "delay_ms")
    jobs = 0 if jobs is None else _checked(jobs, 1, 64, "jobs")
    with _delta_path(source) as (path, name):
        made = _varnock.animate(
            path, name, out, kind == "gif", str(fps), delay_ms or 0,
            _checked(loop, 0, 65535, "loop"), _number_text(first, "first"),
            _number_text(last, "last"), _checked(scale, 1, 8, "scale"), jobs,
            _checked(max_output_mib, 1, 1 << 23, "max_output_mib"),
            _checked(max_memory_mib, 1, 1 << 20, "max_memory_mib"),
            _checked(max_picture_mib, 1, 2048, "max_picture_mib"))
    return AnimateSummary(*made)
