"""Opening delta files and reading their pictures."""

from __future__ import annotations

import io
import json
import os
import threading
from operator import index as _index
from typing import Any, Dict, Iterator, List, NamedTuple, Optional, Tuple, Union, overload

import numpy as np

from . import _errors
from . import _varnock


class Rect(NamedTuple):
    """A rectangle of the picture, from the top row: x, y, width, height."""

    x: int
    y: int
    width: int
    height: int


class Frame:
    """One picture of a delta file.

    Attributes:
        number: 0 for the key frame, then 1, 2, ... for each frame after it.
        indexes: a height x width ``uint8`` array of palette indexes, top
            row first. It is this frame's own copy: later frames never
            change it, and it is freed with the frame.
        changed: a ``Rect`` holding every pixel that differs from the
            picture before (the whole picture for the key frame; empty, all
            zero, when the frame wrote nothing). It is the box of what the
            frame's runs wrote, so a pixel rewritten with its own value may
            lie inside it.
        palette: the file's 256 x 3 ``uint8`` RGB palette (shared, read-only).
    """

    __slots__ = ("number", "indexes", "changed", "palette")

    def __init__(self, number: int, indexes: np.ndarray, changed: Rect, palette: np.ndarray):
        self.number = number
        self.indexes = indexes
        self.changed = changed
        self.palette = palette

    def rgb(self) -> np.ndarray:
        """The picture as a new height x width x 3 ``uint8`` RGB array."""
        return _varnock.rgb(self.indexes, self.palette)

    def __repr__(self) -> str:
        height, width = self.indexes.shape
        return f"<varnock.Frame {self.number} {width}x{height} changed={tuple(self.changed)}>"


Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, np.ndarray, io.IOBase]
Key = Union[None, int, slice]


