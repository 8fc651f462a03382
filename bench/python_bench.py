#!/usr/bin/env python3
"""The Python module against what it stands on, interleaved, medians printed.

1. Reading every frame of the benchmark animations (a320x200, a640x480,
   a1920x1080, drawn by varnock-bench-animations): varnock.imread against
   the C++ API reading every frame into one array it allocates, and
   varnock.open frame by frame against the C++ API reading every frame
   into one reused Frame (small programs compiled here against the build's
   libraries). Each times opening the file, reading every picture and
   freeing the file again, inside a fresh process.
2. Frame.rgb() against Pillow's convert("RGB") of the same frame as a
   P-mode image with the file's palette, one frame of each animation, in
   one process, alternating.
3. Threads: 16 files of 640x480 (101 pictures each), then of 16x16 and of
   64x48 (2001 each), read by a pool of 1 and of 8 threads started before
   the clock, each thread taking the next file, alternating 1 and 8, each
   case in a fresh process; with
   imread, and frame by frame; and, for scale, the same Python work per
   picture without varnock (one small array and one object).
4. python/examples/convert_folder.py converting a folder of delta files on a
   LocalCluster of one worker process per core, against varnock-cli convert
   run over the same files with one process per core (xargs -P), all
   writing numbered BMPs into a new empty folder: the example's run() on a
   LocalCluster already running (its throughput), and the example started
   alone (its cluster's start and Python's included).

   /usr/bin/python3 bench/python_bench.py [--build build-bench] [--work DIR] [--rounds 5]
       [--files 60] [--frames 200] [--only reading,rgb,threads,folder]

The build must be a Release one with -DVARNOCK_BENCH=ON (bench/run.sh makes
build-bench/ so); the targets needed are built first. --rounds sets the
rounds of 1 and 4; 2 and 3 take more (--rgb-rounds 201, --thread-rounds 21),
being short.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
ANIMATIONS = ["a320x200", "a640x480", "a1920x1080"]

READER = r"""
#include <sys/mman.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include "varnock/delta_file.h"
// Opens the file and reads every picture, then frees them, as the Python
// readers' with block closes its file: the seconds it took. "frames" reads
// each into one reused Frame (varnock.open frame by frame); "bulk" counts
// them, allocates one array for all and copies each in (varnock.imread).
int main(int, char** argv) {
  const bool bulk = std::string(argv[2]) == "bulk";
  const auto start = std::chrono::steady_clock::now();
  varnock::lib::Error error;
  auto file = varnock::lib::DeltaFile::open(argv[1], error);
  if (!file) return 1;
  const std::int64_t pictures = file->pictures();
  if (bulk) {
    const std::size_t width = file->info().width, height = file->info().height;
    // Allocated as NumPy allocates an array: malloc, and from 4 MiB huge
    // pages asked for, which spares most of the page faults of first use.
    const std::size_t bytes = pictures * width * height;
    std::unique_ptr<std::uint8_t[], void (*)(std::uint8_t*)> all(
        static_cast<std::uint8_t*>(std::malloc(bytes)), [](std::uint8_t* p) { std::free(p); });
    if (!all) return 1;
    if (bytes >= (std::size_t{1} << 22)) {
      const auto page = (reinterpret_cast<std::uintptr_t>(all.get()) + 4095) & ~std::uintptr_t{4095};
      madvise(reinterpret_cast<void*>(page), bytes - (page - reinterpret_cast<std::uintptr_t>(all.get())),
              MADV_HUGEPAGE);
    }
    varnock::lib::FrameView view;
    for (std::int64_t n = 0; n < pictures; ++n) {
      if (!file->view(n, view, error)) return 1;
      std::uint8_t* picture = all.get() + n * width * height;
      for (std::int32_t y = 0; y < view.height; ++y)
        std::memcpy(picture + y * width, view.row(y), width);
    }
    if (all[bytes - 1] == 1 && all[0] == 2) std::puts("");  // kept
  } else {
    varnock::lib::Frame frame;
    for (std::int64_t n = 0; n < pictures; ++n)
      if (!file->read(n, frame, error)) return 1;
  }
  file.reset();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.6f %lld\n", took.count(), static_cast<long long>(pictures));
}
"""

PYTHON_READER = r"""
import sys, time
import varnock
start = time.perf_counter()
if sys.argv[2] == "bulk":
    pictures = varnock.imread(sys.argv[1])
    count = len(pictures)
    del pictures
