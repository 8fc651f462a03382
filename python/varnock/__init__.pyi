# Type stubs for varnock, so that editors and type checkers know its names.
import os
from typing import (Any, Dict, Iterable, Iterator, List, NamedTuple, Optional, Protocol, Tuple,
                    Union, overload)

import numpy as np
import numpy.typing as npt

__version__: str

class Rect(NamedTuple):
    x: int
    y: int
    width: int
    height: int

class Frame:
    number: int
    indexes: npt.NDArray[np.uint8]
    changed: Rect
    palette: npt.NDArray[np.uint8]
    def rgb(self) -> npt.NDArray[np.uint8]: ...

class DeltaFile:
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def element_bytes(self) -> int: ...
    @property
    def palette(self) -> npt.NDArray[np.uint8]: ...
    @property
    def complete(self) -> bool: ...
    @property
    def info(self) -> Dict[str, Any]: ...
    @property
    def warnings(self) -> List[Error]: ...
    @property
    def closed(self) -> bool: ...
    def close(self) -> None: ...
    def __enter__(self) -> DeltaFile: ...
    def __exit__(self, *exc: object) -> None: ...
    def __len__(self) -> int: ...
    def read(self, number: int) -> Frame: ...
    @overload
    def __getitem__(self, number: int) -> Frame: ...
    @overload
    def __getitem__(self, number: slice) -> List[Frame]: ...
    def __iter__(self) -> Iterator[Frame]: ...
    @property
    def shape(self) -> Tuple[int, int, int]: ...
    def asarray(self, key: Key = None, rgb: bool = False) -> npt.NDArray[np.uint8]: ...
    def __array__(self, dtype: npt.DTypeLike = None,
                  copy: Optional[bool] = None) -> npt.NDArray[Any]: ...

class _BinaryReader(Protocol):
    def read(self, size: int = ..., /) -> bytes: ...

# No Any: a type checker catches varnock.open(123).
Source = Union[str, os.PathLike[str], bytes, bytearray, memoryview, npt.NDArray[np.uint8],
               _BinaryReader]
Key = Union[None, int, slice]

def open(source: Source, max_picture_mib: int = 256, *, salvage: bool = False) -> DeltaFile: ...
def imread(source: Source, key: Key = None, rgb: bool = False, *, max_picture_mib: int = 256,
           salvage: bool = False) -> npt.NDArray[np.uint8]: ...

class EncodeSummary(NamedTuple):
    frames: int
    stream_bytes: int
    bytes: int

def encode(out: Union[str, os.PathLike[str]], frames: Iterable[npt.ArrayLike],
           palette: npt.ArrayLike, element_bytes: int = 2) -> EncodeSummary: ...

class ConvertSummary(NamedTuple):
    pictures: int
    last: str
    complete: bool

class AnimateSummary(NamedTuple):
    pictures: int
    frames: int
    bytes: int
    width: int
    height: int
    seconds: float
    complete: bool

def convert(source: Source, prefix: Union[str, os.PathLike[str]], template: str = "%03d.PIC",
            first: int = 0, last: int = 1000000, png: bool = False, jobs: Optional[int] = None,
            max_picture_mib: int = 256) -> ConvertSummary: ...

def animate(source: Source, out: Union[str, os.PathLike[str]],
            fps: Union[int, float, str, None] = None, loop: int = 0, first: int = 0, last: int = 1000000, scale: int = 1,
            format: Optional[str] = None, delay_ms: Optional[int] = None,
            jobs: Optional[int] = None, max_output_mib: int = 4096, max_memory_mib: int = 1024,
            max_picture_mib: int = 256) -> AnimateSummary: ...

class Error(OSError):
    name: str
    text: str
    reason: str
    file: Optional[str]
    errno: Optional[int]  # type: ignore[assignment]
    strerror: Optional[str]  # type: ignore[assignment]
    filename: Optional[str]
    pictures_written: int  # set by convert and animate only
    def __init__(self, reason: str = "", file: Optional[str] = None) -> None: ...

class EncodeError(Error): ...

# One class for each message of varnock's table.
class CannotOpenDeltaFile(Error): ...  # Cannot open deltafile
class ErrorReadingDeltaFile(Error): ...  # Error reading deltafile
class InvalidDeltaFile(Error): ...  # Invalid deltafile
class KeyFrameNotBitmap(Error): ...  # Invalid deltafile
class OnlyEightBitDelta(Error): ...  # Currently only 8 bit delta supported
class CannotAllocateDib(Error): ...  # Cannot allocate DIB
class CannotAllocateBitmap(Error): ...  # Cannot allocate bitmap
class PictureTooLarge(Error): ...  # Picture too large
class OutOfMemory(Error): ...  # Out of memory
class DeltaFileTooLarge(Error): ...  # Deltafile too large
class DeltaFileReadError(Error): ...  # Deltafile read error
class ErrorOpeningOutputFile(Error): ...  # Error opening output file
class ErrorWritingFileHeader(Error): ...  # Error writing file header
class ErrorWritingInfoHeader(Error): ...  # Error writing info header
class ErrorWritingColors(Error): ...  # Error writing colors
class ErrorWritingImage(Error): ...  # Error writing image
class EmptyPngPicture(Error): ...  # A PNG picture cannot be empty: the key frame has no rows
class PngUnavailable(Error): ...  # PNG pictures are not available in this build
class PictureNameTooLong(Error): ...  # Picture name too long
class DeltaFileNameTooLong(Error): ...  # Deltafile name too long
class NameTemplateTooLong(Error): ...  # Name template too long
class InvalidNameTemplate(Error): ...  # Invalid name template
class OutputNameTooLong(Error): ...  # Output file name too long
class UnsupportedElementWidth(Error): ...  # Unsupported delta element width
class EmptyAnimation(Error): ...  # An animation cannot be empty: the key frame has no rows
class AnimationTooLarge(Error): ...  # Animation too large
class AnimationTooLong(Error): ...  # Animation too long
class AnimationFileTooLarge(Error): ...  # Animation file too large
class ErrorEncodingAnimation(Error): ...  # Error encoding animation
class ErrorWritingAnimation(Error): ...  # Error writing animation
class GifUnavailable(Error): ...  # GIF animations are not available in this build
class WebpUnavailable(Error): ...  # WebP animations are not available in this build
class InvalidTiming(Error): ...  # No such timing
class NoSuchFrame(Error): ...  # No such frame
class InvalidNumericValue(Error): ...  # Invalid numeric value
class ConfirmCancel(Error): ...  # Are you sure you want to cancel the deconversion?
class UnknownArgument(Error): ...  # Unknown argument
class ReadOnlyFileRefused(Error): ...  # File is read-only: choose another file
class DeltaFileCutShort(Error): ...  # Deltafile cut short
