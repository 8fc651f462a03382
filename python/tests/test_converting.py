"""convert and animate do what varnock-cli convert and animate do."""

import os
import signal
import threading
import time

import numpy as np
import pytest

import varnock
from support import FRAME_END, animation, bmp_image, delta_file, palette, run


def _files(folder):
    return {name: (folder / name).read_bytes() for name in sorted(os.listdir(folder))}


CONVERSIONS = [
    dict(),
    dict(template="%d.bmp", first=7, last=11),
    dict(template="-%04x.png", png=True, jobs=1),
    dict(first=-3, last=2),
]


@pytest.mark.parametrize("options", CONVERSIONS)
def test_convert_writes_the_pictures_the_command_writes(cli, make_delta, tmp_path, options):
    path = make_delta(animation(19, 7, 10, seed=1), element_bytes=1)
    arguments = {"template": "-f", "first": "--from", "last": "--to", "jobs": "-j"}
    command = ["convert", path, "-o", tmp_path / "cli" / "p"]
    for key, value in options.items():
        command += ["--png"] if key == "png" else [arguments[key], value]
    (tmp_path / "cli").mkdir()
    said = cli(*command).stderr.splitlines()[-1]
    for source in (path, path.read_bytes()):
        (tmp_path / "py").mkdir()
        summary = varnock.convert(source, tmp_path / "py" / "p", **options)
        assert _files(tmp_path / "py") == _files(tmp_path / "cli")
        assert said == (f"{summary.pictures} pictures written, the last "
                        f"{summary.last.replace('/py/', '/cli/')}")
        assert summary.complete
        for name in os.listdir(tmp_path / "py"):
            os.remove(tmp_path / "py" / name)
        os.rmdir(tmp_path / "py")


@pytest.mark.parametrize("jobs", [1, 3])
def test_a_cut_stream_converts_every_frame_before_the_break(cli, tmp_path, jobs):
    path = tmp_path / "cut.dlt"
    path.write_bytes(delta_file(bmp_image(8, 3), run(0, b"AB") + FRAME_END + run(9, b"C")))
    summary = varnock.convert(path, tmp_path / "p", "%d.bmp", jobs=jobs)
    # The last picture is the last one written, not the one the data ended in.
    assert summary == varnock.ConvertSummary(2, str(tmp_path / "p1.bmp"), False)
    assert sorted(os.listdir(tmp_path)) == ["cut.dlt", "p0.bmp", "p1.bmp"]
    assert cli("convert", path, "-o", tmp_path / "q", "-f", "%d.bmp", check=False).returncode == 3
    # Only the key frame, then a frame cut short.
    path.write_bytes(delta_file(bmp_image(8, 3), run(9, b"C")))
    summary = varnock.convert(path, tmp_path / "k", "%d.bmp", first=5, jobs=jobs)
    assert summary == varnock.ConvertSummary(1, str(tmp_path / "k5.bmp"), False)


def test_conversion_failures_raise_what_the_command_shows(cli, make_delta, tmp_path):
    path = make_delta(animation(5, 4, 3))
    cases = [
        (dict(prefix=tmp_path / "none" / "p"), varnock.ErrorOpeningOutputFile, 0),
        (dict(prefix=tmp_path / "p", template="%s"), varnock.InvalidNameTemplate, 0),
        (dict(prefix=tmp_path / "p", template=""), varnock.InvalidNameTemplate, 0),
        (dict(source=b"hello, world", prefix=tmp_path / "p"), varnock.InvalidDeltaFile, 0),
    ]
    for options, error, written in cases:
        options = {"source": path, **options}
        with pytest.raises(error) as raised:
            varnock.convert(**options)
        assert raised.value.pictures_written == written
        if isinstance(options["source"], os.PathLike):
            shown = cli("convert", options["source"], "-o", options["prefix"], "-f",
                        options.get("template", "%03d.PIC"), check=False)
            assert shown.returncode == 1
            assert f"varnock-cli: {raised.value}" in shown.stderr.splitlines()
    with pytest.raises(ValueError):
        varnock.convert(path, tmp_path / "p", jobs=0)
    with pytest.raises(TypeError, match="jobs must be an int, not bool"):
        varnock.convert(path, tmp_path / "p", jobs=True)


@pytest.mark.parametrize("png", ["no", "", 1, 0, None])
def test_flags_take_true_or_false_only(make_delta, tmp_path, png):
    path = make_delta(animation(5, 4, 3))
    with pytest.raises(TypeError, match=f"png must be True or False, not {type(png).__name__}"):
        varnock.convert(path, tmp_path / "p", png=png)
    assert sorted(os.listdir(tmp_path)) == ["a.dlt"]
    assert varnock.convert(path, tmp_path / "p", "%d.png", png=np.bool_(True)).pictures == 3


