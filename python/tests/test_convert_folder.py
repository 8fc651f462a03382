"""The Dask tool (python3 -m varnock.convert_folder): a folder of generated
files, some damaged, converted on a LocalCluster of two worker processes and
on a scheduler and two workers started as on several machines; a worker
killed half way, and a cluster with no worker."""

import contextlib
import json
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import varnock
from support import FRAME_END, animation, bmp_image, delta_file, palette, run
from varnock import convert_folder

distributed = pytest.importorskip("distributed")
import dask  # noqa: E402  (with distributed)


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
    return subprocess.run([sys.executable, "-m", "varnock.convert_folder", *map(str, args)],
                          capture_output=True, text=True, timeout=300)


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


# As the docs start them: the Python that has varnock, never PATH's dask;
# here on the loopback address only.
DASK = [sys.executable, "-m", "dask"]
LOOPBACK = ["--host", "127.0.0.1", "--no-dashboard", "--dashboard-address", "127.0.0.1:0"]


@contextlib.contextmanager
def _started(command, **options):
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               **options)
    try:
        yield process
    finally:
        _stop(process)


@pytest.fixture
def scheduler(tmp_path):
    """A scheduler started as on the first of several machines: its address."""
    address_file = tmp_path / "scheduler.json"
    with _started([*DASK, "scheduler", *LOOPBACK, "--port", "0", "--scheduler-file",
                   address_file], cwd=tmp_path) as process:
        for _ in range(600):
            with contextlib.suppress(OSError, ValueError, KeyError):
                address = json.loads(address_file.read_text())["address"]
                break
            assert process.poll() is None, "the scheduler ended"
            time.sleep(0.1)
        assert address.startswith("tcp://127.0.0.1:")
        yield address


def _workers(address, tmp_path, env=None):
    return _started([*DASK, "worker", address, *LOOPBACK, "--nworkers", "2", "--nthreads", "1",
                     "--death-timeout", "60"], cwd=tmp_path, env=env)


def test_a_scheduler_and_workers_started_as_the_readme_starts_them(folder, tmp_path, scheduler):
    with _workers(scheduler, tmp_path):
        # The tasks wait on the scheduler until the workers join.
        done = _run_example(folder, tmp_path / "out", "--scheduler", scheduler, "--report",
                            tmp_path / "r.json")
    _check_conversion(done, folder, tmp_path, tmp_path / "out", tmp_path / "r.json")


def test_workers_whose_python_lacks_varnock_give_every_file_its_reason(folder, tmp_path,
                                                                       scheduler):
    # The workers a plain "dask worker" starts, outside the environment
    # varnock is installed in (here: without the build's PYTHONPATH).
    env = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    if subprocess.run([sys.executable, "-c", "import varnock"], env=env).returncode == 0:
        pytest.skip("varnock is installed for this Python: no worker lacks it")
    with _workers(scheduler, tmp_path, env=env):
        done = _run_example(folder, tmp_path / "out", "--scheduler", scheduler, "--report",
                            tmp_path / "r.json")
    assert done.returncode == 1, done.stderr
    reports = json.loads((tmp_path / "r.json").read_text())
    assert len(reports) == 8
    for report in reports:
        assert report["message"] == "ModuleNotFoundError", report
        assert "start the workers with the Python it is installed for (venv/bin/python -m dask " \
            "worker ...)" in report["text"]
    assert not (tmp_path / "out").exists() or list((tmp_path / "out").rglob("*")) == []


def test_gifs_and_an_exit_status_for_data_that_ends_inside_a_frame(folder, tmp_path):
    for bad in ("garbage.dlt", "sub/huge.dlt"):
        os.remove(folder / bad)
    done = _run_example(folder, tmp_path / "out", "--gif", "--workers", 2)
    assert done.returncode == 3, done.stderr
    varnock.animate(folder / "sub" / "c.dlt", tmp_path / "c.gif")
    assert (tmp_path / "out" / "sub" / "c.gif").read_bytes() == (tmp_path / "c.gif").read_bytes()
    assert len(list((tmp_path / "out").rglob("*.gif"))) == 6


def _loopback_cluster(workers):
    return distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                    host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                    worker_dashboard_address="127.0.0.1:0")


def _holder_of(pids, partial_prefix):
    """The process among `pids` that has a file starting so open (the writer of a partial file)."""
    for pid in pids:
        with contextlib.suppress(OSError):
            for fd in os.listdir(f"/proc/{pid}/fd"):
                with contextlib.suppress(OSError):
                    if os.readlink(f"/proc/{pid}/fd/{fd}").startswith(partial_prefix):
                        return pid
    return None


def _long_animation(path):
    """A delta file whose GIF takes a while: every picture changes two
    opposite corners, so that each GIF frame is the whole picture while the
    delta data stays small."""
    picture = np.zeros((1080, 1920), np.uint8)

    def corners():
        for n in range(3000):
            picture[0, 0], picture[-1, -1] = n % 256, n * 7 % 256
            yield picture

    varnock.encode(path, corners(), palette())


