"""varnock.Error and its subclasses, one for each message of varnock's table."""

from __future__ import annotations

import errno as _errno
import os
from typing import Dict, List, Optional, Tuple, Type


def _errno_of(reason: str) -> Optional[int]:
    """The errno whose text the system's reason is (the library gives the text alone)."""
    return _errnos.get(reason.rpartition(": ")[2]) if reason else None


_errnos = {os.strerror(number): number for number in sorted(_errno.errorcode, reverse=True)}


class Error(OSError):
    """A failure named by a message of varnock's table.

    Each message has its own subclass, named after it (``InvalidDeltaFile``
    for the message ``invalidDeltaFile``), so that ``except
    varnock.PictureTooLarge`` catches exactly what ``varnock-cli`` shows as
    "Picture too large". ``str(error)`` is what varnock-cli prints:
    ``TEXT: FILE: REASON`` (the file when one was named, the reason when
    there is one).

    It is an ``OSError``, so ``except OSError`` (Pillow's idiom with
    ``UnidentifiedImageError``) catches it; ``CannotOpenDeltaFile`` is
    raised as a class that is also the builtin of its errno
    (``FileNotFoundError``, ``PermissionError``, ``IsADirectoryError``...).

    Attributes:
        name: the message's name in the table, such as ``"invalidDeltaFile"``.
        text: its words, such as ``"Invalid deltafile"``.
        reason: the cause (the system's reason, a limit), or ``""``.
        file: the path the message is about, or None.
        errno: the system's error number when the reason is the system's, else None.
        strerror: the system's text for it, else None.
        filename: ``file``, as OSError names it.
    """

    name: str = ""
    text: str = ""

    def __init__(self, reason: str = "", file: Optional[str] = None) -> None:
        self.reason = reason
        self.file = file
        super().__init__(str(self))
        number = _errno_of(reason)
        self.errno = number
        self.strerror = os.strerror(number) if number is not None else None
        self.filename = file

    def __str__(self) -> str:
        parts = [self.text or self.name]
        if self.file is not None:
            parts.append(self.file)
        if self.reason:
            parts.append(self.reason)
        return ": ".join(parts)

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.reason!r}, file={self.file!r})"

    def __reduce__(self):
        # Errors cross process boundaries (a Dask worker's report) intact,
        # the builtin OSError subclass too.
        state = dict(self.__dict__)
        if "_base_name" in type(self).__dict__:
            return (_with_builtin, (type(self)._base_name, self.errno, self.reason, self.file),
                    state)
        return (type(self), (self.reason, self.file), state)


class EncodeError(Error):
    """encode() could not make the delta file; the text says why."""

    name = "encode"

    def __init__(self, reason: str = "", file: Optional[str] = None) -> None:
        super().__init__(reason, file)

    def __str__(self) -> str:
        return self.reason


# Shown, and pickled, under the names scripts use.
Error.__module__ = EncodeError.__module__ = "varnock"

# The subclasses in the table's order, made once the table is known.
_classes: List[Type[Error]] = []
by_name: Dict[str, Type[Error]] = {}


def _class_name(name: str) -> str:
    return name[:1].upper() + name[1:]


def _define(messages) -> Dict[str, Type[Error]]:
    """Makes one subclass of Error for each (name, text) of the table."""
    made = {}
    for name, text in messages:
        doc = f'The message "{text}" ({name}).'
        cls = type(_class_name(name), (Error,), {"name": name, "text": text, "__doc__": doc,
                                                 "__module__": "varnock"})
        _classes.append(cls)
        by_name[name] = cls
        made[cls.__name__] = cls
    return made


# (message class, builtin) -> the class that is both.
_both: Dict[Tuple[Type[Error], Type[OSError]], Type[Error]] = {}


def _builtin_for(number: Optional[int]) -> Type[OSError]:
    # OSError(errno, text) is made as the builtin subclass of that errno.
    return type(OSError(number, "")) if number is not None else OSError


def _class_for(cls: Type[Error], number: Optional[int]) -> Type[Error]:
    """`cls`, or a subclass of it and of the builtin OSError of `number`."""
    builtin = _builtin_for(number)
    if builtin is OSError:
        return cls
    made = _both.get((cls, builtin))
    if made is None:
        made = type(cls.__name__, (cls, builtin), {
            "__module__": "varnock", "__qualname__": cls.__name__, "_base_name": cls.name,
            "__doc__": f"{cls.__doc__} Also a {builtin.__name__}."})
        _both[(cls, builtin)] = made
    return made


def _with_builtin(name: str, number: Optional[int], reason: str, file: Optional[str]) -> Error:
    cls = _class_for(by_name[name], number)
    return cls(reason, file)


def _from_library(number: int, reason: str, file: Optional[str], text: str = "",
                  pictures_written: Optional[int] = None) -> Error:
    """The Error for message `number` of the table (-1: a box with `text` alone)."""
    if number < 0:
        error = Error(reason, file)
        error.text = text
        error.args = (str(error),)
    else:
        cls = _classes[number]
        error = _class_for(cls, _errno_of(reason))(reason, file)
    if pictures_written is not None:
        # How many pictures convert or animate finished before it failed.
        error.pictures_written = pictures_written
    return error