ANIMATIONS = [
    ("a.gif", dict()),
    ("a.GIF", dict(fps=12.5, loop=3, scale=2)),
    ("a.webp", dict(delay_ms=250, first=4, last=8)),
    ("a.bin", dict(format="gif", fps="29.97", jobs=1)),
]


@pytest.mark.parametrize("name,options", ANIMATIONS)
def test_animate_writes_the_file_the_command_writes(cli, make_delta, tmp_path, name, options):
    frames = animation(23, 9, 12, seed=2)
    frames.insert(5, frames[4])  # a picture that changes nothing
    path = make_delta(frames)
    arguments = {"fps": "--fps", "loop": "--loop", "scale": "--scale", "delay_ms": "--delay-ms",
                 "first": "--from", "last": "--to", "format": "--format", "jobs": "-j"}
    command = ["animate", path, "-o", tmp_path / f"cli-{name}"]
    for key, value in options.items():
        command += [arguments[key], value]
    said = cli(*command).stderr.splitlines()[-1]
    summary = varnock.animate(path.read_bytes(), tmp_path / name, **options)
    assert (tmp_path / name).read_bytes() == (tmp_path / f"cli-{name}").read_bytes()
    assert summary.bytes == (tmp_path / name).stat().st_size and summary.complete
    assert f"{summary.pictures} pictures in {summary.frames} frames, " in said
    assert f"{summary.width}x{summary.height} " in said and f"{summary.seconds:.3f} s" in said


def test_animate_refuses_what_the_command_refuses(make_delta, tmp_path):
    path = make_delta(animation(5, 4, 3))
    for options, error, said in [
            (dict(out=tmp_path / "a.png"), ValueError, "a.png"),
            (dict(scale=9), ValueError, "not 9"),
            (dict(fps="fast"), varnock.InvalidTiming, "No such timing: fps 'fast'"),
            (dict(fps=0), varnock.InvalidTiming, "fps '0'"),
            (dict(fps="12.3456"), varnock.InvalidTiming, "fps '12.3456'"),
            (dict(fps=10, delay_ms=100), ValueError, "fps=10, delay_ms=100"),
            (dict(fps="10", delay_ms=100), ValueError, "not both"),
            (dict(delay_ms=0), ValueError, "not 0"),
            (dict(delay_ms=3600001), ValueError, "not 3600001"),
            (dict(delay_ms=True), TypeError, "bool"),
            (dict(fps=True), TypeError, "bool"),
            (dict(scale=True), TypeError, "scale must be an int, not bool"),
            (dict(loop=False), TypeError, "loop must be an int, not bool"),
            (dict(first=True), TypeError, "first must be an int, not bool"),
            (dict(fps=[10]), TypeError, "list"),
            (dict(out=tmp_path / "none" / "a.gif"), varnock.EncodeError, "none"),
            (dict(source=b"hello, world"), varnock.InvalidDeltaFile, "Invalid deltafile")]:
        options = {"source": path, "out": tmp_path / "a.gif", **options}
        with pytest.raises(error) as raised:
            varnock.animate(**options)
        assert said in str(raised.value), options
        assert not (tmp_path / "a.gif").exists()
    assert sorted(os.listdir(tmp_path)) == ["a.dlt"]
    # The longest delay there is, and no fps beside delay_ms, is taken.
    assert varnock.animate(path, tmp_path / "a.gif", delay_ms=3600000).seconds == 3 * 3600
    (tmp_path / "a.gif").write_bytes(b"as it was")
    with pytest.raises(varnock.InvalidDeltaFile):
        varnock.animate(b"hello, world", tmp_path / "a.gif")
    assert (tmp_path / "a.gif").read_bytes() == b"as it was"


