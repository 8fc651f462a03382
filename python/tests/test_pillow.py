"""PIL.Image.open and Image.save on delta files once varnock is imported."""

import io
import os
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest
from PIL import Image, ImageFile, ImageSequence

import varnock
from support import FRAME_END, animation, bmp_image, delta_file, palette, read_bmp, run

@pytest.mark.parametrize("width,height,element_bytes", [(7, 5, 1), (13, 4, 2), (33, 9, 4)])
def test_pillow_frames_are_the_pictures_convert_writes(cli, make_delta, tmp_path, width, height,
                                                       element_bytes):
    path = make_delta(animation(width, height, 7, seed=height), element_bytes=element_bytes)
    cli("convert", path, "-o", tmp_path / "p", "-f", "%d.bmp", "-q")
    with Image.open(path) as image:
        assert (image.format, image.mode, image.size) == ("VARNOCK", "P", (width, height))
        assert (image.n_frames, image.is_animated, image.info["duration"]) == (7, True, 100)
        assert image.info["complete"] is True
        for n, frame in enumerate(ImageSequence.Iterator(image)):
            assert frame.tell() == n
            picture, palette = read_bmp(tmp_path / f"p{n}.bmp")
            np.testing.assert_array_equal(np.asarray(frame), picture)
            np.testing.assert_array_equal(np.asarray(frame.convert("RGB")), palette[picture])


def test_seeking_back_and_forth_and_past_the_end(make_delta):
    frames = animation(10, 8, 12, seed=1)
    with Image.open(make_delta(frames)) as image:
        for n in (11, 3, 0, 7, 7):
            image.seek(n)
            assert image.tell() == n
            np.testing.assert_array_equal(np.asarray(image), frames[n])
        with pytest.raises(EOFError):
            image.seek(12)
        assert image.tell() == 7


def _png(size=(5, 4)):
    out = io.BytesIO()
    Image.new("RGB", size, (10, 20, 30)).save(out, "PNG")
    return out.getvalue()


def _gif(frames, cut=0):
    """A GIF of P pictures, its last `cut` bytes left off."""
    images = [Image.fromarray(frame, "P") for frame in frames]
    for image in images:
        image.putpalette(palette().tobytes())
    out = io.BytesIO()
    images[0].save(out, "GIF", save_all=True, append_images=images[1:])
    data = out.getvalue()
    return data[:len(data) - cut]


def test_files_are_known_by_their_magic_alone(make_delta, tmp_path):
    delta = make_delta(animation(5, 4, 3)).read_bytes()
    cases = [  # name, bytes, the format Image.open finds
        ("walk.bin", delta, "VARNOCK"),
        ("WALK.DLT", delta, "VARNOCK"),
        ("x.dlt", _png(), "PNG"),
        ("x.DLT", _gif(animation(6, 3, 2)), "GIF"),
    ]
    for name, data, found in cases:
        (tmp_path / name).write_bytes(data)
        with Image.open(tmp_path / name) as image:
            assert image.format == found, name
    with Image.open(io.BytesIO(delta)) as image:
        assert (image.format, image.n_frames) == ("VARNOCK", 3)
    assert Image.registered_extensions()[".dlt"] == "VARNOCK"
    assert Image.MIME["VARNOCK"] == "application/x-varnock-delta"
    # Without the magic no name makes it a delta file; with it, a damaged
    # file says what is wrong with it as an OSError.
    for name in ("bad.dlt", "bad.Dlt", "bad.bin"):
        (tmp_path / name).write_bytes(b"hello, world, hello")
        with pytest.raises(Image.UnidentifiedImageError):
            Image.open(tmp_path / name)
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(io.BytesIO(_png()), formats=["VARNOCK"])
    # A key frame alone is no animation.
    with Image.open(io.BytesIO(delta_file(bmp_image(3, 2)))) as image:
        assert (image.n_frames, image.is_animated) == (1, False)


def test_a_damaged_file_with_the_magic_says_what_is_wrong_as_an_oserror(make_delta, tmp_path):
    data = make_delta(animation(5, 4, 3)).read_bytes()
    (tmp_path / "damaged.bin").write_bytes(data[:12] + b"\0" * 40)
    with pytest.raises(OSError) as raised:
        Image.open(tmp_path / "damaged.bin")
    assert isinstance(raised.value, varnock.InvalidDeltaFile)


