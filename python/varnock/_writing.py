"""Making delta files."""

from __future__ import annotations

import os
from typing import Iterable, NamedTuple, Union

import numpy as np

from . import _varnock


class EncodeSummary(NamedTuple):
    """What encode() wrote: frames after the key frame, the stream's and the file's bytes."""

    frames: int
    stream_bytes: int
    bytes: int


def _uint8(array, what: str) -> np.ndarray:
    array = np.asarray(array)
    if array.dtype != np.uint8:
        if not np.issubdtype(array.dtype, np.integer):
            raise TypeError(f"{what} must hold integers 0 to 255, not {array.dtype}")
        if array.size and (array.min() < 0 or array.max() > 255):
            raise ValueError(f"{what} must hold integers 0 to 255")
        array = array.astype(np.uint8)
    return np.ascontiguousarray(array)


def encode(out: Union[str, "os.PathLike[str]"], frames: Iterable, palette,
           element_bytes: int = 2) -> EncodeSummary:
    """Makes the delta file ``out`` from pictures, as ``varnock-cli encode`` does from BMPs.

    Args:
        out: the delta file's path. It is written under a temporary name
            beside it and renamed once complete, so a failure leaves it as
            it was, and no temporary file stays behind, whatever the
            exception (a generator's own, KeyboardInterrupt).
        frames: height x width arrays of palette indexes (top row first),
            the first being the key frame; any iterable, read one at a time,
            so a generator keeps memory at two pictures and the stream.
        palette: up to 256 RGB entries (an n x 3 array); the rest are black.
        element_bytes: 1, 2 or 4, the width of the runs' elements.

    Returns:
        EncodeSummary(frames, stream_bytes, bytes).

    Raises:
        varnock.EncodeError: when the file cannot be written.
        ValueError, TypeError: for pictures or a palette of the wrong shape.
    """
    path = os.fsdecode(out)
    palette = _uint8(palette, "the palette")
    if palette.ndim != 2 or palette.shape[1] != 3 or not 1 <= palette.shape[0] <= 256:
        raise ValueError("the palette must be an n x 3 array of RGB entries, n up to 256")
    encoder = None
    try:
        for number, frame in enumerate(frames):
            frame = _uint8(frame, f"frame {number}")
            if frame.ndim != 2:
                raise ValueError(f"frame {number} must be a height x width array")
            if encoder is None:
                encoder = _varnock.Encoder(path, frame.shape[1], frame.shape[0], palette,
                                           element_bytes)
            encoder.add(frame)
        if encoder is None:
            raise ValueError("no key frame given")
        count, stream_bytes = encoder.finish()
    except BaseException:
        # The encoder removes its temporary file when it goes; the
        # exception's traceback would keep it alive (and the file on disk)
        # for as long as the exception is kept, so it goes now.
        encoder = None
        raise
    return EncodeSummary(count, stream_bytes, os.path.getsize(path))
