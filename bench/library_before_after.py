#!/usr/bin/env python3
"""The library's reading of every picture, before a change and after it, in
one interleaved run: two builds' varnock-bench-api run in turn, A B A B,
each round giving one time per way and file; the medians of the rounds and
the ratios after / before, as a Markdown table.

  bench/library_before_after.py --before DIR --after DIR [--rounds N] FILE.dlt...

DIR is a build folder holding bench/varnock-bench-api (bench/compare.sh
makes both: build-bench-COMMIT/build and build-bench)."""

import argparse
import re
import statistics
import subprocess
import sys

WAYS = ["run", "convert", "view", "read"]


def one_round(build, files):
    """{file: {way: seconds}} from one round of one build."""
    out = subprocess.run([f"{build}/bench/varnock-bench-api", "--rounds", "1", *files],
                         check=True, capture_output=True, text=True).stdout
    times = {}
    for line in out.splitlines():
        cells = [c.strip() for c in line.strip("|").split("|")]
        if len(cells) < 6 or not cells[0].endswith(".dlt"):
            continue
        values = [float(re.sub(r" ms$", "", c)) for c in cells[2:6]]
        times[cells[0]] = dict(zip(WAYS, values))
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", required=True)
    parser.add_argument("--after", required=True)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    samples = {"before": [], "after": []}
    for _ in range(args.rounds):
        for name, build in (("before", args.before), ("after", args.after)):
            samples[name].append(one_round(build, args.files))
    print("| file | way | before | after | after ÷ before |")
    print("|---|---|---:|---:|---:|")
    for path in args.files:
        name = path.rsplit("/", 1)[-1]
        for way in ("view", "read"):
            before = statistics.median(r[name][way] for r in samples["before"])
            after = statistics.median(r[name][way] for r in samples["after"])
            print(f"| {name} | library, {way} | {before:.1f} ms | {after:.1f} ms | {after / before:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
