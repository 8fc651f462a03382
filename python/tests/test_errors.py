"""Every failure raises the Error subclass of its message, worded as
varnock-cli words it (the library may add its reason); a stream cut inside
a frame is no failure."""

import errno
import io
import os
import pickle
import re
import struct

import numpy as np

import pytest

import varnock
from support import FRAME_END, bmp_image, delta_file, run


def _huge_key():
    key = bytearray(bmp_image(4, 2))
    key[18:26] = struct.pack("<ii", 40000, 40000)
    return bytes(key)


def _four_bit_key():
    key = bytearray(bmp_image(4, 2))
    key[28] = 4
    return bytes(key)


def _declaring_more_than_it_holds():
    whole = delta_file(bmp_image(6, 4), run(0, b"xy") + FRAME_END)
    return whole[:4] + struct.pack(">I", len(whole) + 100) + whole[8:] + b"ODLT" + struct.pack(
        ">I", 80) + b"short"


DAMAGED = [
    ("empty", b"", varnock.ErrorReadingDeltaFile),
    ("not IFF", b"hello, world", varnock.InvalidDeltaFile),
    ("another form", delta_file(bmp_image(4, 2), form_type=b"ILBM"), varnock.InvalidDeltaFile),
    ("no key frame", b"FORM\0\0\0\x04ORVO", varnock.InvalidDeltaFile),
    ("not a bitmap", delta_file(b"no bitmap here at all, none"), varnock.KeyFrameNotBitmap),
    ("four bits", delta_file(_four_bit_key()), varnock.OnlyEightBitDelta),
    ("huge", delta_file(_huge_key()), varnock.PictureTooLarge),
    ("a chunk past the end", _declaring_more_than_it_holds(), varnock.DeltaFileReadError),
]


@pytest.mark.parametrize("name,data,error", DAMAGED, ids=[case[0] for case in DAMAGED])
def test_a_damaged_file_raises_its_message_as_the_cli_shows_it(cli, tmp_path, name, data, error):
    path = tmp_path / "bad.dlt"
    path.write_bytes(data)
    with pytest.raises(error) as raised:
        varnock.open(path)
    assert type(raised.value) is error and isinstance(raised.value, varnock.Error)
    shown = cli("convert", path, "-o", tmp_path / "p", "-q", check=False)
    assert shown.returncode == 1
    assert f"varnock-cli: {raised.value}".startswith(shown.stderr.splitlines()[-1])
    assert raised.value.file == str(path) and raised.value.text in str(raised.value)
    # The same from memory, without the file's name.
    with pytest.raises(error) as from_memory:
        varnock.open(data)
    assert from_memory.value.file is None
    assert from_memory.value.reason == raised.value.reason


def test_paths_that_cannot_be_read(cli, tmp_path):
    with pytest.raises(varnock.CannotOpenDeltaFile) as raised:
        varnock.open(tmp_path / "missing.dlt")
    assert raised.value.reason == "No such file or directory"
    shown = cli("convert", tmp_path / "missing.dlt", "-o", tmp_path / "p", "-q", check=False)
    assert f"varnock-cli: {raised.value}".startswith(shown.stderr.splitlines()[-1])
    # A folder is told as one: it cannot be opened as a file.
    with pytest.raises(varnock.CannotOpenDeltaFile) as raised:
        varnock.open(tmp_path)
    assert raised.value.reason == "Is a directory"


def test_what_follows_the_container_is_not_read(tmp_path):
    # Past the format's size, but the container declares a few bytes: only
    # those are read.
    path = tmp_path / "big.dlt"
    path.write_bytes(delta_file(bmp_image(4, 2), run(0, b"ab") + FRAME_END))
    os.truncate(path, (2 << 30) + 4096)  # sparse: nothing is written
    with varnock.open(path) as f:
        assert len(f) == 2
        assert f[1].indexes[-1, :2].tolist() == list(b"ab")