def test_a_worker_killed_half_way_fails_its_file_alone(folder, tmp_path):
    _long_animation(folder / "long.dlt")
    for bad in ("garbage.dlt", "sub/huge.dlt"):
        os.remove(folder / bad)
    out = tmp_path / "out"
    said = []
    # A task whose worker dies is not tried again, so that the loss shows;
    # each worker holds only the task it runs, as the tool's own cluster does.
    with dask.config.set({"distributed.scheduler.allowed-failures": 0,
                          "distributed.scheduler.worker-saturation": 1.0}), \
            _loopback_cluster(2) as cluster, distributed.Client(cluster) as client:
        result = {}
        converting = threading.Thread(target=lambda: result.update(reports=convert_folder.run(
            folder, out, gif=True, scheduler=cluster.scheduler_address, say=said.append)))
        converting.start()
        try:
            killed = None
            for _ in range(6000):
                pids = client.run(os.getpid)  # worker address -> its process
                killed = _holder_of(pids.values(), str(out / "long.gif.partial-"))
                if killed or not converting.is_alive():
                    break
                time.sleep(0.01)
            assert killed, "the long file's animation was never seen being written"
            os.kill(killed, signal.SIGKILL)
        finally:
            converting.join(timeout=240)
    assert not converting.is_alive()
    reports = {Path(r["file"]).relative_to(folder).as_posix(): r for r in result["reports"]}
    assert sorted(reports) == ["a.dlt", "b.DLT", "long.dlt", "sub/c.dlt", "sub/cut.dlt",
                               "sub/deeper/d.Dlt", "sub/e.dlt"]
    lost = reports.pop("long.dlt")
    assert lost["message"] == "KilledWorker" and lost["pictures"] == 0, lost
    assert lost["text"].startswith("the worker converting it was lost"), lost
    assert all(r["message"] is None for r in reports.values()), [r for r in reports.values() if r["message"]]
    assert len(list(out.rglob("*.gif"))) == 6 and not (out / "long.gif").exists()
    # The killed writer's partial file is swept, and the run says so.
    assert list(out.rglob("*.partial-*")) == []
    assert any(line.startswith("python3 -m varnock.convert_folder: removed 1 partial file")
               for line in said), said
    assert any("lost worker tcp://127.0.0.1:" in line for line in said), said


def test_a_cluster_with_no_worker_gives_up_after_the_timeout(folder, tmp_path):
    with _loopback_cluster(0) as cluster:
        started = time.monotonic()
        done = _run_example(folder, tmp_path / "out", "--scheduler", cluster.scheduler_address,
                            "--no-workers-timeout", 1, "--report", tmp_path / "r.json")
        assert time.monotonic() - started < 120
    assert done.returncode == 1, done.stderr
    assert ("the cluster has had no worker for 1 s; giving up the 8 files not converted"
            in done.stderr)
    reports = json.loads((tmp_path / "r.json").read_text())
    assert len(reports) == 8
    for report in reports:
        assert report["message"] == "NoWorkers", report
        assert report["text"] == "no worker in the cluster for 1 s: given up unconverted"
    assert "8 files, 8 failed, 0 pictures" in done.stderr


def test_options_the_tool_refuses(folder, tmp_path):
    for args, said in [((folder, tmp_path / "out", "--no-workers-timeout", 0),
                        "must be above 0, not 0"),
                       ((tmp_path / "none", tmp_path / "out"), "is no folder")]:
        refused = _run_example(*args)
        assert refused.returncode == 2 and said in refused.stderr, refused.stderr


def test_stale_partial_files_are_swept_and_those_being_written_kept(tmp_path):
    import fcntl

    target = tmp_path / "a [1].gif"
    stale, written, other = (tmp_path / f"a [1].gif.partial-{s}" for s in ("abc123", "def456", "x"))
    for path in (stale, written, other, tmp_path / "b.gif.partial-abc123"):
        path.write_bytes(b"part")
    with open(written, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        assert convert_folder.remove_stale_partials(target) == [stale]
    assert sorted(os.listdir(tmp_path)) == sorted(
        ["a [1].gif.partial-def456", "a [1].gif.partial-x", "b.gif.partial-abc123"])


def test_a_lost_scheduler_ends_the_run_with_every_file_reported(tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    _long_animation(folder / "long.dlt")
    address_file = tmp_path / "scheduler.json"
    with _started([*DASK, "scheduler", *LOOPBACK, "--port", "0", "--scheduler-file",
                   address_file], cwd=tmp_path) as scheduler:
        while not address_file.exists() or not address_file.read_text():
            assert scheduler.poll() is None, "the scheduler ended"
            time.sleep(0.1)
        address = json.loads(address_file.read_text())["address"]
        with _workers(address, tmp_path):
            # The client gives the scheduler 3 s to come back, not 30.
            tool = subprocess.Popen(
                [sys.executable, "-m", "varnock.convert_folder", folder, tmp_path / "out", "--gif",
                 "--scheduler", address, "--report", tmp_path / "r.json"],
                env=dict(os.environ, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="3"),
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            while not list(tmp_path.glob("out/long.gif.partial-*")) and tool.poll() is None:
                time.sleep(0.01)
            scheduler.kill()
            _, said = tool.communicate(timeout=120)
    assert tool.returncode == 1, said
    assert json.loads((tmp_path / "r.json").read_text()) == [
        dict(file=str(folder / "long.dlt"), pictures=0, complete=False, message="SchedulerLost",
             text="the scheduler was lost before the file was done")]
