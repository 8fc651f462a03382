#!/usr/bin/env python3
"""Times every way of turning the benchmark's animations into numbered 8-bit
BMP pictures, interleaved (A B C ... A B C ...), and prints the medians.

Each run writes into a new empty folder under --out (keep it on the disk
being measured); the output of the run before is removed and `sync` is
called first, untimed. A "second run" writes over the pictures of an
untimed first run into the same folder, after a `sync`.

  timing.py --build BUILD --work WORK [--rounds 5] [--peer-rounds 3] [--floor-jobs 4 8]
            [--jobs 1 2 4 8]

varnock-cli runs with its default number of picture writers (key "cli") and
with each of --jobs; the parallel floor with each of --floor-jobs, and the
best of those counts as "the parallel floor".
"""
import re
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ANIMATIONS = ["a320x200", "a640x480", "a1920x1080"]
PREFIX = "f"  # every tool writes OUT/f00001.bmp, OUT/f00002.bmp, ...


def default_jobs(cli):
    """The writers convert uses unless told, as its --help says."""
    text = subprocess.run([cli, "convert", "--help"], capture_output=True, text=True).stdout
    found = re.search(r"default: (\d+) here", text)
    return int(found.group(1)) if found else 1


def tools(build, work, floor_jobs, jobs):
    floor = os.path.join(build, "bench", "varnock-bench-floor")
    cli = os.path.join(build, "cli", "varnock-cli")
    qt = os.path.join(build, "bench", "varnock-bench-qt")
    magick_policy = os.path.join(os.path.dirname(os.path.abspath(__file__)), "imagemagick")
    # A desktop may put a stand-in `convert` ahead of ImageMagick's in PATH.
    convert = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"

    def path(anim, ext):
        return os.path.join(work, anim + "." + ext)

    def cli_convert(anim, out, *extra):
        return [cli, "convert", path(anim, "dlt"), "-o", out + "/" + PREFIX, "-f", "%05d.bmp",
                "--from", "1", "-q", *extra]

    # key, label, command(anim, out), extra environment, second run, peer
    table = [
        ("floor", "floor: same buffer",
         lambda a, o: [floor, "same", path(a, "changes"), o + "/" + PREFIX], {}, False, False),
        ("floorc", "floor + applying the changed bytes",
         lambda a, o: [floor, "changes", path(a, "changes"), o + "/" + PREFIX], {}, False, False),
        *[("floorj%d" % n, "parallel floor + changes, -j %d" % n,
           lambda a, o, n=n: [floor, "-j", str(n), "changes", path(a, "changes"), o + "/" + PREFIX],
           {}, False, False) for n in floor_jobs],
        ("cli", "varnock-cli convert -q (default: --jobs %d)" % default_jobs(cli),
         lambda a, o: cli_convert(a, o), {}, False, False),
        *[("clij%d" % n, "varnock-cli convert -q --jobs %d" % n,
           lambda a, o, n=n: cli_convert(a, o, "--jobs", str(n)), {}, False, False) for n in jobs],
        ("qt", "varnock dialog (Qt, offscreen)",
         lambda a, o: [qt, "DELTA=" + path(a, "dlt"), "PICTURE=" + o + "/" + PREFIX,
                       "FORMAT=%05d.bmp", "FROM=1", "TO=99999999"],
         {"QT_QPA_PLATFORM": "offscreen"}, False, False),
        ("floorc2", "floor + changes, second run",
         lambda a, o: [floor, "changes", path(a, "changes"), o + "/" + PREFIX], {}, True, False),
        ("floorj2nd", "parallel floor + changes, -j %d, second run" % max(floor_jobs),
         lambda a, o: [floor, "-j", str(max(floor_jobs)), "changes", path(a, "changes"),
                       o + "/" + PREFIX], {}, True, False),
        ("cli2", "varnock-cli convert -q (default --jobs), second run",
         lambda a, o: cli_convert(a, o), {}, True, False),
        ("clij1-2nd", "varnock-cli convert -q --jobs 1, second run",
         lambda a, o: cli_convert(a, o, "--jobs", "1"), {}, True, False),
        ("ffmpeg", "ffmpeg (GIF to pal8 BMP)",
         lambda a, o: ["ffmpeg", "-nostdin", "-v", "error", "-i", path(a, "gif"),
                       "-fps_mode", "passthrough", "-pix_fmt", "pal8", o + "/" + PREFIX + "%05d.bmp"],
         {}, False, True),
        # Debian's policy caps ImageMagick at 256 MiB of pixel cache, too little
        # for these animations; ours only raises those caps.
        ("magick", "ImageMagick convert (GIF to BMP3)",
         lambda a, o: [convert, path(a, "gif"), "-compress", "none", "-scene", "1",
                       "BMP3:" + o + "/" + PREFIX + "%05d.bmp"],
         {"MAGICK_CONFIGURE_PATH": magick_policy}, False, True),
    ]
    return [dict(zip(("key", "label", "command", "env", "second", "peer"), t)) for t in table]


