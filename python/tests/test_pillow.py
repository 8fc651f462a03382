"""PIL.Image.open on delta files once varnock is imported."""

import io

import numpy as np
import pytest
from PIL import Image, ImageSequence

import varnock
from support import FRAME_END, animation, bmp_image, delta_file, read_bmp, run


@pytest.mark.parametrize("width,height,element_bytes", [(7, 5, 1), (13, 4, 2), (33, 9, 4)])
def test_pillow_frames_are_the_pictures_convert_writes(cli, make_delta, tmp_path, width, height,
                                                       element_bytes):
    path = make_delta(animation(width, height, 7, seed=height), element_bytes=element_bytes)
    cli("convert", path, "-o", tmp_path / "p", "-f", "%d.bmp", "-q")
    with Image.open(path) as image:
        assert (image.format, image.mode, image.size) == ("VARNOCK", "P", (width, height))
        assert (image.n_frames, image.is_animated, image.info["duration"]) == (7, True, 100)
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


def test_files_are_known_by_magic_and_by_name(make_delta, tmp_path):
    data = make_delta(animation(5, 4, 3)).read_bytes()
    for name in ("walk.bin", "WALK.DLT"):
        (tmp_path / name).write_bytes(data)
        with Image.open(tmp_path / name) as image:
            assert image.n_frames == 3
    with Image.open(io.BytesIO(data)) as image:
        assert image.format == "VARNOCK"
    assert Image.registered_extensions()[".dlt"] == "VARNOCK"
    assert Image.MIME["VARNOCK"] == "application/x-varnock-delta"
    # A damaged file named *.dlt says what is wrong with it; by another name
    # Pillow does not know it.
    for name in ("bad.dlt", "bad.Dlt"):
        (tmp_path / name).write_bytes(b"hello, world, hello")
        with pytest.raises(varnock.InvalidDeltaFile):
            Image.open(tmp_path / name)
    (tmp_path / "bad.bin").write_bytes(b"hello, world, hello")
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(tmp_path / "bad.bin")
    # A key frame alone is no animation.
    with Image.open(io.BytesIO(delta_file(bmp_image(3, 2)))) as image:
        assert (image.n_frames, image.is_animated) == (1, False)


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


def test_a_cut_stream_opens_with_the_frames_before_the_break():
    data = delta_file(bmp_image(4, 2), run(0, b"ab") + FRAME_END + run(1, b"c"))
    with Image.open(io.BytesIO(data)) as image:
        assert image.n_frames == 2
        image.seek(1)
        assert np.asarray(image)[-1, :2].tolist() == [ord("a"), ord("b")]
