"""The Pillow plugin: PIL.Image.open and Image.save on delta files, once varnock is imported.

Opening. A file is taken by its magic alone (``FORM``, four bytes, ``ORVO``),
whatever its name: a PNG named ``x.dlt`` opens as a PNG, and a damaged file
with the magic raises its varnock.Error (an OSError). A delta file opens as
an animation of mode "P" with the key frame's palette: ``n_frames``
pictures (the key frame and every complete frame), ``seek(n)``/``tell()``,
``info["duration"]`` of 100 ms (10 frames a second, as ``varnock-cli
animate`` plays them) and ``info["loop"]`` 0 (forever).

``info["complete"]`` is True when the file is whole: its key frame is, and
its stream ends after a frame where the container says it does. A file cut
short (or whose stream breaks inside a frame) opens with
``info["complete"]`` False and is treated as Pillow treats truncated data:

- ``verify()`` raises OSError on it, whatever ``LOAD_TRUNCATED_IMAGES`` is;
- with ``ImageFile.LOAD_TRUNCATED_IMAGES`` off (the default), loading any
  of its pictures raises OSError ("image file is truncated", with the file
  and what is missing) at load, not at open, as Pillow's PNG and GIF readers
  do; ``Image.open`` still gives its size and ``n_frames``;
- with it on, the complete pictures load (the frames before the cut; a key
  frame cut short has its missing rows zero, index 0).

The file is read once when opening; it stays open, as a GIF's does, until
``close()`` or the end of the ``with`` block, which also free the
pictures' memory. ``Image.MAX_IMAGE_PIXELS`` is honoured as by Pillow's own
readers: a DecompressionBombWarning above it, a DecompressionBombError above
twice it; and a key frame cut short whose missing rows would take more than
twice it is refused before they are allocated (varnock.PictureTooLarge).

Saving. ``image.save("x.dlt")`` writes the image as a key frame alone;
``image.save("x.dlt", save_all=True, append_images=[...])`` writes every
frame of the image and then of each appended image, through
``varnock.encode``. Every frame must be of mode "P" (OSError otherwise, as
Pillow's writers say for a mode they cannot write), of the first frame's
size and palette (ValueError otherwise: a delta file has one palette and
one size). ``element_bytes=1``, ``2`` (the default) or ``4`` chooses the
runs' element width. Timing (``duration``) and transparency are not kept:
a delta file has neither.
"""

from __future__ import annotations

import os
import shutil
import tempfile
from itertools import chain

import numpy as np
from PIL import Image, ImageFile, ImagePalette, ImageSequence

from . import encode as _encode, open as _open_delta

FORMAT = "VARNOCK"
DESCRIPTION = "Delta animation"
EXTENSION = ".dlt"
MIME = "application/x-varnock-delta"
DURATION_MS = 100
# The library's own limit for a key frame cut short.
MAX_PICTURE_MIB = 256

def _accept(prefix: bytes) -> bool:
    return prefix[:4] == b"FORM" and prefix[8:12] == b"ORVO"


