"""varnock: delta files (*.DLT) for Python.

A delta file holds an animation: one 8-bit key frame and the byte runs that
turn each frame into the next. This module reads them through libvarnock,
the library the varnock programs are built on:

    import varnock
    with varnock.open("walk.dlt") as f:
        print(f.width, f.height, len(f), f.complete)
        for frame in f:
            frame.indexes      # height x width uint8, top row first
            frame.rgb()        # height x width x 3 uint8
            frame.changed      # Rect(x, y, width, height) of what changed
    pictures = varnock.imread("walk.dlt")   # every picture: n x height x width uint8

``varnock.convert`` and ``varnock.animate`` do what varnock-cli convert and
animate do; ``varnock.encode`` makes delta files from NumPy arrays. Importing varnock
also teaches Pillow to open delta files (``PIL.Image.open("walk.dlt")``)
when Pillow is installed.

Every failure is a ``varnock.Error``, an ``OSError``: one subclass per
message of varnock's table (``InvalidDeltaFile``, ``PictureTooLarge``,
``CannotOpenDeltaFile``, ...), with the text varnock-cli shows, the file and
the system's reason (and ``errno``; a missing file is also a
``FileNotFoundError``).
"""

from . import _errors
from ._errors import EncodeError, Error
from . import _varnock

globals().update(_errors._define(_varnock.messages))

from ._reading import DeltaFile, Frame, Rect, imread, open  # noqa: E402
from ._writing import EncodeSummary, encode  # noqa: E402
from ._converting import AnimateSummary, ConvertSummary, animate, convert  # noqa: E402

__version__ = "0.1.0"

__all__ = ["open", "imread", "encode", "convert", "animate", "DeltaFile", "Frame", "Rect", "EncodeSummary",
           "ConvertSummary", "AnimateSummary", "Error", "EncodeError"] + [
    cls.__name__ for cls in _errors._classes]

try:
    from . import _pillow  # noqa: F401,E402
except ImportError:  # Pillow is optional
    pass
