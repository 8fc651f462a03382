#!/usr/bin/env python3
"""The Python module against what it stands on, interleaved, medians printed.

1. Reading every frame of the benchmark animations (a320x200, a640x480,
   a1920x1080, drawn by varnock-bench-animations) into NumPy arrays with
   varnock.open, against the C++ API reading every frame into one reused
   Frame (a small program compiled here against the build's libraries).
   Both time opening the file, reading every picture and freeing the file
   again (the with block closes it), inside the process.
2. python/examples/convert_folder.py converting a folder of delta files on a
   LocalCluster of one worker process per core, against varnock-cli convert
   run over the same files with one process per core (xargs -P), all
   writing numbered BMPs into a new empty folder: the example's run() on a
   LocalCluster already running (its throughput), and the example started
   alone (its cluster's start and Python's included).

   /usr/bin/python3 bench/python_bench.py [--build build-bench] [--work DIR] [--rounds 5]
       [--files 60] [--frames 200]

The build must be a Release one with -DVARNOCK_BENCH=ON (bench/run.sh makes
build-bench/ so); the targets needed are built first.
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
#include <chrono>
#include <cstdio>
#include "varnock/delta_file.h"
// Opens the file, reads every picture into one Frame and frees them, as the
// Python reader's with block closes its file: the seconds it took.
int main(int, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  varnock::lib::Error error;
  auto file = varnock::lib::DeltaFile::open(argv[1], error);
  if (!file) return 1;
  const std::int64_t pictures = file->pictures();
  {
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
with varnock.open(sys.argv[1]) as f:
    for frame in f:
        frame.indexes
    count = len(f)
    del frame  # freed, as the C++ reader frees its Frame
print(f"{time.perf_counter() - start:.6f} {count}")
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
    subprocess.run(["g++", "-std=c++20", "-O2", "-I", str(ROOT / "include"), str(source),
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


def bench_reading(build_dir: Path, work: Path, reader: Path, rounds: int):
    for name in ANIMATIONS:
        if not (work / f"{name}.dlt").exists():
            subprocess.run([str(build_dir / "bench" / "varnock-bench-animations"), str(work)],
                           check=True, stdout=subprocess.DEVNULL)
            break
    env = python_env(build_dir)
    rows = []
    for name in ANIMATIONS:
        path = str(work / f"{name}.dlt")
        cpp, python = [], []
        for _ in range(rounds):
            cpp.append(timed_output([str(reader), path]))
            python.append(timed_output([sys.executable, "-c", PYTHON_READER, path], env))
        pictures = subprocess.run([str(reader), path], capture_output=True, text=True,
                                  check=True).stdout.split()[1]
        rows.append((name, pictures, statistics.median(cpp), statistics.median(python)))
    print("| animation | pictures | C++ API | varnock.open, every frame | Python ÷ C++ |")
    print("|---|---:|---:|---:|---:|")
    for name, pictures, cpp, python in rows:
        print(f"| {name} | {pictures} | {cpp * 1000:.1f} ms | {python * 1000:.1f} ms "
              f"| {python / cpp:.2f} |")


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
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build-bench")
    parser.add_argument("--work", type=Path)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--files", type=int, default=60)
    parser.add_argument("--frames", type=int, default=200)
    args = parser.parse_args()
    build_dir = args.build.resolve()
    work = args.work or Path(tempfile.mkdtemp(prefix="varnock-python-bench-"))
    work.mkdir(parents=True, exist_ok=True)
    reader = build(build_dir)
    bench_reading(build_dir, work, reader, args.rounds)
    bench_folder(build_dir, work, args.rounds, args.files, args.frames)


if __name__ == "__main__":  # the cluster's worker processes import this file too
    main()