def test_the_file_is_closed_as_a_gifs_is(make_delta, tmp_path):
    frames = animation(9, 7, 5, seed=3)
    make_delta(frames, name="a.dlt")
    (tmp_path / "a.gif").write_bytes(_gif(frames))
    (tmp_path / "cut.dlt").write_bytes((tmp_path / "a.dlt").read_bytes()[:-3])
    # Each case runs on the GIF and the delta file in a process where an
    # unclosed file is an error; what Python could not raise it prints.
    script = textwrap.dedent("""
        import gc, sys
        import varnock
        from PIL import Image
        def with_load(p):
            with Image.open(p) as im:
                im.load()
        def with_every_frame(p):
            with Image.open(p) as im:
                for n in range(im.n_frames):
                    im.seek(n)
                    im.load()
        def close(p):
            im = Image.open(p)
            im.seek(1)
            im.load()
            im.close()
        def verify(p):
            with Image.open(p) as im:
                im.verify()
        def bomb(p):
            Image.MAX_IMAGE_PIXELS = 10
            try:
                Image.open(p)
            except Image.DecompressionBombError:
                pass
            finally:
                Image.MAX_IMAGE_PIXELS = 100000000
        def cut_load(p):
            try:
                with Image.open("cut.dlt") as im:
                    im.load()
            except (OSError, varnock.Error):
                pass
        for case in (with_load, with_every_frame, close, verify, bomb, cut_load):
            for p in ("a.gif", "a.dlt"):
                case(p)
                gc.collect()
                print(case.__name__, p, flush=True)
    """)
    where = os.path.dirname(os.path.dirname(os.path.abspath(varnock.__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([where, os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, "-W", "error::ResourceWarning", "-c", script],
                          cwd=tmp_path, capture_output=True, text=True, env=env)
    assert (done.returncode, done.stderr) == (0, "")
    assert len(done.stdout.splitlines()) == 12


def test_frames_load_while_open_and_not_after(make_delta, tmp_path):
    frames = animation(9, 7, 5, seed=3)
    path = make_delta(frames)
    (tmp_path / "a.gif").write_bytes(_gif(frames))
    rgb = palette()[frames[3]]
    for source in (path, tmp_path / "a.gif"):
        with Image.open(source) as image:
            image.load()
            image.seek(3)
            np.testing.assert_array_equal(np.asarray(image.convert("RGB")), rgb)
        np.testing.assert_array_equal(np.asarray(image.convert("RGB")), rgb)  # loaded, it stays
        with pytest.raises(ValueError, match="closed image"):
            image.seek(2)
        image = Image.open(source)
        image.close()
        with pytest.raises(ValueError, match="closed image"):
            image.load()


def _cut_inside_the_last_frame(data):
    return data[:-3]


def _cut_at_the_stream(data):
    return data[:data.index(b"ODLT") + 8]


CUTS = [  # what is left off, the pictures that load with LOAD_TRUNCATED_IMAGES
    ("inside the last frame", _cut_inside_the_last_frame, 5),
    ("the whole stream", _cut_at_the_stream, 1),
]


@pytest.fixture
def truncated(monkeypatch):
    def set_to(on):
        monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", on)
    return set_to


@pytest.mark.parametrize("what,cut,pictures", CUTS, ids=[c[0] for c in CUTS])
def test_a_file_cut_short_opens_and_raises_at_load_unless_truncated_images_load(
        make_delta, tmp_path, truncated, what, cut, pictures):
    frames = animation(11, 6, 6, seed=4)
    path = tmp_path / "cut.dlt"
    path.write_bytes(cut(make_delta(frames, element_bytes=1).read_bytes()))
    truncated(False)
    with Image.open(path) as image:
        assert (image.size, image.n_frames, image.info["complete"]) == ((11, 6), pictures, False)
        for n in (0, pictures - 1):
            image.seek(n)
            with pytest.raises(OSError, match=f"image file is truncated: {path}: .*LOAD_TRUNC"):
                image.load()
        with pytest.raises(OSError, match="truncated"):
            image.convert("RGB")
        truncated(True)
        for n in range(pictures):
            image.seek(n)
            np.testing.assert_array_equal(np.asarray(image), frames[n])
    # verify() says it whatever the flag is.
    for on in (False, True):
        truncated(on)
        with Image.open(path) as image:
            with pytest.raises(OSError, match="image file is truncated"):
                image.verify()


def test_broken_files_against_whole_ones(truncated):
    empty = bmp_image(4, 2, area=bytes(8))
    cases = [  # the file, what load says with the flag off, each picture with it on
        (delta_file(empty, run(1, b"xy") + FRAME_END), None,
         [[[0] * 4] * 2, [[0] * 4, [0, ord("x"), ord("y"), 0]]]),
        (delta_file(empty, run(0, b"ab") + FRAME_END + run(1, b"c")),
         "frame 2, from byte 14 of the stream, is cut short .*its 2 complete pictures",
         [[[0] * 4] * 2, [[0] * 4, [ord("a"), ord("b"), 0, 0]]]),
        (delta_file(bmp_image(4, 3, area=bytes(range(1, 9)))),  # two of its three rows
         "Error reading deltafile: the key frame lacks 4 bytes .*its key frame, the missing rows",
         [[[0] * 4, [5, 6, 7, 8], [1, 2, 3, 4]]]),
    ]
    for data, words, pictures in cases:
        truncated(False)
        with Image.open(io.BytesIO(data)) as image:
            assert (image.info["complete"], image.n_frames) == (words is None, len(pictures))
            if words is None:
                image.verify()
            else:
                with pytest.raises(OSError, match=f"^image file is truncated: {words}"):
                    image.load()
        truncated(True)
        with Image.open(io.BytesIO(data)) as image:
            for n, picture in enumerate(pictures):
                image.seek(n)
                assert np.asarray(image).tolist() == picture


def test_a_cut_gif_and_a_cut_delta_file_fail_and_load_alike(make_delta, truncated):
    frames = animation(12, 10, 4, seed=6)
    files = {"GIF": _gif(frames, cut=40),
             "VARNOCK": _cut_inside_the_last_frame(make_delta(frames).read_bytes())}
    for on in (False, True):
        truncated(on)
        for found, data in files.items():
            with Image.open(io.BytesIO(data)) as image:
                assert image.format == found
                image.seek(image.n_frames - 1)
                if on:
                    image.load()
                else:
                    with pytest.raises(OSError, match="image file is truncated"):
                        image.load()


def _p(frame, colours=None):
    image = Image.fromarray(frame, "P")
    image.putpalette((palette() if colours is None else colours).tobytes())
    return image


def _read(path):
    with varnock.open(path) as f:
        return [frame.indexes for frame in f], np.array(f.palette), f.element_bytes


def test_save_all_makes_the_delta_file_encode_makes(make_delta, tmp_path):
    frames = animation(14, 9, 6, seed=7)
    images = [_p(frame) for frame in frames]
    images[0].save(tmp_path / "saved.dlt", save_all=True, append_images=images[1:])
    encoded = make_delta(frames, name="encoded.dlt")
    assert (tmp_path / "saved.dlt").read_bytes() == encoded.read_bytes()
    # A delta file saves as itself; the image stays on its frame.
    with Image.open(encoded) as image:
        image.seek(2)
        image.save(tmp_path / "again.DLT", save_all=True)
        assert image.tell() == 2
        out = io.BytesIO()
        image.save(out, format="VARNOCK")  # its current frame alone
    assert (tmp_path / "again.DLT").read_bytes() == encoded.read_bytes()
    got, colours, _ = _read(out.getvalue())
    assert len(got) == 1
    np.testing.assert_array_equal(got[0], frames[2])
    np.testing.assert_array_equal(colours, palette())
    # Frames of several images in turn, runs of one byte, a short palette.
    short = palette(16)
    images = [_p(frame % 16, short) for frame in frames]
    images[0].save(tmp_path / "more.dlt", save_all=True, append_images=images[1:],
                   element_bytes=1)
    got, colours, element_bytes = _read(tmp_path / "more.dlt")
    assert element_bytes == 1
    np.testing.assert_array_equal(np.stack(got), np.stack(frames) % 16)
    np.testing.assert_array_equal(colours[:16], short)
    assert not colours[16:].any()


def test_save_refuses_what_a_delta_file_cannot_hold(tmp_path, monkeypatch):
    frames = animation(8, 5, 3, seed=9)
    other = palette()[::-1].copy()
    cases = [  # the first image, the appended ones, the error, its words
        (_p(frames[0]).convert("RGB"), [], OSError, "cannot write mode RGB as VARNOCK"),
        (Image.new("L", (8, 5)), [], OSError, "cannot write mode L"),
        (_p(frames[0]), [_p(frames[1]), _p(frames[2]).convert("RGB")], OSError,
         "mode RGB as VARNOCK: frame 2"),
        (_p(frames[0]), [_p(frames[1], other)], ValueError, "frame 1 has another palette"),
        (_p(frames[0]), [_p(np.zeros((5, 9), np.uint8))], ValueError,
         "frame 1 is 9x5, the key frame 8x5"),
        (_p(frames[0]), ["frame.png"], TypeError, "append_images must hold images, not str"),
    ]
    monkeypatch.setattr("tempfile.tempdir", str(tmp_path))
    for first, append, error, words in cases:
        with pytest.raises(error, match=words):
            first.save(tmp_path / "x.dlt", save_all=True, append_images=append)
        assert os.listdir(tmp_path) == []  # neither the file nor what encode made
    with pytest.raises(TypeError, match="append_images must be a sequence of images, not int"):
        _p(frames[0]).save(tmp_path / "x.dlt", save_all=True, append_images=5)
    for element_bytes in (3, "2", 2.0, True):
        with pytest.raises(ValueError, match="element_bytes must be 1, 2 or 4, not"):
            _p(frames[0]).save(tmp_path / "x.dlt", element_bytes=element_bytes)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("limit,outcome", [
    (None, None), (200, None), (199, "warning"), (100, "warning"), (99, "error")])
def test_max_image_pixels_is_honoured_as_for_a_gif(make_delta, monkeypatch, limit, outcome):
    frames = animation(20, 10, 3, seed=2)  # 200 pixels
    files = {"GIF": _gif(frames), "VARNOCK": make_delta(frames).read_bytes()}
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", limit)
    for found, data in files.items():
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            if outcome == "error":
                with pytest.raises(Image.DecompressionBombError):
                    Image.open(io.BytesIO(data))
                continue
            with Image.open(io.BytesIO(data)) as image:
                assert image.format == found
                for frame in ImageSequence.Iterator(image):
                    frame.load()
        bombs = [w for w in seen if issubclass(w.category, Image.DecompressionBombWarning)]
        # GIF warns again as it seeks its frames.
        assert bool(bombs) == (outcome == "warning"), found


def test_a_key_frame_cut_short_past_twice_the_limit_is_not_allocated(monkeypatch, truncated):
    # 3000 x 2000 pixels declared, one row there.
    data = delta_file(bmp_image(3000, 2000, area=bytes(3000)))
    truncated(True)
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 1000000)
    with pytest.raises(varnock.PictureTooLarge):
        Image.open(io.BytesIO(data))
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 6000000)
    with Image.open(io.BytesIO(data)) as image:
        assert image.info["complete"] is False
        assert not np.asarray(image).any()


def _slots(path):
    """Each 100 ms of a GIF as RGB, however its frames are merged or delayed."""
    slots = []
    with Image.open(path) as image:
        for frame in ImageSequence.Iterator(image):
            duration = frame.info.get("duration", 100)
            assert duration % 100 == 0
            slots += [np.asarray(frame.convert("RGB"))] * (duration // 100)
    return slots


def test_a_gif_saved_by_pillow_shows_animates_pixels(cli, make_delta, tmp_path):
    frames = animation(21, 13, 9, seed=8)
    frames.insert(4, frames[3])  # a frame that changes nothing
    path = make_delta(frames)
    cli("animate", path, "-o", tmp_path / "cli.gif", "-q")
    with Image.open(path) as image:
        image.save(tmp_path / "pillow.gif", save_all=True)
    ours, theirs = _slots(tmp_path / "pillow.gif"), _slots(tmp_path / "cli.gif")
    assert len(ours) == len(theirs) == 10
    for a, b in zip(ours, theirs):
        np.testing.assert_array_equal(a, b)