def run(command, env, timeout=900):
    """Runs a command; returns (seconds, peak resident KiB), raising on failure."""
    with tempfile.TemporaryFile() as errors:
        start = time.perf_counter()
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=errors)
        timer = threading.Timer(timeout, process.kill)
        timer.start()
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
        timer.cancel()
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode != 0:
            errors.seek(0)
            raise RuntimeError("%s failed (%d): %s" % (" ".join(command), process.returncode,
                                                     errors.read().decode(errors="replace")))
    return seconds, usage.ru_maxrss


def fresh_dir(out, name, previous):
    if previous and os.path.exists(previous):
        shutil.rmtree(previous)
    os.sync()
    path = os.path.join(out, name)
    if os.path.exists(path):
        shutil.rmtree(path)
    os.makedirs(path)
    return path


def check(tool_list, anim, out, env):
    """The floor's, the command line's (every --jobs) and the dialog's pictures are identical."""
    made = {}
    for tool in tool_list:
        if tool["key"] in ("floorc", "cli", "qt") or tool["key"].startswith(("clij", "floorj")):
            made[tool["key"]] = fresh_dir(out, "check-" + tool["key"], None)
            run(tool["command"](anim, made[tool["key"]]), {**env, **tool["env"]})
    names = sorted(os.listdir(made["floorc"]))
    for key, path in made.items():
        if sorted(os.listdir(path)) != names:
            sys.exit("%s: %s made other files than the floor writer" % (anim, key))
        _, mismatch, errors = filecmp.cmpfiles(made["floorc"], path, names, shallow=False)
        if mismatch or errors:
            sys.exit("%s: %s differs from the floor writer in %s" % (anim, key, (mismatch + errors)[:3]))
    for path in made.values():
        shutil.rmtree(path)
    return len(names)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the Release build folder")
    parser.add_argument("--work", required=True, help="folder with the generated animations")
    parser.add_argument("--out", help="where the runs write (default WORK/out)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--peer-rounds", type=int, default=3, help="rounds of ffmpeg and ImageMagick")
    parser.add_argument("--animations", nargs="*", default=ANIMATIONS)
    parser.add_argument("--only", nargs="*", help="keys of the tools to run")
    parser.add_argument("--floor-jobs", nargs="*", type=int, default=[4, 8],
                        help="thread counts of the parallel floor")
    parser.add_argument("--jobs", nargs="*", type=int, default=[1, 2, 4, 8],
                        help="--jobs values of varnock-cli besides its default")
    args = parser.parse_args()
    out = args.out or os.path.join(args.work, "out")
    os.makedirs(out, exist_ok=True)
    env = dict(os.environ)
    env.setdefault("XDG_RUNTIME_DIR", tempfile.mkdtemp(prefix="varnock-bench-xdg-"))
    tool_list = [t for t in tools(args.build, args.work, args.floor_jobs, args.jobs)
                 if not args.only or t["key"] in args.only]

    pictures = {}
    for anim in args.animations:
        pictures[anim] = check(tool_list, anim, out, env) if {"floorc", "cli", "qt"} <= {
            t["key"] for t in tool_list} else None

    times = {}  # (anim, key) -> [(seconds, KiB)]
    previous = None
    for round_ in range(args.rounds):
        for anim in args.animations:
            for tool in tool_list:
                if tool["peer"] and round_ >= args.peer_rounds:
                    continue
                tool_env = {**env, **tool["env"]}
                command = tool["command"]
                target = fresh_dir(out, "%s-%s-%d" % (anim, tool["key"], round_), previous)
                if tool["second"]:
                    run(command(anim, target), tool_env)
                    os.sync()
                result = run(command(anim, target), tool_env)
                made = len(os.listdir(target))
                if pictures[anim] is not None and made != pictures[anim]:
                    sys.exit("%s made %d pictures of %s, not %d" % (tool["key"], made, anim, pictures[anim]))
                times.setdefault((anim, tool["key"]), []).append(result)
                previous = target
                print("round %d %-10s %-8s %7.3f s %8.1f MiB" % (
                    round_ + 1, anim, tool["key"], result[0], result[1] / 1024), file=sys.stderr)
    if previous:
        shutil.rmtree(previous)
    report(args, tool_list, times, pictures)


