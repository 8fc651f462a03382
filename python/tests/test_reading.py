"""Reading delta files: frames against convert's pictures, info against
info --json, the sources, indexing and the changed rectangle."""

import io
import json
import struct

import numpy as np
import pytest

import varnock
from support import FRAME_END, animation, bmp_image, chunk, delta_file, palette, read_bmp, run

# Odd widths leave row padding; 4-byte elements cross rows.
SHAPES = [(7, 5, 1), (13, 4, 2), (33, 9, 4), (1, 1, 2), (640, 3, 4)]


@pytest.mark.parametrize("width,height,element_bytes", SHAPES)
def test_frames_are_the_pictures_convert_writes(cli, make_delta, tmp_path, width, height,
                                                element_bytes):
    frames = animation(width, height, 9, seed=width)
    path = make_delta(frames, element_bytes=element_bytes)
    cli("convert", path, "-o", tmp_path / "p", "-f", "%03d.bmp", "-q")
    with varnock.open(path) as f:
        assert (f.width, f.height, f.element_bytes, len(f), f.complete) == (
            width, height, element_bytes, 9, True)
        np.testing.assert_array_equal(f.palette, palette())
        for n, frame in enumerate(f):
            picture, bmp_palette = read_bmp(tmp_path / f"p{n:03d}.bmp")
            assert frame.number == n
            assert frame.indexes.shape == (height, width) and frame.indexes.dtype == np.uint8
            np.testing.assert_array_equal(frame.indexes, picture)
            np.testing.assert_array_equal(frame.indexes, frames[n])
            np.testing.assert_array_equal(frame.rgb(), bmp_palette[picture])


def test_info_is_what_info_json_prints(cli, make_delta):
    path = make_delta(animation(11, 6, 5), element_bytes=4)
    printed = json.loads(cli("info", "--json", path).stdout)
    assert varnock.open(str(path)).info == printed
    del printed["file"]
    assert varnock.open(path.read_bytes()).info == printed
    # A stream that breaks inside its second frame.
    cut = path.parent / "cut.dlt"
    cut.write_bytes(delta_file(bmp_image(5, 3), run(0, b"ab") + FRAME_END + run(4, b"c")))
    printed = json.loads(cli("info", "--json", cut).stdout)
    assert printed["complete"] is False and printed["breakOffset"] == 14
    assert varnock.open(cut).info == printed
    # A chunk whose id is no text, with an element width without a decoder and with one.
    for element_width in (7, 1):
        odd = path.parent / f"odd{element_width}.dlt"
        plain = delta_file(bmp_image(5, 3), run(0, b"ab") + FRAME_END, element_width)
        body = plain[12:] + chunk(b"\x01\xff\"z", b"xyz")
        odd.write_bytes(b"FORM" + struct.pack(">I", len(body) + 4) + b"ORVO" + body)
        printed = json.loads(cli("info", "--json", odd, check=False).stdout)
        assert printed["elementWidth"] == element_width and len(printed["chunks"]) == 5
        assert varnock.open(odd).info == printed


def test_a_path_bytes_and_a_file_object_give_the_same_file(make_delta):
    frames = animation(17, 5, 6, seed=3)
    path = make_delta(frames)
    data = path.read_bytes()
    with open(path, "rb") as stream:
        stream.read(0)
        sources = [str(path), path, data, bytearray(data), memoryview(data), io.BytesIO(data),
                   stream, np.frombuffer(data, np.uint8)]
        for source in sources:
            with varnock.open(source) as f:
                assert len(f) == 6, type(source)
                np.testing.assert_array_equal(f[-1].indexes, frames[-1])
                info = f.info
                assert info.pop("file", str(path)) == str(path)
                assert info["streamBytes"] == varnock.open(data).info["streamBytes"]
    with pytest.raises(TypeError):
        varnock.open(12)
    with pytest.raises(TypeError, match="binary"):
        varnock.open(io.StringIO("text"))


def test_indexing_slices_and_reading_out_of_order(make_delta):
    frames = animation(9, 7, 40, seed=5)
    f = varnock.open(make_delta(frames))
    order = [39, 0, 20, 19, -1, -40, 5, 5, 38]
    for n in order:
        frame = f[n]
        assert frame.number == n % 40
        np.testing.assert_array_equal(frame.indexes, frames[n])
    assert [frame.number for frame in f[10:16:2]] == [10, 12, 14]
    for n in (40, -41):
        with pytest.raises(IndexError):
            f[n]
    # Reported as given, with the file.
    for n in (40, -41, -50):
        with pytest.raises(varnock.NoSuchFrame, match=f"No such frame: .*a.dlt: {n} of 40 pictures"):
            f.read(n)
    with pytest.raises(TypeError):
        f[1.5]


