"""Threads decode files at once; a long animation is read in flat memory."""

import os
import threading

import numpy as np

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