def report(args, tool_list, times, pictures):
    def median(anim, key):
        runs = times.get((anim, key))
        return statistics.median(s for s, _ in runs) if runs else None

    lines = ["| animation | program | median | × floor | × floor+changes | ffmpeg ÷ it | peak memory |",
             "|---|---|---:|---:|---:|---:|---:|"]
    for anim in args.animations:
        floor, floorc, ffmpeg = (median(anim, k) for k in ("floor", "floorc", "ffmpeg"))
        for tool in tool_list:
            m = median(anim, tool["key"])
            if m is None:
                continue
            peak = max(kib for _, kib in times[(anim, tool["key"])]) / 1024
            ratio = lambda base: "%.2f" % (m / base) if base else "–"
            speedup = "%.1f" % (ffmpeg / m) if ffmpeg else "–"
            lines.append("| %s | %s | %.3f s | %s | %s | %s | %.0f MiB |" % (
                anim, tool["label"], m, ratio(floor), ratio(floorc), speedup, peak))
    lines.append("")
    lines.append("Medians of %d interleaved rounds (ffmpeg and ImageMagick: %d)." % (
        args.rounds, min(args.rounds, args.peer_rounds)))

    goals = []
    for anim in args.animations:
        cli, floorc, one = median(anim, "cli"), median(anim, "floorc"), median(anim, "clij1")
        parallel = [(median(anim, "floorj%d" % n), n) for n in args.floor_jobs
                    if median(anim, "floorj%d" % n)]
        if one and floorc:
            goals.append(("%s: varnock-cli --jobs 1 ÷ floor+changes" % anim, one / floorc, "<=", 1.10))
        if cli and floorc:
            target = 1.15 if anim == "a1920x1080" else 1.4
            goals.append(("%s: floor+changes ÷ varnock-cli (default --jobs)" % anim, floorc / cli,
                          ">=", target))
        if cli and parallel:
            best, n = min(parallel)
            goals.append(("%s: varnock-cli ÷ parallel floor at its best (-j %d)" % (anim, n),
                          cli / best, "<=", 1.15))
        if cli and one:
            goals.append(("%s: varnock-cli (default --jobs) ÷ --jobs 1" % anim, cli / one, "<=", 1.0))
        for key, goal, label in (("ffmpeg", 15, "ffmpeg"), ("magick", 150, "ImageMagick")):
            peer = median(anim, key)
            if cli and peer:
                goals.append(("%s: %s ÷ varnock-cli" % (anim, label), peer / cli, ">=", goal))
        if cli and (anim, "cli") in times:
            delta = os.path.getsize(os.path.join(args.work, anim + ".dlt"))
            with open(os.path.join(args.work, anim + ".changes"), "rb") as f:
                picture = int.from_bytes(f.read(12)[8:12], "little")
            jobs = default_jobs(os.path.join(args.build, "cli", "varnock-cli"))
            allowed = (delta + (jobs + 2) * picture) / 2**20 + 16
            peak = max(kib for _, kib in times[(anim, "cli")]) / 1024
            goals.append(("%s: varnock-cli peak MiB (delta + %d frames + 16 MiB = %.1f)" % (
                anim, jobs + 2, allowed), peak, "<=", allowed))
    qt, one = median("a320x200", "qt"), median("a320x200", "clij1")
    if qt and one:
        goals.append(("a320x200: Qt dialog ÷ varnock-cli --jobs 1", qt / one, "<=", 1.3))
    if goals:
        lines.append("")
        lines.append("| goal | measured | target | met |")
        lines.append("|---|---:|---:|---|")
        for label, value, op, target in goals:
            met = value <= target if op == "<=" else value >= target
            lines.append("| %s | %.2f | %s %g | %s |" % (label, value, op, target, "yes" if met else "no"))
    text = "\n".join(lines)
    print(text)
    with open(os.path.join(args.work, "results.md"), "w") as f:
        f.write(text + "\n")


if __name__ == "__main__":
    main()
