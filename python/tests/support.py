"""Animations made in code, BMPs read by hand, and delta files built byte by
byte for the damaged cases (as tests/support/delta_file_builder.h builds them)."""

from __future__ import annotations

import struct
from pathlib import Path

import numpy as np


def palette(entries=256):
    """A palette where every entry differs from the others."""
    n = np.arange(entries, dtype=np.int64)
    return np.stack([n, (n * 7 + 3) % 256, 255 - n], axis=1).astype(np.uint8)


def animation(width, height, count, seed=0):
    """`count` pictures where each changes a few patches of the one before."""
    rng = np.random.default_rng(seed)
    frame = rng.integers(0, 256, (height, width), dtype=np.uint8)
    frames = [frame.copy()]
    for _ in range(count - 1):
        for _ in range(int(rng.integers(1, 4))):
            x, y = int(rng.integers(0, width)), int(rng.integers(0, height))
            w, h = int(rng.integers(1, width - x + 1)), int(rng.integers(1, height - y + 1))
            frame[y:y + h, x:x + w] = rng.integers(0, 256, (h, w), dtype=np.uint8)
        frames.append(frame.copy())
    return frames


def read_bmp(path):
    """An 8-bit BMP's indexes (top row first) and its RGB palette, read by hand."""
    data = Path(path).read_bytes()
    assert data[:2] == b"BM"
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    assert struct.unpack_from("<H", data, 28)[0] == 8
    stride = (width + 3) // 4 * 4
    rows = np.frombuffer(data, np.uint8, stride * height, offset).reshape(height, stride)
    palette = np.frombuffer(data, np.uint8, 1024, 54).reshape(256, 4)[:, 2::-1]
    return rows[::-1, :width], palette


# Delta files byte by byte.
def chunk(chunk_id: bytes, data: bytes, declared=None) -> bytes:
    size = len(data) if declared is None else declared
    return chunk_id + struct.pack(">I", size) + data + (b"\0" if len(data) % 2 else b"")


def bmp_image(width, height, area=None, colours=None, bit_count=8) -> bytes:
    stride = (width + 3) // 4 * 4
    if area is None:
        area = bytes((i * 37 + 11) % 256 for i in range(stride * height))
    if colours is None:  # BMP order: blue, green, red, reserved
        colours = np.concatenate([palette()[:, ::-1], np.zeros((256, 1), np.uint8)], 1)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bit_count, 0, len(area), 0, 0, 0, 0)
    head = b"BM" + struct.pack("<IHHI", 14 + 40 + 1024 + len(area), 0, 0, 1078)
    return head + info + bytes(colours) + bytes(area)


def run(index, elements: bytes, element_bytes=1, count=None) -> bytes:
    n = len(elements) // element_bytes if count is None else count
    return struct.pack("<II", n, index) + elements


FRAME_END = struct.pack("<I", 0)


def delta_file(key: bytes, stream: bytes = b"", element_width=0, form_type=b"ORVO") -> bytes:
    header = bytearray(b"\xa5" * 96)
    header[4:8] = struct.pack("<I", element_width)
    body = chunk(b"OHDR", bytes(header)) + chunk(b"OVRS", b"\x56" * 16) + chunk(b"OKEY", key)
    if stream:
        body += chunk(b"ODLT", stream)
    return b"FORM" + struct.pack(">I", len(body) + 4) + form_type + body