else:
    with varnock.open(sys.argv[1]) as f:
        for frame in f:
            frame.indexes
        count = len(f)
        del frame  # freed, as the C++ reader frees its Frame
print(f"{time.perf_counter() - start:.6f} {count}")
"""

RGB = r"""
import statistics, sys, time
import numpy as np
from PIL import Image
import varnock
rounds = int(sys.argv[1])
for path in sys.argv[2:]:
    with varnock.open(path) as f:
        frame = f[len(f) // 2]
    image = Image.frombuffer("P", frame.indexes.shape[::-1], frame.indexes.tobytes(), "raw",
                             "P", 0, 1)
    image.putpalette(frame.palette.tobytes())
    if not np.array_equal(np.asarray(image.convert("RGB")), frame.rgb()):
        sys.exit(f"{path}: rgb() and Pillow's convert('RGB') differ")
    ours, pillows = [], []
    for _ in range(rounds):
        start = time.perf_counter()
        frame.rgb()
        ours.append(time.perf_counter() - start)
        start = time.perf_counter()
        image.convert("RGB")
        pillows.append(time.perf_counter() - start)
    print(f"{path}\t{statistics.median(ours):.9f}\t{statistics.median(pillows):.9f}")
"""

THREADS = r"""
import statistics, sys, threading, time
from pathlib import Path
import numpy as np
import varnock


def make_files(folder, width, height, pictures, files=16):
    # Each picture after the first rewrites a quarter of it with noise.
    folder.mkdir(parents=True, exist_ok=True)
    paths = []
    for n in range(files):
        path = folder / f"{width}x{height}-{n:02d}.dlt"
        paths.append(str(path))
        if path.exists():
            continue
        rng = np.random.default_rng(n)

        def drawn():
            picture = rng.integers(0, 256, (height, width), dtype=np.uint8)
            bw, bh = max(1, width // 4), max(1, height // 4)
            for k in range(pictures):
                y, x = (k * 7) % (height - bh + 1), (k * 13) % (width - bw + 1)
                if k:
                    picture[y:y + bh, x:x + bw] = rng.integers(0, 256, (bh, bw), np.uint8)
                yield picture

        varnock.encode(path, drawn(), np.arange(768).reshape(256, 3) % 256)
    return paths


def by_imread(path):
    varnock.imread(path)


def frame_by_frame(path):
    with varnock.open(path) as f:
        for frame in f:
            frame.indexes


class Picture:
    __slots__ = ("number", "indexes", "changed", "palette")

    def __init__(self, number, indexes, changed, palette):
        self.number, self.indexes, self.changed = number, indexes, changed
        self.palette = palette


def without_varnock(count):
    # The Python work reading frame by frame does per picture, no decoding:
    # one small array, a tuple and one object.
    def read(path):
        for number in range(count):
            Picture(number, np.empty((16, 16), np.uint8), (0, 0, 16, 16), None).indexes
    return read


class Pool:
    # `size` threads started once, before any clock; each run hands them
    # the files, each thread taking the next until none is left.
    def __init__(self, size):
        self.go = [threading.Semaphore(0) for _ in range(size)]
        self.done = threading.Semaphore(0)
        for n in range(size):
            threading.Thread(target=self._work, args=(n,), daemon=True).start()

    def _work(self, n):
        while True:
            self.go[n].acquire()
            read, paths, lock = self.job
            while True:
                with lock:
                    if not paths:
                        break
                    path = paths.pop()
                read(path)
            self.done.release()

    def run(self, read, paths):
        self.job = (read, list(paths), threading.Lock())
        start = time.perf_counter()
        for go in self.go:
            go.release()
        for _ in self.go:
            self.done.acquire()
        return time.perf_counter() - start


work, rounds, case = Path(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
cases = [((640, 480, 101), "imread", by_imread),
         ((640, 480, 101), "frame by frame", frame_by_frame),
         ((16, 16, 2001), "frame by frame", frame_by_frame),
         ((64, 48, 2001), "frame by frame", frame_by_frame),
         ((16, 16, 2001), "the same Python work without varnock", without_varnock(2001))]
one, eight = Pool(1), Pool(8)
for (width, height, pictures), way, read in cases[case:case + 1]:
    paths = make_files(work / "threads", width, height, pictures)
    one.run(read, paths)  # the files in the page cache, the pools' threads warm
    eight.run(read, paths)
    times = {1: [], 8: []}
    for _ in range(rounds):
        times[1].append(one.run(read, paths))
        times[8].append(eight.run(read, paths))
    print(f"{width}x{height}\t{pictures}\t{way}\t{statistics.median(times[1]):.6f}\t"
          f"{statistics.median(times[8]):.6f}")
"""


def build(build_dir: Path) -> Path:
    subprocess.run(["cmake", "--build", str(build_dir), "--target", "varnock-bench-animations",
                    "varnock-cli", "_varnock", "varnock_lib"], check=True,
                   stdout=subprocess.DEVNULL)
    reader = build_dir / "python-bench-reader"
    source = build_dir / "python-bench-reader.cpp"
    source.write_text(READER)
    libraries = [build_dir / name for name in
                 ("libvarnock_lib.a", "libvarnock_format.a", "libvarnock_io.a")]
    subprocess.run(["g++", "-std=c++20", "-O2", "-I", str(ROOT / "include"), "-I",
                    str(build_dir / "include"), str(source),
                    *map(str, libraries), "-o", str(reader), "-lpthread"], check=True)
    return reader


def timed_output(command, env=None) -> float:
    done = subprocess.run(command, check=True, capture_output=True, text=True, env=env)
    return float(done.stdout.split()[0])


def wall(command, env=None) -> float:
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=env)
    return time.perf_counter() - start


def python_env(build_dir: Path):
    env = dict(os.environ)
    env["PYTHONPATH"] = str(build_dir / "python")
    return env


def animations(build_dir: Path, work: Path):
    for name in ANIMATIONS:
        if not (work / f"{name}.dlt").exists():
            subprocess.run([str(build_dir / "bench" / "varnock-bench-animations"), str(work)],
                           check=True, stdout=subprocess.DEVNULL)
            break
    return [work / f"{name}.dlt" for name in ANIMATIONS]


def bench_reading(build_dir: Path, work: Path, reader: Path, rounds: int):
    env = python_env(build_dir)
    rows = []
    for path in animations(build_dir, work):
        times = {(way, side): [] for way in ("bulk", "frames") for side in ("cpp", "python")}
        for _ in range(rounds):
            for way in ("bulk", "frames"):
                times[way, "cpp"].append(timed_output([str(reader), str(path), way]))
                times[way, "python"].append(
                    timed_output([sys.executable, "-c", PYTHON_READER, str(path), way], env))
        pictures = subprocess.run([str(reader), str(path), "frames"], capture_output=True,
                                  text=True, check=True).stdout.split()[1]
        median = {key: statistics.median(values) for key, values in times.items()}
        rows.append((path.stem, pictures, median))
    print("| animation | pictures | C++ API, into one array | varnock.imread | ÷ "
          "| C++ API, one Frame reused | varnock.open, frame by frame | ÷ |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for name, pictures, m in rows:
        print(f"| {name} | {pictures} | {m['bulk', 'cpp'] * 1000:.1f} ms "
              f"| {m['bulk', 'python'] * 1000:.1f} ms "
              f"| {m['bulk', 'python'] / m['bulk', 'cpp']:.2f} "
              f"| {m['frames', 'cpp'] * 1000:.1f} ms | {m['frames', 'python'] * 1000:.1f} ms "
              f"| {m['frames', 'python'] / m['frames', 'cpp']:.2f} |")


def bench_rgb(build_dir: Path, work: Path, rounds: int):
    done = subprocess.run([sys.executable, "-c", RGB, str(rounds),
                           *map(str, animations(build_dir, work))],
                          check=True, capture_output=True, text=True, env=python_env(build_dir))
    print("\n| one frame of | Frame.rgb() | Pillow: convert(\"RGB\") of it in P mode | ÷ |")
    print("|---|---:|---:|---:|")
    for line in done.stdout.splitlines():
        path, ours, pillows = line.split("\t")
        print(f"| {Path(path).stem} | {float(ours) * 1e6:.0f} µs | {float(pillows) * 1e6:.0f} µs "
              f"| {float(ours) / float(pillows):.2f} |")


def bench_threads(build_dir: Path, work: Path, rounds: int):
    # Each case in a fresh process: what one case leaves in the allocator
    # changes the next one's times.
    lines = []
    for case in range(5):
        lines += subprocess.run([sys.executable, "-c", THREADS, str(work), str(rounds), str(case)],
                                check=True, capture_output=True, text=True,
                                env=python_env(build_dir)).stdout.splitlines()
    print("\n| 16 files of | pictures each | read | 1 thread | 8 threads | 1 thread ÷ 8 |")
    print("|---|---:|---|---:|---:|---:|")
    for line in lines:
        size, pictures, way, one, eight = line.split("\t")
        print(f"| {size} | {pictures} | {way} | {float(one) * 1000:.1f} ms "
              f"| {float(eight) * 1000:.1f} ms | {float(one) / float(eight):.2f} |")


def make_folder(folder: Path, files: int, frames: int, build_dir: Path):
    """`files` animations of 320x200 with `frames` frames, each one different."""
    script = r"""
import sys
from pathlib import Path
import numpy as np
import varnock
folder, files, frames = Path(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
for n in range(files):
    rng = np.random.default_rng(n)
    def pictures():
        frame = rng.integers(0, 256, (200, 320), dtype=np.uint8)
        for k in range(frames):
            y, x = (k * 7) % 180, (k * 13) % 280
            frame[y:y + 20, x:x + 40] = rng.integers(0, 256, (20, 40), dtype=np.uint8)
            yield frame
    sub = folder / f"group{n % 4}"
    sub.mkdir(parents=True, exist_ok=True)
    varnock.encode(sub / f"anim{n:03d}.dlt", pictures(), np.arange(768).reshape(256, 3) % 256)
"""
    subprocess.run([sys.executable, "-c", script, str(folder), str(files), str(frames)],
                   check=True, env=python_env(build_dir))


def bench_folder(build_dir: Path, work: Path, rounds: int, files: int, frames: int):
    folder = work / "folder"
    if not folder.exists():
        make_folder(folder, files, frames, build_dir)
    sources = sorted(str(p) for p in folder.rglob("*.dlt"))
    cores = os.cpu_count() or 1
    cli = str(build_dir / "cli" / "varnock-cli")
    example_path = ROOT / "python" / "examples" / "convert_folder.py"
    env = python_env(build_dir)
    sys.path[:0] = [str(build_dir / "python"), str(example_path.parent)]
    import convert_folder
    from dask.distributed import LocalCluster

    # Each file into a folder of its own, as the example does.
    xargs_script = ('out=$1; shift; for f; do d="$out/$(basename "$(dirname "$f")")/'
                    '$(basename "$f" .dlt)"; mkdir -p "$d"; '
                    f'{cli} convert "$f" -o "$d/" -q -j 1 || exit 1; done')

    def fresh(kind):
        out = work / f"out-{kind}"
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()
        subprocess.run(["sync"], check=True)
        return out

    def timed(function):
        start = time.perf_counter()
        function()
        return time.perf_counter() - start

    def by_cli(out):
        subprocess.run(["sh", "-c", f'printf "%s\\0" "$@" | xargs -0 -n 1 -P {cores} '
                        f"sh -c '{xargs_script}' sh {out}", "sh", *sources], check=True,
                       stderr=subprocess.DEVNULL)

    def whole_example(out):
        subprocess.run([sys.executable, str(example_path), str(folder), str(out), "--workers",
                        str(cores)], check=True, env=env, stderr=subprocess.DEVNULL)

    # The throughput once a cluster runs: its workers warmed by one untimed
    # run, the example's run() called here, so Python's start and imports are out.
    cluster = LocalCluster(n_workers=cores, threads_per_worker=1, processes=True,
                           host="127.0.0.1", dashboard_address="127.0.0.1:0",
                           worker_dashboard_address="127.0.0.1:0")
    on_cluster = lambda out: convert_folder.run(folder, out, scheduler=cluster.scheduler_address)
    with open(os.devnull, "w") as quiet:
        saved, sys.stderr = sys.stderr, quiet
        try:
            on_cluster(fresh("warm-up"))
        finally:
            sys.stderr = saved
    kinds = {"cli": by_cli, "running": on_cluster, "whole": whole_example}
    times = {kind: [] for kind in kinds}
    try:
        for _ in range(rounds):
            for kind, function in kinds.items():
                out = fresh(kind)
                with open(os.devnull, "w") as quiet:
                    saved, sys.stderr = sys.stderr, quiet
                    try:
                        times[kind].append(timed(lambda: function(out)))
                    finally:
                        sys.stderr = saved
                count = sum(1 for _ in out.rglob("*.PIC"))
                if count != files * frames:
                    sys.exit(f"{kind} wrote {count} pictures, not {files * frames}")
    finally:
        cluster.close()
    median = {kind: statistics.median(values) for kind, values in times.items()}
    pictures = files * frames
    print(f"\n{files} files, {pictures} pictures of 320x200, {cores} processes\n")
    print("| program | median | pictures/s | ÷ varnock-cli |")
    print("|---|---:|---:|---:|")
    names = {"cli": f"varnock-cli convert -j 1, one process per core (xargs -P {cores})",
             "running": f"convert_folder.run() on a running LocalCluster of {cores} processes",
             "whole": "convert_folder.py started alone (its own LocalCluster, Python's start)"}
    for kind, name in names.items():
        print(f"| {name} | {median[kind]:.2f} s | {pictures / median[kind]:.0f} | "
              f"{median[kind] / median['cli']:.2f} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    parser.add_argument("--build", type=Path, default=ROOT / "build-bench")
    parser.add_argument("--work", type=Path)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--rgb-rounds", type=int, default=201)
    parser.add_argument("--thread-rounds", type=int, default=21)
    parser.add_argument("--files", type=int, default=60)
    parser.add_argument("--frames", type=int, default=200)
    parser.add_argument("--only", default="reading,rgb,threads,folder",
                        help="which parts, comma-separated")
    args = parser.parse_args()
    parts = set(args.only.split(","))
    unknown = parts - {"reading", "rgb", "threads", "folder"}
    if unknown:
        parser.error(f"no such part: {', '.join(sorted(unknown))}")
    build_dir = args.build.resolve()
    work = args.work or Path(tempfile.mkdtemp(prefix="varnock-python-bench-"))
    work.mkdir(parents=True, exist_ok=True)
    reader = build(build_dir)
    print(f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}\n")
    if "reading" in parts:
        bench_reading(build_dir, work, reader, args.rounds)
    if "rgb" in parts:
        bench_rgb(build_dir, work, args.rgb_rounds)
    if "threads" in parts:
        bench_threads(build_dir, work, args.thread_rounds)
    if "folder" in parts:
        bench_folder(build_dir, work, args.rounds, args.files, args.frames)
    print(f"\nload average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":  # the cluster's worker processes import this file too
    main()