KEYS = [None, 0, -1, 7, slice(None), slice(2, 9, 3), slice(None, None, -4), slice(30, 2),
        slice(-5, None)]


@pytest.mark.parametrize("key", KEYS, ids=repr)
def test_imread_and_asarray_give_the_pictures_asked_for(make_delta, key):
    frames = animation(13, 6, 20, seed=8)
    path = make_delta(frames, element_bytes=1)
    stacked = np.stack(frames)
    wanted = stacked if key is None else stacked[key]
    rgb_wanted = palette()[wanted]
    for rgb, expected in ((False, wanted), (True, rgb_wanted)):
        got = varnock.imread(path, key, rgb=rgb)
        assert got.dtype == np.uint8 and got.flags.c_contiguous and got.flags.writeable
        np.testing.assert_array_equal(got, expected)
        with varnock.open(path.read_bytes()) as f:
            np.testing.assert_array_equal(f.asarray(key, rgb=rgb), expected)
    with varnock.open(path) as f:
        assert f.shape == (20, 6, 13) == (len(f), f.height, f.width)
        np.testing.assert_array_equal(np.asarray(f), stacked)
        assert np.asarray(f, dtype=np.int16).dtype == np.int16
        f.read(5)  # the bulk read starts wherever the reader stands
        np.testing.assert_array_equal(f.asarray(key), wanted)
        np.testing.assert_array_equal(f[-1].indexes, frames[-1])


def test_asarray_refuses_what_is_not_a_key(make_delta):
    with varnock.open(make_delta(animation(4, 3, 5))) as f:
        with pytest.raises(TypeError, match="key must be None, an int or a slice, not str"):
            f.asarray("1")
        with pytest.raises(TypeError, match="rgb must be a bool, not int"):
            f.asarray(rgb=1)
        with pytest.raises(varnock.NoSuchFrame, match="-6 of 5 pictures"):
            f.asarray(-6)
        assert f.asarray(slice(3, 3)).shape == (0, 3, 4)


def test_rgb_is_the_palette_lookup(make_delta):
    frames = animation(31, 17, 3, seed=4)
    f = varnock.open(make_delta(frames))
    for frame in f:
        rgb = frame.rgb()
        assert rgb.shape == (17, 31, 3) and rgb.dtype == np.uint8
        np.testing.assert_array_equal(rgb, palette()[frames[frame.number]])
    # A frame's indexes changed in place, or a view of them, are looked up as they are.
    frame = f[1]
    frame.indexes = frame.indexes[::2, ::-3]
    np.testing.assert_array_equal(frame.rgb(), palette()[frames[1][::2, ::-3]])


def _cut_in_the_delta_data():
    """Two whole frames, then an ODLT chunk that declares more than the file holds."""
    stream = run(0, b"AB") + FRAME_END + run(3, b"CD") + FRAME_END + run(5, b"EF")
    whole = delta_file(bmp_image(8, 3, bytes(8 * 3)), stream)
    return whole[:-4]


def test_salvage_opens_a_file_cut_short_with_its_complete_frames(tmp_path):
    path = tmp_path / "cut.dlt"
    path.write_bytes(_cut_in_the_delta_data())
    with pytest.raises(varnock.DeltaFileReadError) as raised:
        varnock.open(path)
    assert str(path) in str(raised.value)
    for source in (path, path.read_bytes()):
        with varnock.open(source, salvage=True) as f:
            assert not f.complete and len(f) == 3
            assert varnock.DeltaFileCutShort in [type(w) for w in f.warnings]
            assert f[2].indexes[-1, 3:5].tolist() == list(b"CD")
        assert varnock.imread(source, salvage=True).shape == (3, 3, 8)
    with pytest.raises(TypeError, match="salvage must be a bool, not str"):
        varnock.open(path, salvage="yes")


def test_every_frame_owns_its_arrays(make_delta):
    frames = animation(8, 8, 5, seed=9)
    f = varnock.open(make_delta(frames))
    read = list(f)
    f.close()
    for n, frame in enumerate(read):
        np.testing.assert_array_equal(frame.indexes, frames[n])
        assert frame.indexes.base is not read[n - 1].indexes.base
    read[0].indexes[:] = 0  # its own: the file's next read does not see it
    assert varnock.open(make_delta(frames, name="b.dlt"))[0].indexes.any()