def _max_picture_mib() -> int:
    # What Pillow refuses outright (twice MAX_IMAGE_PIXELS, one byte a
    # pixel) is not allocated for missing rows either.
    limit = Image.MAX_IMAGE_PIXELS
    if limit is None:
        return MAX_PICTURE_MIB
    return max(0, min(MAX_PICTURE_MIB, -(-2 * int(limit) // (1 << 20))))


def _name(fp, filename) -> str:
    name = filename or getattr(fp, "name", None)
    if isinstance(name, (bytes, os.PathLike)):
        name = os.fsdecode(name)
    return name if isinstance(name, str) else ""


class DeltaImageFile(ImageFile.ImageFile):
    """A delta file as a Pillow image; each frame is decoded when loaded."""

    format = FORMAT
    format_description = DESCRIPTION
    # The file stays open after a frame loads, so that another frame can be
    # sought; close() and __exit__ close it (_fp), as for GIF.
    _close_exclusive_fp_after_loading = False

    def _open(self) -> None:
        if not _accept(self.fp.read(12)):
            raise SyntaxError("not a delta file")
        self.fp.seek(0)
        self._fp = self.fp
        self._name = _name(self.fp, self.filename)
        # A file cut short inside its stream opens only with salvage: its
        # complete pictures load when LOAD_TRUNCATED_IMAGES says so.
        delta = _open_delta(self.fp, _max_picture_mib(), salvage=True)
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
        self.info["complete"] = delta.complete
        self._length = len(delta)
        self._frame = -1
        self.seek(0)

    @property
    def n_frames(self) -> int:
        return self._length

    @property
    def is_animated(self) -> bool:
        return self._length > 1

    def seek(self, frame: int) -> None:
        if not self._seek_check(frame):
            return
        if self._delta is None:
            raise ValueError("Operation on closed image")
        self._frame = frame
        # Loading writes every pixel of the picture there is, and the
        # palette goes with it.
        self.tile = [("varnock", (0, 0) + self.size, 0, (self._delta, frame))]
        self.palette.dirty = 1

    def tell(self) -> int:
        return self._frame

    def _truncated(self) -> OSError:
        """The OSError for a file that is not whole, naming the file and what is missing."""
        reasons = [": ".join(part for part in (warning.text, warning.reason) if part)
                   for warning in self._delta.warnings]
        info = self._delta.info
        if not reasons:
            # The container is whole and its stream breaks inside a frame.
            reasons = [f"frame {info.get('frames', 0) + 1}, from byte {info.get('breakOffset')}"
                       " of the stream, is cut short"]
        if not info.get("keyFrameComplete", True):
            loads = "its key frame, the missing rows zero"
        else:
            loads = f"its {self._length} complete picture{'' if self._length == 1 else 's'}"
        head = "image file is truncated" + (f": {self._name}" if self._name else "")
        return OSError(f"{head}: {'; '.join(reasons)} (ImageFile.LOAD_TRUNCATED_IMAGES loads"
                       f" {loads})")

    def load(self):
        if self.tile and self._delta is not None and not self._delta.complete \
                and not ImageFile.LOAD_TRUNCATED_IMAGES:
            raise self._truncated()
        return super().load()

    def verify(self) -> None:
        # Everything was read and walked when opening: the verdict is known.
        delta = self._delta
        truncated = self._truncated() if delta is not None and not delta.complete else None
        super().verify()
        if truncated is not None:
            raise truncated

    def _free(self) -> None:
        if getattr(self, "_delta", None) is not None:
            self._delta.close()
            self._delta = None

    def close(self) -> None:
        super().close()
        self._free()

    def __exit__(self, *args) -> None:
        super().__exit__(*args)
        self._free()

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


def _palette(image, number: int) -> np.ndarray:
    """The frame's palette as 256 x 3 RGB entries, the missing ones black."""
    entries = None
    if image.palette is not None:
        try:
            entries = image.getpalette("RGB")
        except TypeError:  # Pillow before 9.1 gives RGB alone, and takes no mode
            entries = image.getpalette()
    if entries is None:
        raise ValueError(f"frame {number} has no palette")
    full = np.zeros(768, np.uint8)
    full[:len(entries)] = entries[:768]
    return full.reshape(256, 3)


def _frames(images):
    """Every frame of each image in turn, checked to be of mode P."""
    number = 0
    for image in images:
        if not isinstance(image, Image.Image):
            raise TypeError(f"append_images must hold images, not {type(image).__name__}")
        position = image.tell()
        try:
            for frame in ImageSequence.Iterator(image):
                frame.load()
                if frame.mode != "P":
                    raise OSError(f"cannot write mode {frame.mode} as {FORMAT}: frame {number}"
                                  " is not of mode P (convert('P') makes it so)")
                yield number, frame
                number += 1
        finally:
            # Saving leaves each image on the frame it stood at.
            if image.tell() != position:
                image.seek(position)


def _indexes(frames, size, palette):
    """The frames' indexes, each checked against the key frame's size and palette."""
    for number, frame in frames:
        if frame.size != size:
            raise ValueError(f"frame {number} is {frame.size[0]}x{frame.size[1]}, the key frame"
                             f" {size[0]}x{size[1]}: every frame of a delta file has the key"
                             " frame's size")
        if not np.array_equal(_palette(frame, number), palette):
            raise ValueError(f"frame {number} has another palette than the key frame: a delta"
                             " file has one palette")
        yield np.asarray(frame)


def _write(fp, info, frames) -> None:
    try:
        _, key = next(frames)
        size, palette = key.size, _palette(key, 0)
        indexes = chain([np.asarray(key)], _indexes(frames, size, palette))
        element_bytes = info.get("element_bytes", 2)
        if type(element_bytes) is not int or element_bytes not in (1, 2, 4):
            raise ValueError(f"element_bytes must be 1, 2 or 4, not {element_bytes!r}")
        # encode writes a path: the file is made in a folder of its own and
        # copied into fp, which Pillow opened (or the caller gave).
        with tempfile.TemporaryDirectory(prefix="varnock-save-") as folder:
            made = os.path.join(folder, "save.dlt")
            _encode(made, indexes, palette, element_bytes=element_bytes)
            with open(made, "rb") as source:
                shutil.copyfileobj(source, fp)
    finally:
        frames.close()
    if hasattr(fp, "flush"):
        fp.flush()


def _save(im, fp, filename) -> None:
    # The current frame alone, as Pillow's writers save without save_all.
    im.load()
    if im.mode != "P":
        raise OSError(f"cannot write mode {im.mode} as {FORMAT}")
    _write(fp, im.encoderinfo, (item for item in [(0, im)]))


def _save_all(im, fp, filename) -> None:
    append = im.encoderinfo.get("append_images", [])
    try:
        append = iter(append)
    except TypeError:
        raise TypeError("append_images must be a sequence of images, not "
                        f"{type(append).__name__}") from None
    _write(fp, im.encoderinfo, _frames(chain([im], append)))


Image.register_open(FORMAT, DeltaImageFile, _accept)
Image.register_decoder("varnock", DeltaDecoder)
Image.register_save(FORMAT, _save)
Image.register_save_all(FORMAT, _save_all)
Image.register_extension(FORMAT, EXTENSION)
Image.register_mime(FORMAT, MIME)
