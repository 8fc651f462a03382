"""The Dask example: a folder of generated files, some damaged, converted on
a LocalCluster of two worker processes and on a scheduler and two workers
started as on several machines."""

import contextlib
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

import varnock
from support import FRAME_END, animation, bmp_image, delta_file, palette, run

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "convert_folder.py"


@pytest.fixture
def folder(tmp_path):
    """Five good files, one cut inside a frame, two that do not load."""
    root = tmp_path / "in"
    (root / "sub" / "deeper").mkdir(parents=True)
    names = ["a.dlt", "b.DLT", "sub/c.dlt", "sub/deeper/d.Dlt", "sub/e.dlt"]
    for n, name in enumerate(names):
        varnock.encode(root / name, animation(9 + n, 5, 4 + n, seed=n), palette())
    (root / "sub" / "cut.dlt").write_bytes(
        delta_file(bmp_image(6, 2), run(0, b"ab") + FRAME_END + run(3, b"c")))
    (root / "garbage.dlt").write_bytes(b"hello, world")
    huge = bytearray(bmp_image(4, 2))
    huge[18:26] = (40000).to_bytes(4, "little") * 2
    (root / "sub" / "huge.dlt").write_bytes(delta_file(bytes(huge)))
    (root / "notes.txt").write_text("not a delta file")
    return root


def _run_example(*args):
    return subprocess.run([sys.executable, str(EXAMPLE), *map(str, args)], capture_output=True,
                          text=True, timeout=300)


def _check_conversion(done, folder, tmp_path, out, report):
    """Every file converted or reported, the pictures those convert writes here."""
    assert done.returncode == 1, done.stderr  # two files failed
    reports = {Path(r["file"]).relative_to(folder).as_posix(): r
               for r in json.loads(report.read_text())}
    assert sorted(reports) == ["a.dlt", "b.DLT", "garbage.dlt", "sub/c.dlt", "sub/cut.dlt",
                               "sub/deeper/d.Dlt", "sub/e.dlt", "sub/huge.dlt"]
    assert reports["garbage.dlt"]["message"] == "invalidDeltaFile"
    assert reports["sub/huge.dlt"]["message"] == "pictureTooLarge"
    assert reports["sub/huge.dlt"]["text"].startswith(f"Picture too large: {folder}/sub/huge.dlt")
    assert reports["sub/cut.dlt"] == dict(reports["sub/cut.dlt"], pictures=2, complete=False,
                                          message=None)
    # The pictures are those convert writes here, one folder per file.
    for name in ("a.dlt", "sub/deeper/d.Dlt", "sub/cut.dlt"):
        local = tmp_path / "local" / name
        local.mkdir(parents=True, exist_ok=True)
        varnock.convert(folder / name, str(local) + os.sep)
        converted = out / Path(name).with_suffix("")
        assert sorted(os.listdir(converted)) == sorted(os.listdir(local))
        for picture in os.listdir(local):
            assert (converted / picture).read_bytes() == (local / picture).read_bytes()
        assert reports[name]["pictures"] == len(os.listdir(local))
    assert "8 files, 2 failed" in done.stderr
    assert not (out / "garbage").exists() and not (out / "sub" / "huge").exists()


def test_every_file_is_converted_or_reported_across_two_workers(folder, tmp_path):
    done = _run_example(folder, tmp_path / "out", "--workers", 2, "--report", tmp_path / "r.json")
    _check_conversion(done, folder, tmp_path, tmp_path / "out", tmp_path / "r.json")


def _stop(process):
    process.terminate()
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def test_a_scheduler_and_workers_started_as_the_readme_starts_them(folder, tmp_path):
    # dask scheduler and dask worker ADDRESS as on several machines, here
    # on the loopback address only.
    dask = shutil.which("dask")
    if not dask:
        pytest.skip("the dask command is not installed")
    address_file = tmp_path / "scheduler.json"
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=tmp_path)
    loopback = ["--host", "127.0.0.1", "--no-dashboard", "--dashboard-address", "127.0.0.1:0"]
    scheduler = subprocess.Popen([dask, "scheduler", *loopback, "--port", "0",
                                  "--scheduler-file", address_file], **quiet)
    workers = None
    try:
        address = None
        for _ in range(600):
            with contextlib.suppress(OSError, ValueError, KeyError):
                address = json.loads(address_file.read_text())["address"]
                break
            assert scheduler.poll() is None, "the scheduler ended"
            time.sleep(0.1)
        assert address.startswith("tcp://127.0.0.1:")
        workers = subprocess.Popen([dask, "worker", address, *loopback, "--nworkers", "2",
                                    "--nthreads", "1", "--death-timeout", "60"], **quiet)
        # The tasks wait on the scheduler until the workers join.
        done = _run_example(folder, tmp_path / "out", "--scheduler", address, "--report",
                            tmp_path / "r.json")
        _check_conversion(done, folder, tmp_path, tmp_path / "out", tmp_path / "r.json")
    finally:
        if workers is not None:
            _stop(workers)
        _stop(scheduler)


def test_gifs_and_an_exit_status_for_data_that_ends_inside_a_frame(folder, tmp_path):
    for bad in ("garbage.dlt", "sub/huge.dlt"):
        os.remove(folder / bad)
    done = _run_example(folder, tmp_path / "out", "--gif", "--workers", 2)
    assert done.returncode == 3, done.stderr
    varnock.animate(folder / "sub" / "c.dlt", tmp_path / "c.gif")
    assert (tmp_path / "out" / "sub" / "c.gif").read_bytes() == (tmp_path / "c.gif").read_bytes()
    assert len(list((tmp_path / "out").rglob("*.gif"))) == 6
