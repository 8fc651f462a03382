"""The Pillow plugin: PIL.Image.open on delta files, once varnock is imported.

A delta file opens as an animation of mode "P" with the key frame's
palette: ``n_frames`` pictures (the key frame and every complete frame),
``seek(n)``/``tell()``, ``info["duration"]`` of 100 ms (10 frames a second,
as ``varnock-cli animate`` plays them) and ``info["loop"]`` 0 (forever).
Files are recognised by their FORM/ORVO magic, and a file named *.dlt in any
case is always taken, so that a damaged one raises its varnock.Error.
"""

from __future__ import annotations

import os

from PIL import Image, ImageFile, ImagePalette

from . import _reading

FORMAT = "VARNOCK"
DESCRIPTION = "Delta animation"
EXTENSION = ".dlt"
MIME = "application/x-varnock-delta"
DURATION_MS = 100


def _magic(prefix: bytes) -> bool:
    return prefix[:4] == b"FORM" and prefix[8:12] == b"ORVO"


def _named_dlt(fp, filename) -> bool:
    name = filename or getattr(fp, "name", None)
    if isinstance(name, (bytes, os.PathLike)):
        name = os.fsdecode(name)
    return isinstance(name, str) and name.lower().endswith(EXTENSION)


class DeltaImageFile(ImageFile.ImageFile):
    """A delta file as a Pillow image; each frame is decoded when loaded."""

    format = FORMAT
    format_description = DESCRIPTION
    # Every byte is read when opening: the file object is not needed later.
    _close_exclusive_fp_after_loading = False

    def _open(self) -> None:
        if not _magic(self.fp.read(12)) and not _named_dlt(self.fp, self.filename):
            raise SyntaxError("not a delta file")
        self.fp.seek(0)
        delta = _reading.open(self.fp)
        self._delta = delta
        self._size = (delta.width, delta.height)
        try:
            self._mode = "P"
        except AttributeError:  # Pillow before 10.1 has no _mode
            pass
        if getattr(self, "mode", None) != "P":
            self.mode = "P"
        self.palette = ImagePalette.raw("RGB", delta.palette.tobytes())
        self.info["duration"] = DURATION_MS
        self.info["loop"] = 0
        self._frame = -1
        self.seek(0)

    @property
    def n_frames(self) -> int:
        return len(self._delta)

    @property
    def is_animated(self) -> bool:
        return len(self._delta) > 1

    def seek(self, frame: int) -> None:
        if not self._seek_check(frame):
            return
        self._frame = frame
        # Loading writes every pixel of the picture there is, and the
        # palette goes with it.
        self.tile = [("varnock", (0, 0) + self.size, 0, (self._delta, frame))]
        self.palette.dirty = 1

    def tell(self) -> int:
        return self._frame

    # Nothing is read from the file object when a frame loads.
    def load_seek(self, pos: int) -> None:
        pass

    def load_read(self, size: int) -> bytes:
        return b""


class DeltaDecoder(ImageFile.PyDecoder):
    """Gives one frame's indexes to Pillow: args are the DeltaFile and the frame's number."""

    _pulls_fd = True

    def decode(self, buffer):
        delta, number = self.args
        self.set_as_raw(delta.read(number).indexes.tobytes())
        return -1, 0


def _accept(prefix: bytes) -> bool:
    # Also called for files named *.dlt whose magic is damaged: _open decides.
    return True


Image.register_open(FORMAT, DeltaImageFile, _accept)
Image.register_decoder("varnock", DeltaDecoder)
Image.register_extension(FORMAT, EXTENSION)
Image.register_mime(FORMAT, MIME)
