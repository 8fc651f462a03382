"""The compiled part called directly, with random shapes, dtypes and
values: it checks everything it is handed, whoever calls it. Run under
AddressSanitizer by sanitize_check.sh, where a read or write outside a
buffer aborts."""

import numpy as np
import pytest

import varnock
from support import FRAME_END, bmp_image, delta_file, run

_varnock = varnock._varnock
DTYPES = [np.uint8, np.int8, np.uint16, np.int32, np.float32, np.float64, np.bool_, object]
REFUSED = (TypeError, ValueError, OverflowError, varnock.Error)


def _array(rng):
    ndim = int(rng.integers(0, 5))
    shape = tuple(int(n) for n in rng.choice([0, 1, 2, 3, 4, 255, 256, 257, 2000], ndim))
    if np.prod(shape, dtype=np.int64) > 1 << 20:
        shape = shape[:1]
    dtype = DTYPES[int(rng.integers(len(DTYPES)))]
    array = np.zeros(shape, dtype) if dtype is object else rng.integers(0, 256, shape).astype(dtype)
    if array.ndim >= 2 and rng.integers(2):
        array = array[::-1, ::2]  # not contiguous
    return array


def _value(rng):
    choices = [lambda: int(rng.integers(-3, 40)), lambda: int(rng.integers(-2**62, 2**62)),
               lambda: 2**80, lambda: -(2**63), lambda: 1.5, lambda: "3", lambda: None,
               lambda: True, lambda: _array(rng)]
    return choices[int(rng.integers(len(choices)))]()


def test_the_encoder_with_random_shapes(tmp_path):
    rng = np.random.default_rng(34)
    for n in range(400):
        path = str(tmp_path / f"{n}.dlt")
        width, height = (_value(rng) for _ in range(2))
        palette = _array(rng)
        if rng.integers(3) == 0:
            width, height = int(rng.integers(1, 9)), int(rng.integers(1, 9))
        if rng.integers(3) == 0:
            palette = rng.integers(0, 256, (int(rng.integers(0, 300)), int(rng.integers(0, 5)))
                                   ).astype(np.uint8)
        try:
            encoder = _varnock.Encoder(path, width, height, palette, int(rng.choice([1, 2, 3, 4])))
        except REFUSED:
            continue
        for _ in range(int(rng.integers(0, 4))):
            pixels = _array(rng) if rng.integers(2) else rng.integers(
                0, 256, (height, width)).astype(np.uint8)
            try:
                encoder.add(pixels)
            except REFUSED:
                pass
        try:
            encoder.finish()
        except REFUSED:
            continue
        with varnock.open(path) as f:
            assert f.shape[1:] == (height, width)


def test_lookups_and_reads_with_random_arguments():
    rng = np.random.default_rng(35)
    data = delta_file(bmp_image(6, 4), run(0, b"ab") + FRAME_END + run(3, b"cd") + FRAME_END)
    handle = _varnock.open_bytes(data, 256)
    for _ in range(400):
        try:
            got = _varnock.rgb(_array(rng), _array(rng) if rng.integers(2) else
                               np.zeros((256, 3), np.uint8))
            assert got.shape[-1] == 3
        except REFUSED:
            pass
        try:
            handle.read_many(_value(rng), _value(rng), _value(rng), bool(rng.integers(2)))
        except REFUSED:
            pass
        try:
            handle.read(_value(rng))
        except REFUSED:
            pass
        try:
            assert len(handle.read_run(_value(rng), _value(rng))) <= 3
        except REFUSED:
            pass
    for start, step, count in [(0, 1, 3), (2, -1, 3), (-1, -1, 3), (-3, 1, 3), (1, 0, 1),
                               (0, 2, 2), (0, 0, 0)]:
        assert handle.read_many(start, step, count, False).shape == (count, 4, 6)
    for start, count, read in [(0, 1, [0]), (0, 64, [0, 1, 2]), (-1, 5, [2]), (-3, 2, [0, 1])]:
        assert [number for number, _, _ in handle.read_run(start, count)] == read
    for start, count in [(3, 1), (-4, 1), (0, 0), (0, 65), (0, -1)]:
        with pytest.raises(REFUSED):
            handle.read_run(start, count)
    for start, step, count in [(0, 1, 4), (3, 1, 1), (-4, 1, 1), (2, 1, 2), (0, -1, 2),
                               (1, 0, 2), (0, 2**40, 2), (0, 1, -1), (0, 1, 2**40)]:
        with pytest.raises(REFUSED):
            handle.read_many(start, step, count, False)


def test_opening_random_bytes_and_cuts_of_a_good_file():
    rng = np.random.default_rng(36)
    data = delta_file(bmp_image(7, 5), run(0, b"abc") + FRAME_END + run(9, b"de") + FRAME_END)
    for n in range(300):
        cut = bytearray(data[:int(rng.integers(0, len(data) + 1))])
        for _ in range(int(rng.integers(0, 3))):
            if cut:
                cut[int(rng.integers(len(cut)))] = int(rng.integers(256))
        for salvage in (False, True):
            try:
                handle = _varnock.open_bytes(bytes(cut), int(rng.integers(0, 3)), salvage)
            except REFUSED:
                continue
            try:
                handle.read_many(0, 1, handle.pictures, True)
            except REFUSED:
                pass
