"""Threads decode files at once; a long animation is read in flat memory."""

import functools
import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import varnock
from support import animation


def test_two_threads_decoding_two_files_at_once_give_the_right_frames(make_delta):
    expected = [animation(61, 37, 80, seed=s) for s in (1, 2)]
    paths = [make_delta(frames, name=f"{n}.dlt", element_bytes=n + 1)
             for n, frames in enumerate(expected)]
    start = threading.Barrier(2)
    wrong = []

    def read(n):
        start.wait()
        for _ in range(3):
            with varnock.open(paths[n]) as f:
                for frame in f:
                    if not np.array_equal(frame.indexes, expected[n][frame.number]):
                        wrong.append((n, frame.number))
                # Stepping back while the other thread reads forward.
                if not np.array_equal(f[5].indexes, expected[n][5]):
                    wrong.append((n, 5))

    threads = [threading.Thread(target=read, args=(n,)) for n in (0, 1)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert wrong == []


def _long_animation(path, width=1920, height=1080, count=40):
    """Each frame rewrites a quarter of the picture: reading the last one
    from a fresh open decodes them all in one call."""
    rng = np.random.default_rng(6)
    frame = rng.integers(0, 256, (height, width), dtype=np.uint8)

    def pictures():
        for n in range(count):
            top = (n * height // 8) % (height - height // 4)
            frame[top:top + height // 4] = rng.integers(0, 256, (height // 4, width), np.uint8)
            yield frame

    varnock.encode(path, pictures(), np.zeros((256, 3), np.uint8), element_bytes=4)
    return path


# Each prepares the call to watch (opening is not watched): reading the last
# picture decodes every frame before it; converting decodes and writes four.
CALLS = {
    "reading": lambda path, out: functools.partial(varnock.open(path).read, -1),
    "converting": lambda path, out: functools.partial(varnock.convert, path, out / "p", jobs=1,
                                                      last=3),
}


@pytest.mark.parametrize("call", CALLS, ids=list(CALLS))
def test_a_call_lets_other_threads_run_while_it_decodes(tmp_path, call):
    # With the interpreter's switching made as rare as it goes, another
    # thread runs only while a call has let go of the GIL: its counter
    # moves during the call only if the call decodes without it.
    path = _long_animation(tmp_path / "long.dlt")
    ticks = [0]
    started, stop = threading.Event(), threading.Event()

    def tick():
        started.set()
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0.0002)  # gives the GIL back for the call's return

    interval = sys.getswitchinterval()
    thread = threading.Thread(target=tick)
    moved = []
    sys.setswitchinterval(1000)
    try:
        thread.start()
        started.wait()
        for _ in range(5):  # a loaded machine may not run the thread at once
            made = CALLS[call](path, tmp_path)
            before = ticks[0]
            made()
            moved.append(ticks[0] - before)
            if moved[-1]:
                break
    finally:
        stop.set()
        sys.setswitchinterval(interval)
        thread.join()
    assert moved[-1] > 0, moved


def test_two_threads_reading_one_file_take_turns(make_delta):
    frames = animation(40, 30, 60, seed=4)
    f = varnock.open(make_delta(frames))
    wrong = []

    def read(order):
        for n in order:
            if not np.array_equal(f[n].indexes, frames[n]):
                wrong.append(n)

    threads = [threading.Thread(target=read, args=(order,))
               for order in (range(60), range(59, -1, -1))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert wrong == []


def _resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_reading_a_long_full_hd_animation_does_not_grow_memory(tmp_path):
    width, height, count = 1920, 1080, 300
    rng = np.random.default_rng(0)

    def pictures():
        frame = rng.integers(0, 256, (height, width), dtype=np.uint8)
        for n in range(count):
            frame[(n * 7) % height, :] = n % 256  # a line changes in every frame
            yield frame

    path = tmp_path / "long.dlt"
    varnock.encode(path, pictures(), np.zeros((256, 3), np.uint8), element_bytes=4)
    with varnock.open(path) as f:
        assert len(f) == count
        frames = iter(f)
        for _ in range(20):
            next(frames)
        before = _resident_bytes()
        last = None
        for frame in frames:
            assert frame.indexes[(frame.number * 7) % height, 0] == frame.number % 256
            last = frame
        grown = _resident_bytes() - before
    assert last.number == count - 1
    # Keeping every frame would take 600 MB; the reader keeps at most 64 MiB
    # of pictures for stepping back.
    assert grown < 100 << 20, grown


EXIT_WHILE_READING = r"""
import sys, threading, time
import numpy as np
import varnock
path, out, daemon = sys.argv[1], sys.argv[2], sys.argv[3] == "daemon"
started = threading.Barrier(5)
def reading(rounds):
    started.wait()
    for _ in range(rounds):
        with varnock.open(path) as f:
            for frame in f:
                frame.rgb()
            f.asarray()
def converting(rounds):
    started.wait()
    for n in range(rounds):
        varnock.convert(path, f"{out}/p{n}-", "%d.bmp", jobs=2)
rounds = 10**6 if daemon else 3
for target in (reading, reading, reading, converting):
    threading.Thread(target=target, args=(rounds,), daemon=daemon).start()
started.wait()
time.sleep(0.2)
"""


@pytest.mark.parametrize("kind", ["daemon", "plain"])
def test_the_interpreter_exits_cleanly_with_reader_threads_alive(tmp_path, kind):
    frames = [np.full((120, 160), n, np.uint8) for n in range(40)]
    path = tmp_path / "a.dlt"
    varnock.encode(path, frames, np.zeros((256, 3), np.uint8))
    (tmp_path / "out").mkdir()
    for _ in range(3):
        done = subprocess.run([sys.executable, "-c", EXIT_WHILE_READING, str(path),
                               str(tmp_path / "out"), kind], capture_output=True, text=True,
                              timeout=120)
        # A daemon thread already waiting for the GIL when the interpreter
        # ends is ended by CPython with pthread_exit, whose forced unwind
        # through pybind11's handler the sanitizers report although nothing
        # is lost; there, the exit status alone is asked.
        if kind == "daemon" and os.environ.get("VARNOCK_SANITIZED"):
            assert done.returncode == 0, done.stderr
            assert "terminate called" not in done.stderr, done.stderr
        else:
            assert (done.returncode, done.stderr) == (0, "")
