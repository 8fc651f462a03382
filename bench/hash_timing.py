#!/usr/bin/env python3
"""Times the batch report's hashing alone (`varnock-bench-hash`, sha256File
on every file as batch calls it for each input) against `sha256sum` on the
same files, optionally against another build's varnock-bench-hash too;
interleaved (each round in a shuffled order), every program run as a
process over the whole list, the files in the page cache. Checks first
that every program prints sha256sum's very lines. Prints medians and MB/s
(10^6 bytes a second, of the files' bytes).

  hash_timing.py --build BUILD [--before BUILD] [--rounds 9] FOLDER...
"""
import argparse
import os
import random
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import run  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--before", help="a build of the commit before, timed in the same rounds")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args()
    programs = {"after": [os.path.join(args.build, "bench", "varnock-bench-hash")]}
    if args.before:
        programs["before"] = [os.path.join(args.before, "bench", "varnock-bench-hash")]
    programs["sha256sum"] = ["sha256sum"]
    env = dict(os.environ)
    print("| files | bytes | program | median | MB/s |")
    print("|---|---:|---|---:|---:|")
    for folder in args.folders:
        files = sorted(os.path.join(root, name) for root, _, names in os.walk(folder)
                       for name in names if name.lower().endswith(".dlt"))
        size = sum(os.path.getsize(f) for f in files)
        expected = subprocess.run(["sha256sum"] + files, check=True, capture_output=True,
                                  text=True).stdout
        for key, command in programs.items():
            got = subprocess.run(command + files, check=True, capture_output=True, text=True)
            if got.stdout != expected:
                sys.exit("%s does not print sha256sum's digests for %s" % (key, folder))
        times = {key: [] for key in programs}
        order = random.Random(1)
        for _ in range(args.rounds):
            keys = list(programs)
            order.shuffle(keys)
            for key in keys:
                times[key].append(run(programs[key] + files, env)[0])
        for key in programs:
            median = statistics.median(times[key])
            print("| %s (%d) | %d | %s | %.3f s | %.0f |" % (folder, len(files), size, key, median,
                                                            size / median / 1e6))


if __name__ == "__main__":
    main()