class DeltaFile:
    """An open delta file: what it holds, and its pictures.

    Made by ``varnock.open``. Picture 0 is the key frame, then every complete
    frame after it: ``len(f)`` of them. ``f[n]`` reads picture ``n``
    (negative counts from the end), iterating gives them in order;
    ``f.asarray()`` (or ``np.asarray(f)``) gives them all as one (n, height,
    width) array, ``shape`` its shape. Reading forward decodes only the
    frames between; stepping back starts again from the nearest kept
    picture. Decoding lets go of the GIL where the work is worth it (the
    bulk reads, large frames, a step back, iterating over frames in runs), so threads may read different
    files at once; one file is read by one thread at a time (others wait).

    The file is held in memory from the moment it is opened: closing it
    (``close()``, or leaving a ``with`` block) frees that memory. Frames
    already read stay valid.
    """

    def __init__(self, handle: "_varnock.OpenFile", file: Optional[str]):
        self._handle: Optional[_varnock.OpenFile] = handle
        self._file = file
        palette = handle.palette
        palette.flags.writeable = False
        self._palette = palette
        self._length = handle.pictures
        self._info_json = handle.info_json

    def _open(self) -> "_varnock.OpenFile":
        if self._handle is None:
            raise ValueError("I/O operation on a closed delta file")
        return self._handle

    @property
    def width(self) -> int:
        """The pictures' width in pixels."""
        return self._open().width

    @property
    def height(self) -> int:
        """The pictures' height in pixels."""
        return self._open().height

    @property
    def element_bytes(self) -> int:
        """Bytes of one element of the runs: 1, 2 or 4 (0 for a width without a decoder)."""
        return self._open().element_bytes

    @property
    def palette(self) -> np.ndarray:
        """The key frame's palette: a read-only 256 x 3 ``uint8`` array, RGB."""
        return self._palette

    @property
    def complete(self) -> bool:
        """True when the key frame is whole and the stream ends after a frame."""
        return self._open().complete

    @property
    def info(self) -> Dict[str, Any]:
        """What ``varnock-cli info --json`` tells of this file, as a new dict.

        The same keys and values (``file`` only when the file was opened by
        its path): width, height, stride, bitCount, elementWidth,
        elementBytes, keyFrameComplete, keyFrameMissingBytes, frames,
        streamBytes, complete, breakOffset and chunks.
        """
        self._open()
        return json.loads(self._info_json)

    @property
    def warnings(self) -> List[_errors.Error]:
        """What loading said without failing, as Error objects (not raised).

        A key frame cut short is loaded zero-filled and named here
        (``varnock-cli info`` shows it and fails).
        """
        return [_errors._from_library(number, reason, self._file)
                for number, reason in self._open().warnings]

    @property
    def closed(self) -> bool:
        """True once close() was called."""
        return self._handle is None

    def close(self) -> None:
        """Frees the file's memory; reading afterwards raises ValueError."""
        self._handle = None

    def __enter__(self) -> "DeltaFile":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __len__(self) -> int:
        """The key frame and every complete frame after it."""
        self._open()
        return self._length

    @property
    def shape(self) -> Tuple[int, int, int]:
        """(pictures, height, width): the shape of ``asarray()``."""
        handle = self._open()
        return (self._length, handle.height, handle.width)

    def asarray(self, key: Key = None, rgb: bool = False) -> np.ndarray:
        """Pictures decoded into one new array, as tifffile's ``asarray``.

        Args:
            key: None for every picture, a slice for some (``f.asarray(
                slice(0, None, 2))``): an (n, height, width) array; an int
                for one picture: (height, width).
            rgb: True for RGB through the palette: a last axis of 3.

        Every picture is decoded straight into the array, in one call that
        lets other threads run meanwhile.
        """
        handle = self._open()
        rgb = _flag(rgb, "rgb")
        if key is None:
            return handle.read_many(0, 1, self._length, rgb)
        if isinstance(key, slice):
            numbers = range(*key.indices(self._length))
            return handle.read_many(numbers.start, numbers.step, len(numbers), rgb)
        try:
            number = _index(key)
        except TypeError:
            raise TypeError("key must be None, an int or a slice, not "
                            f"{type(key).__name__}") from None
        return handle.read_many(number, 1, 1, rgb)[0]

    def __array__(self, dtype: Any = None, copy: Any = None) -> np.ndarray:
        """Every picture's indexes: ``np.asarray(f)`` is ``f.asarray()``."""
        pictures = self.asarray()
        return pictures if dtype is None else pictures.astype(dtype, copy=False)

    def read(self, number: int) -> Frame:
        """Picture ``number`` (negative counts from the end).

        Raises varnock.NoSuchFrame past the last picture, as ``f[n]``
        raises IndexError.
        """
        got, indexes, changed = self._open().read(number)
        return Frame(got, indexes, Rect(*changed), self._palette)

    @overload
    def __getitem__(self, number: int) -> Frame: ...

    @overload
    def __getitem__(self, number: slice) -> List[Frame]: ...

    def __getitem__(self, number):
        if isinstance(number, slice):
            return [self.read(n) for n in range(*number.indices(len(self)))]
        number = _index(number)
        if not -self._length <= number < self._length:
            raise IndexError(f"picture {number} of {self._length}")
        return self.read(number)

    def __iter__(self) -> Iterator[Frame]:
        # Read in runs of up to 64 pictures: one call for them all. With
        # other threads alive a run is up to 4 Mi pixels, so that pictures
        # too small to let go of the GIL for one at a time are decoded
        # without it in runs; alone, up to 1 Mi, which stays in the cache
        # (the longer runs cost one thread about 15 % at 320x200).
        pixels = (1 << 22) if threading.active_count() > 1 else (1 << 20)
        run = max(1, min(64, pixels // max(1, self.width * self.height)))
        # Each picture is let go of as it is handed out (no name here keeps
        # one), so that those dropped come back to be read into by the next run.
        number = 0
        while number < len(self):
            read = self._open().read_run(number, run)
            if not read:
                self.read(number)  # raises what stopped the run
            number += len(read)
            read.reverse()
            while read:
                self._open()  # closing stops the iteration, as it stops read()
                yield self._frame(*read.pop())

    def _frame(self, number: int, indexes: np.ndarray, changed: Tuple[int, int, int, int]) -> Frame:
        return Frame(number, indexes, Rect(*changed), self._palette)

    def __repr__(self) -> str:
        if self._handle is None:
            return "<varnock.DeltaFile closed>"
        name = f" {self._file!r}" if self._file is not None else ""
        return (f"<varnock.DeltaFile{name} {self.width}x{self.height}, {self._length} pictures"
                f"{'' if self.complete else ', incomplete'}>")


def _flag(value: Any, name: str) -> bool:
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be a bool, not {type(value).__name__}")
    return bool(value)


def _named_file(data: bytes) -> bool:
    """Whether bytes that are no delta file name a file that exists."""
    if data[:4] == b"FORM" or len(data) > 4096 or b"\0" in data or not data:
        return False
    try:
        return os.path.exists(os.fsdecode(data))
    except (ValueError, UnicodeDecodeError):
        return False


def open(source: Source, max_picture_mib: int = 256, *,  # noqa: A001
         salvage: bool = False) -> DeltaFile:
    """Opens a delta file and loads it into memory.

    Args:
        source: a path (``str`` or ``os.PathLike``); the file's bytes
            (``bytes``, ``bytearray``, ``memoryview`` or any C-contiguous
            buffer); or a binary file object, read from where it stands to
            its end (a text-mode one is a TypeError). ``bytes`` are always
            the file's contents, never a path, so that one call does not
            mean two things: bytes that are no delta file and name a file
            that exists are refused with a TypeError that says so (pass
            ``os.fsdecode(name)``). A NUL in a path is a ValueError, as
            for ``open()``.
        max_picture_mib: a key frame that declares more pixels than this
            many MiB, and whose rows the file does not all hold, is refused
            with varnock.PictureTooLarge before anything is allocated (as
            ``varnock-cli --max-picture-mib``).
        salvage: a file cut short inside its delta data opens with every
            complete frame before the cut, ``complete`` False and a
            DeltaFileCutShort in ``warnings`` (as ``varnock-cli --salvage``);
            without it that file is a DeltaFileReadError.

    Returns:
        A DeltaFile, also a context manager.

    Raises:
        varnock.Error: an OSError, the subclass of the message varnock-cli
            shows for the same file (CannotOpenDeltaFile, InvalidDeltaFile,
            PictureTooLarge, ...), naming the file. A missing file is also a
            FileNotFoundError, one that may not be read a PermissionError.
            A stream that breaks inside a frame is no error: the frames
            before the break are there and ``complete`` is False.
        TypeError: for a source or an argument of another type.
    """
    salvage = _flag(salvage, "salvage")
    if isinstance(max_picture_mib, bool) or not hasattr(max_picture_mib, "__index__"):
        raise TypeError(f"max_picture_mib must be an int, not {type(max_picture_mib).__name__}")
    max_picture_mib = _index(max_picture_mib)
    if isinstance(source, str) or isinstance(source, os.PathLike):
        path = os.fsdecode(source)
        return DeltaFile(_varnock.open_path(source, max_picture_mib, salvage), path)
    if isinstance(source, bytes) and _named_file(source):
        raise TypeError(f"bytes are read as a delta file's contents, and {source!r} is none but "
                        "names a file: pass its path as str or os.PathLike")
    if isinstance(source, (bytes, bytearray, memoryview)):
        return DeltaFile(_varnock.open_bytes(source, max_picture_mib, salvage), None)
    if isinstance(source, io.TextIOBase):
        raise TypeError("the file object must be opened in binary mode ('rb'), not text mode")
    read = getattr(source, "read", None)
    if callable(read):
        data = read()
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError("the file object must be opened in binary mode ('rb'): its read() "
                            f"gave {type(data).__name__}")
        name = getattr(source, "name", None)
        name = os.fsdecode(name) if isinstance(name, (str, bytes)) else None
        return DeltaFile(_varnock.open_bytes(data, max_picture_mib, salvage, name), name)
    try:
        view = memoryview(source)
    except TypeError:
        raise TypeError("varnock.open takes a path, bytes or a binary file object, not "
                        f"{type(source).__name__}") from None
    return DeltaFile(_varnock.open_bytes(view, max_picture_mib, salvage), None)


def imread(source: Source, key: Key = None, rgb: bool = False, *, max_picture_mib: int = 256,
           salvage: bool = False) -> np.ndarray:
    """Every picture of a delta file as one array, as tifffile's ``imread``.

    ``varnock.imread("walk.dlt")`` is an (n, height, width) ``uint8`` array
    of palette indexes, top row first; ``rgb=True`` looks them up in the
    palette: (n, height, width, 3). ``key`` picks pictures: an int one
    (height, width), a slice some. The pictures are decoded in C++ straight
    into the array, in one call that lets other threads run meanwhile.
    ``source``, ``max_picture_mib`` and ``salvage`` are as for open().
    """
    with open(source, max_picture_mib, salvage=salvage) as f:
        return f.asarray(key, rgb)
