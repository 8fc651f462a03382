"""varnock.Error and its subclasses, one for each message of varnock's table."""

from __future__ import annotations

from typing import Dict, List, Optional, Type


class Error(Exception):
    """A failure named by a message of varnock's table.

    Each message has its own subclass, named after it (``InvalidDeltaFile``
    for the message ``invalidDeltaFile``), so that ``except
    varnock.PictureTooLarge`` catches exactly what ``varnock-cli`` shows as
    "Picture too large". ``str(error)`` is what varnock-cli prints:
    ``TEXT: FILE: REASON`` (the file when one was named, the reason when
    there is one).

    Attributes:
        name: the message's name in the table, such as ``"invalidDeltaFile"``.
        text: its words, such as ``"Invalid deltafile"``.
        reason: the cause (the system's reason, a limit), or ``""``.
        file: the path the message is about, or None.
    """

    name: str = ""
    text: str = ""

    def __init__(self, reason: str = "", file: Optional[str] = None) -> None:
        self.reason = reason
        self.file = file
        super().__init__(str(self))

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
        # Errors cross process boundaries (a Dask worker's report) intact.
        return (type(self), (self.reason, self.file))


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


def _from_library(number: int, reason: str, file: Optional[str], text: str = "",
                  pictures_written: Optional[int] = None) -> Error:
    """The Error for message `number` of the table (-1: a box with `text` alone)."""
    if number < 0:
        error = Error(reason, file)
        error.text = text
        error.args = (str(error),)
    else:
        error = _classes[number](reason, file)
    if pictures_written is not None:
        # How many pictures convert or animate finished before it failed.
        error.pictures_written = pictures_written
    return error
