#!/usr/bin/env python3
"""Times `varnock-cli batch` on a collection, without and with --report,
against the floor (the same pictures written again with nothing else done,
by as many threads, a delta file's folder at a time) and against a shell
loop of `varnock-cli convert`, one file after the other; interleaved (each
round in a shuffled order), each run into a new empty folder after `sync`.
Prints the medians, and batch's peak memory (from one more run under
/usr/bin/time: a child of Python would count Python's pages from before its
exec) beside the bound the manual states: the program's own (a batch of no
files) + jobs x (the largest delta file + its picture + 1 MiB). With
--before, another build's batch, without and with --report, and its loop
are timed in the same rounds (the commit before a change against it); --no-loop leaves
the loop out, whose thousands of files removed after it are most of the
noise in the small files' rounds.

  batch_timing.py --build BUILD --collection DIR --out OUT [--rounds 3] [--jobs N]
                  [--before BUILD] [--no-loop]
"""
import argparse
import os
import random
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
    parser.add_argument("--before", help="another build, its batch timed in the same rounds")
    parser.add_argument("--no-loop", action="store_true", help="time no loop of convert")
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
        script.write('out=$1; cli=$2; shift 2\nfor f in "$@"; do d="$out/${f#%s/}"; d="${d%%.dlt}"\n'
                     '  mkdir -p "$d" && "$cli" convert "$f" -o "$d/" -q --jobs 1 || exit 1\ndone\n'
                     % args.collection)
    env = dict(os.environ)

    def batch_run(folder, *more, program=cli):
        return run([program, "batch", args.collection, "-o", folder, "-r", "-q",
                    "-j", str(args.jobs)] + list(more), env)[0]

    def floor_run(folder):
        result = subprocess.run([floor, str(args.jobs), reference, folder], check=True,
                                capture_output=True, text=True)
        return float(result.stdout)

    timed = {
        "batch": batch_run,
        # With a report, each input is read once more for its SHA-256.
        "report": lambda folder: batch_run(folder, "--report",
                                           os.path.join(folder, "report.jsonl")),
        "floor": floor_run,
        "loop": lambda folder: run(["sh", loop, folder, cli] + files, env)[0],
    }
    if args.no_loop:
        del timed["loop"]
    if args.before:
        before = os.path.join(args.before, "cli", "varnock-cli")
        timed["batch before"] = lambda folder: batch_run(folder, program=before)
        timed["report before"] = lambda folder: batch_run(
            folder, "--report", os.path.join(folder, "report.jsonl"), program=before)
        if not args.no_loop:
            timed["loop before"] = lambda folder: run(["sh", loop, folder, before] + files,
                                                      env)[0]
    times = {key: [] for key in timed}
    previous = None
    order = random.Random(1)
    for _ in range(args.rounds):
        # In an order of its own each round: what follows the removal of the
        # loop's thousands of files pays for some of that work, and turning
        # the order round would leave the same command after the loop.
        keys = list(timed)
        order.shuffle(keys)
        for key in keys:
            folder = fresh_dir(args.out, "run", previous)
            times[key].append(timed[key](folder))
            previous = folder
    peak = peak_kib([cli, "batch", args.collection, "-o", fresh_dir(args.out, "run", previous),
                     "-r", "-q", "-j", str(args.jobs)], args.out)
    os.makedirs(os.path.join(args.out, "empty"), exist_ok=True)
    own = peak_kib([cli, "batch", os.path.join(args.out, "empty"), "-o",
                    fresh_dir(args.out, "run", None), "-q"], args.out)
    shutil.rmtree(os.path.join(args.out, "run"), ignore_errors=True)
    largest_input = max(os.path.getsize(f) for f in files)
    largest_picture = max(os.path.getsize(os.path.join(root, name))
                          for root, _, names in os.walk(reference) for name in names)
    bound = own + args.jobs * (largest_input + largest_picture + (1 << 20)) / 1024
    batch, report, floor_s = (statistics.median(times[k]) for k in ("batch", "report", "floor"))
    print("| %d files, %d pictures, -j %d | median | vs the floor |" % (len(files), pictures,
                                                                      args.jobs))
    print("|---|---|---|")
    print("| parallel floor | %.3f s | 1.00 |" % floor_s)
    print("| varnock-cli batch | %.3f s | %.2f |" % (batch, batch / floor_s))
    print("| varnock-cli batch --report | %.3f s | %.2f |" % (report, report / floor_s))
    if args.before:
        for key, what in (("batch before", "batch"), ("report before", "batch --report")):
            median = statistics.median(times[key])
            print("| varnock-cli %s, %s | %.3f s | %.2f |" % (what, args.before, median,
                                                            median / floor_s))
    if "loop" in times:
        loop_s = statistics.median(times["loop"])
        print("| shell loop of convert | %.3f s | %.2f |" % (loop_s, loop_s / floor_s))
        if args.before:
            median = statistics.median(times["loop before"])
            print("| shell loop of convert, %s | %.3f s | %.2f |" % (args.before, median,
                                                                   median / floor_s))
        print("batch is %.1fx faster than the loop; " % (loop_s / batch), end="")
    print("peak memory %.1f MiB, the bound %.1f MiB (%.1f MiB of its own)"
          % (peak / 1024, bound / 1024, own / 1024))
    print("--report adds %.1f %% to batch" % (100 * (report / batch - 1)), end="")
    if args.before:
        print(" (%.1f %% in %s)" % (100 * (statistics.median(times["report before"]) /
                                          statistics.median(times["batch before"]) - 1),
                                   args.before), end="")
    print()
    if peak > bound:
        sys.exit("batch's peak memory is above the bound")


def peak_kib(command, out):
    """The largest resident set of one run of `command`, in KiB."""
    report = os.path.join(out, "peak.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, check=True,
                   stdout=subprocess.DEVNULL)
    with open(report) as text:
        return int(text.read().split()[-1])


if __name__ == "__main__":
    main()
