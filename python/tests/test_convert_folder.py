"""The Dask example: a folder of generated files, some damaged, converted on
a LocalCluster of two worker processes."""

import json
import os
import subprocess
import sys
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


def test_every_file_is_converted_or_reported_across_two_workers(folder, tmp_path):
    done = _run_example(folder, tmp_path / "out", "--workers", 2, "--report", tmp_path / "r.json")
    assert done.returncode == 1, done.stderr  # two files failed
    reports = {Path(r["file"]).relative_to(folder).as_posix(): r
               for r in json.loads((tmp_path / "r.json").read_text())}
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
        local.mkdir(parents=True)
        varnock.convert(folder / name, str(local) + os.sep)
        out = tmp_path / "out" / Path(name).with_suffix("")
        assert sorted(os.listdir(out)) == sorted(os.listdir(local))
        for picture in os.listdir(local):
            assert (out / picture).read_bytes() == (local / picture).read_bytes()
        assert reports[name]["pictures"] == len(os.listdir(local))
    assert "8 files, 2 failed" in done.stderr


def test_gifs_and_an_exit_status_for_data_that_ends_inside_a_frame(folder, tmp_path):
    for bad in ("garbage.dlt", "sub/huge.dlt"):
        os.remove(folder / bad)
    done = _run_example(folder, tmp_path / "out", "--gif", "--workers", 2)
    assert done.returncode == 3, done.stderr
    varnock.animate(folder / "sub" / "c.dlt", tmp_path / "c.gif")
    assert (tmp_path / "out" / "sub" / "c.gif").read_bytes() == (tmp_path / "c.gif").read_bytes()
    assert len(list((tmp_path / "out").rglob("*.gif"))) == 6