def test_the_changed_rectangle_holds_every_changed_pixel(make_delta):
    frames = animation(23, 11, 12, seed=2)
    frames.append(frames[-1].copy())  # a frame that changes nothing
    f = varnock.open(make_delta(frames, element_bytes=1))
    assert f[0].changed == varnock.Rect(0, 0, 23, 11)
    for n in range(1, len(frames)):
        x, y, w, h = f[n].changed
        ys, xs = np.nonzero(frames[n] != frames[n - 1])
        if len(xs) == 0:
            assert (w, h) == (0, 0)
            continue
        assert x <= xs.min() and xs.max() < x + w and y <= ys.min() and ys.max() < y + h
        # The rows it spans are those the runs reach: a run crosses rows
        # only where the changes do.
        assert (y, y + h - 1) == (ys.min(), ys.max())


def test_a_closed_file_refuses_reading(make_delta):
    with varnock.open(make_delta(animation(4, 4, 2))) as f:
        assert not f.closed
    assert f.closed
    for read in (lambda: f.width, lambda: len(f), lambda: f[0], lambda: f.info):
        with pytest.raises(ValueError, match="closed"):
            read()


def test_iterating_reads_in_runs_that_keep_each_frame_its_own(make_delta):
    # 150 small pictures: iterating reads them 64 at a time. Each frame is
    # its own copy, a read elsewhere in between does not disturb the runs,
    # and closing stops the iteration before the rest of a run is handed out.
    frames = animation(9, 5, 150, seed=3)
    with varnock.open(make_delta(frames)) as f:
        got = []
        for frame in f:
            got.append(frame)
            if frame.number == 70:
                np.testing.assert_array_equal(f[10].indexes, frames[10])
        assert [frame.number for frame in got] == list(range(150))
        for frame in got:
            np.testing.assert_array_equal(frame.indexes, frames[frame.number])
    with varnock.open(make_delta(frames, name="again.dlt")) as f:
        iterator = iter(f)
        next(iterator)
        f.close()
        with pytest.raises(ValueError, match="closed"):
            next(iterator)


def test_encode_writes_what_the_cli_encodes_from_the_same_pictures(cli, tmp_path):
    from PIL import Image  # only to write the BMPs the command reads

    frames = animation(10, 6, 4, seed=7)
    names = []
    flat = palette().reshape(-1).tolist()
    for n, frame in enumerate(frames):
        image = Image.fromarray(frame, "P")
        image.putpalette(flat)
        names.append(tmp_path / f"f{n}.bmp")
        image.save(names[-1])
    cli("encode", "-o", tmp_path / "cli.dlt", "--element-bytes", 4, *names, "-q")
    summary = varnock.encode(tmp_path / "py.dlt", iter(frames), palette(), element_bytes=4)
    # The same runs in the same chunks; the key frame's header keeps the
    # BMP's resolution fields, which arrays have none of.
    made, encoded = (varnock.open(tmp_path / name) for name in ("py.dlt", "cli.dlt"))
    assert made.info["chunks"] == encoded.info["chunks"]
    stream = made.info["chunks"][-1]
    start = stream["offset"] + 8
    assert ((tmp_path / "py.dlt").read_bytes()[start:start + stream["size"]] ==
            (tmp_path / "cli.dlt").read_bytes()[start:start + stream["size"]])
    for a, b in zip(made, encoded, strict=True):
        np.testing.assert_array_equal(a.indexes, b.indexes)
    np.testing.assert_array_equal(made.palette, encoded.palette)
    assert summary.frames == 3 and summary.bytes == (tmp_path / "py.dlt").stat().st_size


def test_encode_refuses_what_it_cannot_write(tmp_path):
    good = [np.zeros((3, 4), np.uint8)]
    cases = [
        (ValueError, dict(frames=[])),
        (ValueError, dict(frames=good + [np.zeros((4, 3), np.uint8)])),
        (ValueError, dict(frames=[np.zeros(5, np.uint8)])),
        (ValueError, dict(frames=[np.full((2, 2), 256)])),
        (TypeError, dict(frames=[np.zeros((2, 2), np.float32)])),
        (ValueError, dict(palette=np.zeros((257, 3), np.uint8))),
        (ValueError, dict(element_bytes=3)),
        (varnock.EncodeError, dict(out=tmp_path / "no" / "such" / "folder.dlt")),
    ]
    for error, change in cases:
        args = dict(out=tmp_path / "x.dlt", frames=good, palette=palette(), element_bytes=2)
        args.update(change)
        with pytest.raises(error):
            varnock.encode(**args)
        assert not (tmp_path / "x.dlt").exists(), change
    # A short palette is filled with black.
    varnock.encode(tmp_path / "x.dlt", good, [[1, 2, 3]])
    f = varnock.open(tmp_path / "x.dlt")
    assert f.palette[0].tolist() == [1, 2, 3] and not f.palette[1:].any()