def test_conversions_in_two_threads_at_once_give_the_right_pictures(make_delta, tmp_path):
    paths = [make_delta(animation(31, 17, 30, seed=n), name=f"{n}.dlt") for n in (0, 1)]
    for n in (0, 1):
        (tmp_path / f"out{n}").mkdir()
    failures = []

    def convert(n):
        try:
            for _ in range(3):
                varnock.convert(paths[n], tmp_path / f"out{n}" / "p", "%d.bmp")
                varnock.animate(paths[n], tmp_path / f"out{n}" / "a.gif")
        except Exception as error:  # noqa: BLE001
            failures.append(error)

    threads = [threading.Thread(target=convert, args=(n,)) for n in (0, 1)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    for n in (0, 1):
        with varnock.open(paths[n]) as f:
            for frame in f:
                picture = (tmp_path / f"out{n}" / f"p{frame.number}.bmp").read_bytes()
                rows = np.frombuffer(picture[1078:], np.uint8).reshape(17, 32)[::-1, :31]
                np.testing.assert_array_equal(rows, frame.indexes)


def test_a_failure_half_way_says_how_many_pictures_came_before(cli, make_delta, tmp_path):
    path = make_delta(animation(6, 4, 8))
    (tmp_path / "p003.PIC").mkdir()  # the fourth picture cannot be made
    with pytest.raises(varnock.ErrorOpeningOutputFile) as raised:
        varnock.convert(path, tmp_path / "p", jobs=1)
    assert raised.value.pictures_written == 3 and raised.value.file == str(tmp_path / "p003.PIC")
    shown = cli("convert", path, "-o", tmp_path / "p", "-j", 1, check=False)
    assert f"varnock-cli: {raised.value}" in shown.stderr.splitlines()
    assert "varnock-cli: 3 pictures written before the error" in shown.stderr.splitlines()


def test_an_animation_of_a_cut_stream_holds_the_frames_before_the_break(cli, tmp_path):
    path = tmp_path / "cut.dlt"
    path.write_bytes(delta_file(bmp_image(8, 3), run(0, b"AB") + FRAME_END + run(9, b"C")))
    summary = varnock.animate(path, tmp_path / "a.gif")
    assert (summary.pictures, summary.complete) == (2, False)
    assert cli("animate", path, "-o", tmp_path / "b.gif", check=False).returncode == 3
    assert (tmp_path / "a.gif").read_bytes() == (tmp_path / "b.gif").read_bytes()


def _generator_that_raises(exception):
    def frames():
        yield from animation(7, 5, 3)
        raise exception

    return frames()


@pytest.mark.parametrize("exception", [RuntimeError("the camera went away"), KeyboardInterrupt()])
def test_encode_leaves_no_temporary_file_whatever_stops_it(tmp_path, exception):
    (tmp_path / "e.dlt").write_bytes(b"as it was")
    # pytest.raises keeps the exception and its traceback, as a caller may.
    with pytest.raises(type(exception)) as raised:
        varnock.encode(tmp_path / "e.dlt", _generator_that_raises(exception), palette())
    assert sorted(os.listdir(tmp_path)) == ["e.dlt"], raised.value
    assert (tmp_path / "e.dlt").read_bytes() == b"as it was"
    # A frame of the wrong size half way, and a palette refused before anything is made.
    for frames, colours in [([np.zeros((5, 7), np.uint8), np.zeros((5, 8), np.uint8)], palette()),
                            ([np.zeros((5, 7), np.uint8)], np.zeros((300, 3), np.uint8))]:
        with pytest.raises(ValueError):
            varnock.encode(tmp_path / "e.dlt", frames, colours)
        assert sorted(os.listdir(tmp_path)) == ["e.dlt"]


@pytest.fixture(scope="module")
def long_delta(tmp_path_factory):
    """400 frames of 1280x720, each changing 8 rows of noise: long enough to
    be stopped half way, as pictures or as an animation."""
    path = tmp_path_factory.mktemp("long") / "long.dlt"
    frame = np.zeros((720, 1280), np.uint8)
    rng = np.random.default_rng(0)

    def pictures():
        for n in range(400):
            frame[n * 8 % 720:][:8] = rng.integers(0, 256, (8, 1280), dtype=np.uint8)
            yield frame

    varnock.encode(path, pictures(), palette())
    return path


def _interrupt_once(started):
    """Sends this process SIGINT as soon as started() is true."""

    def interrupt():
        while not started():
            time.sleep(0.001)
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=interrupt, daemon=True).start()


def test_ctrl_c_stops_a_conversion_between_two_frames(long_delta, tmp_path):
    (tmp_path / "out").mkdir()
    _interrupt_once(lambda: os.listdir(tmp_path / "out"))
    with pytest.raises(KeyboardInterrupt):
        varnock.convert(long_delta, tmp_path / "out" / "p", jobs=1)
    written = os.listdir(tmp_path / "out")
    assert 0 < len(written) < 400
    assert all(name.startswith("p") and name.endswith(".PIC") for name in written), written
    # The next run starts afresh.
    assert varnock.convert(long_delta, tmp_path / "out" / "q", last=2).pictures == 3


@pytest.mark.parametrize("source", ["path", "bytes"])
def test_ctrl_c_stops_an_animation_and_leaves_no_temporary_file(long_delta, tmp_path, source):
    (tmp_path / "a.gif").write_bytes(b"as it was")
    _interrupt_once(lambda: len(os.listdir(tmp_path)) > 1)
    with pytest.raises(KeyboardInterrupt):
        varnock.animate(long_delta if source == "path" else long_delta.read_bytes(),
                        tmp_path / "a.gif", scale=3, jobs=1)
    assert sorted(os.listdir(tmp_path)) == ["a.gif"]
    assert (tmp_path / "a.gif").read_bytes() == b"as it was"
