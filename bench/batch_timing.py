#!/usr/bin/env python3
"""Times `varnock-cli batch` on a collection against the floor (the same
pictures written again with nothing else done, by as many threads) and
against a shell loop of `varnock-cli convert`, one file after the other;
interleaved, each run into a new empty folder after `sync`. Prints the
medians and batch's peak memory.

  batch_timing.py --build BUILD --collection DIR --out OUT [--rounds 3] [--jobs N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import fresh_dir, run  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--collection", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    args = parser.parse_args()
    cli = os.path.join(args.build, "cli", "varnock-cli")
    floor = os.path.join(args.build, "bench", "varnock-bench-tree-floor")
    files = sorted(os.path.join(root, name) for root, _, names in os.walk(args.collection)
                   for name in names if name.lower().endswith(".dlt"))
    os.makedirs(args.out, exist_ok=True)
    reference = os.path.join(args.out, "reference")
    shutil.rmtree(reference, ignore_errors=True)
    run([cli, "batch", args.collection, "-o", reference, "-r", "-q"], dict(os.environ))
    pictures = sum(len(names) for _, _, names in os.walk(reference))

    loop = os.path.join(args.out, "loop.sh")
    with open(loop, "w") as script:
        script.write('out=$1; shift\nfor f in "$@"; do d="$out/${f#%s/}"; d="${d%%.dlt}"\n'
                     '  mkdir -p "$d" && %s convert "$f" -o "$d/" -q --jobs 1 || exit 1\ndone\n'
                     % (args.collection, cli))
    times = {"batch": [], "floor": [], "loop": []}
    memory = []
    previous = None
    for _ in range(args.rounds):
        folder = fresh_dir(args.out, "run", previous)
        seconds, peak = run([cli, "batch", args.collection, "-o", folder, "-r", "-q",
                             "-j", str(args.jobs)], dict(os.environ))
        times["batch"].append(seconds)
        memory.append(peak)
        previous = folder
        folder = fresh_dir(args.out, "run", previous)
        result = subprocess.run([floor, str(args.jobs), reference, folder], check=True,
                                capture_output=True, text=True)
        times["floor"].append(float(result.stdout))
        previous = folder
        folder = fresh_dir(args.out, "run", previous)
        seconds, _ = run(["sh", loop, folder] + files, dict(os.environ))
        times["loop"].append(seconds)
        previous = folder
    shutil.rmtree(previous, ignore_errors=True)
    batch, floor_s, loop_s = (statistics.median(times[k]) for k in ("batch", "floor", "loop"))
    print("| %d files, %d pictures, -j %d | median | vs the floor |" % (len(files), pictures,
                                                                      args.jobs))
    print("|---|---|---|")
    print("| parallel floor | %.3f s | 1.00 |" % floor_s)
    print("| varnock-cli batch | %.3f s | %.2f |" % (batch, batch / floor_s))
    print("| shell loop of convert | %.3f s | %.2f |" % (loop_s, loop_s / floor_s))
    print("batch is %.1fx faster than the loop; peak memory %.1f MiB" %
          (loop_s / batch, max(memory) / 1024))


if __name__ == "__main__":
    main()