def test_the_picture_limit_is_the_callers(tmp_path):
    key = bmp_image(50, 40)[:-100]  # rows missing: a limit applies
    with pytest.raises(varnock.PictureTooLarge):
        varnock.open(delta_file(key), max_picture_mib=0)
    with varnock.open(delta_file(key)) as f:
        assert not f.complete
        assert [type(w) for w in f.warnings] == [varnock.ErrorReadingDeltaFile]
        assert f.info["keyFrameMissingBytes"] == 100
        assert not f[0].indexes[0].any()  # the top rows are the missing ones, left zero
    with pytest.raises(ValueError):
        varnock.open(delta_file(key), max_picture_mib=-1)


def test_a_stream_cut_inside_a_frame_gives_every_frame_before_it(cli, tmp_path):
    area = bytes(8 * 3)
    stream = run(0, b"AB") + FRAME_END + run(9, b"CD") + FRAME_END + run(2, b"EF")
    path = tmp_path / "cut.dlt"
    path.write_bytes(delta_file(bmp_image(8, 3, area), stream))
    with varnock.open(path) as f:
        assert not f.complete and len(f) == 3
        frames = [frame.indexes for frame in f]
    assert frames[1][-1, :2].tolist() == [ord("A"), ord("B")]
    assert frames[2][-2, 1:3].tolist() == [ord("C"), ord("D")]
    shown = cli("convert", path, "-o", tmp_path / "p", "-f", "%d.bmp", "-q", check=False)
    assert shown.returncode == 3
    assert sorted(os.listdir(tmp_path)) == ["cut.dlt", "p0.bmp", "p1.bmp", "p2.bmp"]


def test_an_element_width_without_a_decoder_still_gives_the_key_frame(tmp_path):
    f = varnock.open(delta_file(bmp_image(4, 2), run(0, b"ab") + FRAME_END, element_width=7))
    assert f.element_bytes == 0 and len(f) == 1
    assert [type(w) for w in f.warnings] == [varnock.UnsupportedElementWidth]
    assert f[0].indexes.shape == (2, 4)


def test_every_message_has_its_class():
    for name, text in varnock._varnock.messages:
        cls = getattr(varnock, name[0].upper() + name[1:])
        assert issubclass(cls, varnock.Error) and (cls.name, cls.text) == (name, text)
        assert cls.__name__ in varnock.__all__
    error = varnock.PictureTooLarge("the limit is 8", "a.dlt")
    assert str(error) == "Picture too large: a.dlt: the limit is 8"
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is varnock.PictureTooLarge and str(copy) == str(error)
    assert issubclass(varnock.EncodeError, varnock.Error)
    for error in (varnock.Error("why", "a.dlt"), varnock.EncodeError("cannot write x.dlt")):
        copy = pickle.loads(pickle.dumps(error))
        assert type(copy) is type(error) and str(copy) == str(error)
        assert repr(type(error)) == f"<class 'varnock.{type(error).__name__}'>"


def test_errors_are_oserrors_with_the_systems_errno(tmp_path):
    missing = tmp_path / "missing.dlt"
    cases = [(missing, FileNotFoundError, errno.ENOENT), (tmp_path, IsADirectoryError,
                                                         errno.EISDIR)]
    for path, builtin, number in cases:
        with pytest.raises(builtin) as raised:
            varnock.open(path)
        error = raised.value
        assert isinstance(error, varnock.CannotOpenDeltaFile) and isinstance(error, OSError)
        assert (error.errno, error.strerror, error.filename) == (number, os.strerror(number),
                                                                 str(path))
        assert str(error) == f"Cannot open deltafile: {path}: {os.strerror(number)}"
        copy = pickle.loads(pickle.dumps(error))
        assert type(copy) is type(error) and str(copy) == str(error)
        assert copy.errno == number
    # Pillow's idiom catches every failure; one with no system reason has no errno.
    try:
        varnock.open(b"hello, world")
    except (OSError, ValueError) as error:
        assert type(error) is varnock.InvalidDeltaFile and error.errno is None
    else:
        raise AssertionError("no error")


def test_a_file_that_may_not_be_read_is_a_permission_error(tmp_path):
    path = tmp_path / "locked.dlt"
    path.write_bytes(delta_file(bmp_image(4, 2)))
    path.chmod(0)
    if os.access(path, os.R_OK):
        pytest.skip("this user reads any file")
    with pytest.raises(PermissionError) as raised:
        varnock.open(path)
    assert isinstance(raised.value, varnock.CannotOpenDeltaFile)


