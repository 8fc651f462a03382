#!/usr/bin/env python3
"""Times two builds of varnock-cli against each other, interleaved (A B A B
...), on the benchmark's animations: convert with its default writers and
with --jobs 1, and animate to GIF (the default and --jobs 1) and to WebP. Prints the medians and the
ratio of the second build to the first.

  compare.py --work WORK --build BEFORE LABEL --build AFTER LABEL [--rounds 5]

Each convert writes into a new empty folder (the one before removed and
`sync` called first, untimed), as in timing.py, whose runner it uses.
"""
import argparse
import os
import statistics

from timing import ANIMATIONS, PREFIX, fresh_dir, run

FPS = "25"


def commands(cli, work, out):
    def dlt(anim):
        return os.path.join(work, anim + ".dlt")

    return [
        ("convert", lambda a, o: [cli, "convert", dlt(a), "-o", o + "/" + PREFIX, "-f",
                                  "%05d.bmp", "--from", "1", "-q"]),
        ("convert -j 1", lambda a, o: [cli, "convert", dlt(a), "-o", o + "/" + PREFIX, "-f",
                                       "%05d.bmp", "--from", "1", "-q", "--jobs", "1"]),
        ("animate gif", lambda a, o: [cli, "animate", dlt(a), "-o", o + "/a.gif", "--fps", FPS,
                                      "-q"]),
        ("animate gif -j 1", lambda a, o: [cli, "animate", dlt(a), "-o", o + "/a.gif", "--fps",
                                           FPS, "-q", "--jobs", "1"]),
        ("animate webp", lambda a, o: [cli, "animate", dlt(a), "-o", o + "/a.webp", "--fps",
                                       FPS, "-q"]),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--work", required=True, help="folder with the generated animations")
    parser.add_argument("--build", nargs=2, action="append", required=True,
                        metavar=("FOLDER", "LABEL"), help="a Release build folder and its name")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--animations", nargs="*", default=ANIMATIONS)
    args = parser.parse_args()
    out = os.path.join(args.work, "compare")
    os.makedirs(out, exist_ok=True)
    builds = [(label, commands(os.path.join(folder, "cli", "varnock-cli"), args.work, out))
              for folder, label in args.build]
    times = {}
    previous = None
    for _ in range(args.rounds):
        for anim in args.animations:
            for index in range(len(builds[0][1])):
                for label, table in builds:
                    name, command = table[index]
                    folder = fresh_dir(out, "run", previous)
                    seconds, _ = run(command(anim, folder), dict(os.environ))
                    times.setdefault((anim, name, label), []).append(seconds)
                    previous = folder
    labels = [label for label, _ in builds]
    print("| animation | command | " + " | ".join(labels) + " | ratio |")
    print("|---|---|" + "---|" * len(labels) + "---|")
    for anim in args.animations:
        for name, _ in builds[0][1]:
            medians = [statistics.median(times[(anim, name, label)]) for label in labels]
            print("| %s | %s | %s | %.2f |" % (anim, name, " | ".join("%.3f s" % m for m in medians),
                                             medians[-1] / medians[0]))


if __name__ == "__main__":
    main()