def _text_file(tmp_path):
    path = tmp_path / "a.dlt"
    path.write_bytes(delta_file(bmp_image(4, 2)))
    return open(path, encoding="latin-1")


def test_wrong_types_are_short_type_errors_naming_the_parameter(tmp_path):
    path = tmp_path / "a.dlt"
    path.write_bytes(delta_file(bmp_image(4, 2), run(0, b"ab") + FRAME_END))
    huge = bytes(50 << 20)
    f = varnock.open(path)
    calls = [
        (lambda: varnock.open(123), "int"),
        (lambda: varnock.open(path, max_picture_mib="1"), "max_picture_mib.*str"),
        (lambda: varnock.open(path, salvage=1), "salvage.*int"),
        (lambda: varnock.imread(path, key=1.0), "key.*float"),
        (lambda: f.read("1"), "number.*str"),
        (lambda: f._handle.read_many(0, 1, 1, 1), "rgb.*int"),
        (lambda: varnock._varnock.open_path(huge, 1), "path|null"),
        (lambda: varnock._varnock.open_path(3, 256), "path.*int"),
        (lambda: varnock._varnock.open_bytes(3, 256), "source.*int"),
        (lambda: varnock._varnock.Encoder(str(path), 4, 2, huge, 1), "palette.*bytes"),
        (lambda: varnock._varnock.rgb(huge, np.zeros((256, 3), np.uint8)), "indexes.*bytes"),
        (lambda: varnock._varnock.convert(huge, None, "p", "%d", "0", "1", False, 0, 1),
         "delta_path|null"),
        (lambda: varnock._varnock.convert(str(path), None, "p", "%d", "0", "1", "no", 0, 1),
         "png.*str"),
        (lambda: _text_file(tmp_path).close() or varnock.open(_text_file(tmp_path)), "binary"),
        (lambda: varnock.open(io.StringIO("text")), "binary"),
    ]
    for call, words in calls:
        with pytest.raises((TypeError, ValueError)) as raised:
            call()
        message = str(raised.value)
        assert len(message) < 200 and "Invoked with" not in message, message[:300]
        assert re.search(words, message), message
    f.close()


def test_a_nul_in_any_path_is_a_value_error(tmp_path):
    source = tmp_path / "a.dlt"
    source.write_bytes(delta_file(bmp_image(4, 2), run(0, b"ab") + FRAME_END))
    out = tmp_path / "out"
    out.mkdir()
    calls = [
        lambda: varnock.open(f"{source}\0x"),
        lambda: varnock.imread(f"{source}\0x"),
        lambda: varnock.convert(source, f"{out}/x\0y"),
        lambda: varnock.convert(f"{source}\0x", f"{out}/x"),
        lambda: varnock.animate(source, f"{out}/x\0y.gif"),
        lambda: varnock.encode(f"{out}/x\0y.dlt", [np.zeros((2, 2), np.uint8)],
                               np.zeros((256, 3), np.uint8)),
    ]
    for call in calls:
        with pytest.raises(ValueError, match="embedded null byte"):
            call()
    assert os.listdir(out) == []


def test_bytes_that_name_a_file_are_refused_with_the_way_out(tmp_path):
    source = tmp_path / "a.dlt"
    source.write_bytes(delta_file(bmp_image(4, 2)))
    with pytest.raises(TypeError, match="contents.*pass its path as str"):
        varnock.open(os.fsencode(source))
    with pytest.raises(varnock.InvalidDeltaFile):
        varnock.open(b"no such file")


def test_failures_while_reading_name_the_file(tmp_path):
    path = tmp_path / "a.dlt"
    path.write_bytes(delta_file(bmp_image(4, 2), run(0, b"ab") + FRAME_END, element_width=7))
    with varnock.open(path) as f, pytest.raises(varnock.NoSuchFrame) as raised:
        f.asarray(1)
    assert raised.value.file == str(path)
    with open(path, "rb") as stream, varnock.open(stream) as f:
        with pytest.raises(varnock.NoSuchFrame, match=f"{path}: 9 of 1 pictures"):
            f.read(9)
