#!/usr/bin/env python3
"""Times every way of turning the benchmark's animations into numbered 8-bit
BMP pictures, interleaved (A B C ... A B C ...), and prints the medians.

Each run writes into a new empty folder under --out (keep it on the disk
being measured); the output of the run before is removed and `sync` is
called first, untimed. A "second run" writes over the pictures of an
untimed first run into the same folder, after a `sync`.

  timing.py --build BUILD --work WORK [--rounds 5] [--peer-rounds 3] [--floor-jobs 4 8]
            [--jobs 1 2 4 8] [--animation-peer-rounds 1]

varnock-cli runs with its default number of picture writers (key "cli") and
with each of --jobs; the parallel floor with each of --floor-jobs, and the
best of those counts as "the parallel floor".

Then the same for whole animations, one GIF or WebP file each: `varnock-cli
animate` against ffmpeg, ImageMagick and gifsicle -O3 (on Varnock's own
GIF), with the size of each file and whether every frame of it decodes
(with Pillow) back to the BMP pictures exactly.
"""
import re
import argparse
import filecmp
import json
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


FPS = "25"  # every animation tool makes 25 frames a second (ImageMagick: -delay 4)
READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support",
                      "animation_frames.py")


def default_gif_jobs():
    """animate's default GIF coding threads: the usable processors, at most 8."""
    return min(len(os.sched_getaffinity(0)), 8)


# --jobs values of the GIF timed beside the default, for the memory bound
# and the speed at each.
GIF_JOBS = [1, 2, 4, 8]


def animation_tools(build, work, pictures):
    cli = os.path.join(build, "cli", "varnock-cli")
    magick_policy = os.path.join(os.path.dirname(os.path.abspath(__file__)), "imagemagick")
    convert = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"

    def dlt(anim):
        return os.path.join(work, anim + ".dlt")

    def bmps(anim):
        return os.path.join(pictures, anim)

    # key, label, output name, command(anim, out file), environment, peer
    def gif(jobs=None, cpus=None):
        pinned = ["taskset", "-c", cpus] if cpus else []
        threads = ["--jobs", str(jobs)] if jobs else []
        return lambda a, o: pinned + [cli, "animate", dlt(a), "-o", o, "--fps", FPS, "-q"] + threads

    table = [
        ("vgif", "varnock-cli animate, GIF (default --jobs, %d here)" % default_gif_jobs(), "a.gif",
         gif(), {}, False)]
    table += [("vgif%d" % j, "varnock-cli animate, GIF, --jobs %d" % j, "a.gif", gif(j), {}, False)
              for j in GIF_JOBS if j != default_gif_jobs()]
    table += [
        ("vgif2cpu", "varnock-cli animate, GIF, on 2 processors (default --jobs: 2)", "a.gif",
         gif(cpus="0,1"), {}, False),
        ("vgif2cpu1", "varnock-cli animate, GIF, on 2 processors, --jobs 1", "a.gif",
         gif(1, "0,1"), {}, False),
        ("vwebp", "varnock-cli animate, WebP", "a.webp",
         lambda a, o: [cli, "animate", dlt(a), "-o", o, "--fps", FPS, "-q"], {}, False),
        ("ffgif", "ffmpeg, GIF", "a.gif",
         lambda a, o: ["ffmpeg", "-nostdin", "-v", "error", "-framerate", FPS, "-i",
                       bmps(a) + "/f%05d.bmp", "-f", "gif", o], {}, True),
        ("ffwebp", "ffmpeg, WebP (libwebp_anim -lossless 1)", "a.webp",
         lambda a, o: ["ffmpeg", "-nostdin", "-v", "error", "-framerate", FPS, "-i",
                       bmps(a) + "/f%05d.bmp", "-c:v", "libwebp_anim", "-lossless", "1", o], {}, True),
        ("magickgif", "ImageMagick convert -layers Optimize, GIF", "a.gif",
         lambda a, o: [convert, "-delay", "4"] + sorted(
             os.path.join(bmps(a), n) for n in os.listdir(bmps(a))) + ["-layers", "Optimize", o],
         {"MAGICK_CONFIGURE_PATH": magick_policy}, True),
        ("gifsicle", "gifsicle -O3 on Varnock's GIF", "a.gif",
         lambda a, o: ["gifsicle", "-O3", os.path.join(pictures, a + ".gif"), "-o", o], {}, True),
    ]
    return [dict(zip(("key", "label", "name", "command", "env", "peer"), t)) for t in table]


def exact(animation, pictures):
    """Whether Pillow reads back exactly the pictures from the animation."""
    names = sorted(os.path.join(pictures, n) for n in os.listdir(pictures))
    result = subprocess.run(["/usr/bin/python3", READER, animation] + names, capture_output=True,
                            text=True)
    if result.returncode != 0:
        return "unreadable"
    answer = json.loads(result.stdout)
    return "yes" if answer["ok"] else "no: " + answer.get("why", "")


def animations(args, env):
    """Times the animation writers; returns the report's lines and goals."""
    out = os.path.join(args.out or os.path.join(args.work, "out"), "animations")
    pictures = os.path.join(out, "pictures")
    os.makedirs(pictures, exist_ok=True)
    cli = os.path.join(args.build, "cli", "varnock-cli")
    for anim in args.animations:
        folder = os.path.join(pictures, anim)
        if not os.path.isdir(folder):
            os.makedirs(folder)
            run([cli, "convert", os.path.join(args.work, anim + ".dlt"), "-o", folder + "/f",
                 "-f", "%05d.bmp", "--from", "1", "-q"], env)
        # gifsicle optimises Varnock's own GIF.
        run([cli, "animate", os.path.join(args.work, anim + ".dlt"), "-o",
             os.path.join(pictures, anim + ".gif"), "--fps", FPS, "-q"], env)
    tool_list = animation_tools(args.build, args.work, pictures)
    results = {}  # (anim, key) -> {"runs": [(s, KiB)], "size": bytes, "exact": text}
    previous = None
    for round_ in range(args.rounds):
        for anim in args.animations:
            for tool in tool_list:
                if tool["peer"] and round_ >= args.animation_peer_rounds:
                    continue
                target = fresh_dir(out, "%s-%s-%d" % (anim, tool["key"], round_), previous)
                made = os.path.join(target, tool["name"])
                result = run(tool["command"](anim, made), {**env, **tool["env"]})
                entry = results.setdefault((anim, tool["key"]), {"runs": []})
                entry["runs"].append(result)
                if round_ == 0:
                    entry["size"] = os.path.getsize(made)
                    entry["exact"] = exact(made, os.path.join(pictures, anim))
                previous = target
                print("round %d %-10s %-9s %7.3f s %8.1f MiB" % (
                    round_ + 1, anim, tool["key"], result[0], result[1] / 1024), file=sys.stderr)
    if previous:
        shutil.rmtree(previous)

    def median(anim, key):
        entry = results.get((anim, key))
        return statistics.median(s for s, _ in entry["runs"]) if entry else None

    lines = ["| animation | program | median | × varnock GIF time | size | × varnock GIF size | "
             "every frame exact | peak memory |",
             "|---|---|---:|---:|---:|---:|---|---:|"]
    goals = []
    for anim in args.animations:
        base_time, base_size = median(anim, "vgif"), results[(anim, "vgif")]["size"]
        for tool in tool_list:
            entry = results.get((anim, tool["key"]))
            if not entry:
                continue
            m = median(anim, tool["key"])
            peak = max(kib for _, kib in entry["runs"]) / 1024
            lines.append("| %s | %s | %.3f s | %.1f | %.2f MB | %.3f | %s | %.0f MiB |" % (
                anim, tool["label"], m, m / base_time, entry["size"] / 1e6,
                entry["size"] / base_size, entry["exact"], peak))
        sizes = {k: results[(anim, k)]["size"] for k in ("gifsicle", "ffgif", "magickgif")
                 if (anim, k) in results}
        if "gifsicle" in sizes:
            goals.append(("%s: GIF size ÷ gifsicle -O3's" % anim, base_size / sizes["gifsicle"],
                          "<=", 1.05))
        for key, label in (("ffgif", "ffmpeg"), ("magickgif", "ImageMagick")):
            if key in sizes:
                goals.append(("%s: GIF size ÷ %s's" % (anim, label), base_size / sizes[key], "<", 1.0))
        for key, label, goal in (("ffgif", "ffmpeg GIF", 10), ("gifsicle", "gifsicle -O3", 30)):
            if median(anim, key):
                goals.append(("%s: %s time ÷ varnock-cli GIF" % (anim, label),
                              median(anim, key) / base_time, ">=", goal))
        if median(anim, "vgif2cpu") and median(anim, "vgif2cpu1"):
            goals.append(("%s: on 2 processors, GIF time at --jobs 1 ÷ at the default" % anim,
                          median(anim, "vgif2cpu1") / median(anim, "vgif2cpu"), ">=", 1.0))
        delta = os.path.getsize(os.path.join(args.work, anim + ".dlt"))
        with open(os.path.join(args.work, anim + ".changes"), "rb") as f:
            picture = int.from_bytes(f.read(12)[8:12], "little")
        # Each run's peak within the delta data + (jobs + 2) frames + 16 MiB.
        for key, jobs in [("vgif", default_gif_jobs())] + [("vgif%d" % j, j) for j in GIF_JOBS]:
            if (anim, key) not in results:
                continue
            allowed = (delta + (jobs + 2) * picture) / 2**20 + 16
            peak = max(kib for _, kib in results[(anim, key)]["runs"]) / 1024
            goals.append(("%s: GIF --jobs %d peak MiB (delta + %d frames + 16 MiB = %.1f)" % (
                anim, jobs, jobs + 2, allowed), peak, "<=", allowed))
        inexact = [tool["key"] for tool in tool_list if tool["key"] in ("vgif", "vwebp")
                   and results[(anim, tool["key"])]["exact"] != "yes"]
        goals.append(("%s: varnock GIF and WebP frames inexact" % anim, len(inexact), "<=", 0))
    lines.append("")
    lines.append("Medians of %d interleaved rounds (ffmpeg, ImageMagick, gifsicle: %d), %s frames "
                 "a second." % (args.rounds, min(args.rounds, args.animation_peer_rounds), FPS))
    return lines, goals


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
    parser.add_argument("--animation-peer-rounds", type=int, default=1,
                        help="rounds of the animation peers (ImageMagick takes a minute each)")
    parser.add_argument("--no-animations", action="store_true", help="skip the animation timing")
    parser.add_argument("--only-animations", action="store_true", help="only the animation timing")
    args = parser.parse_args()
    out = args.out or os.path.join(args.work, "out")
    os.makedirs(out, exist_ok=True)
    env = dict(os.environ)
    env.setdefault("XDG_RUNTIME_DIR", tempfile.mkdtemp(prefix="varnock-bench-xdg-"))
    tool_list = [t for t in tools(args.build, args.work, args.floor_jobs, args.jobs)
                 if not args.only or t["key"] in args.only]
    if args.only_animations:
        tool_list = []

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
    extra = animations(args, env) if not args.no_animations else None
    report(args, tool_list, times, pictures, extra)


def report(args, tool_list, times, pictures, extra=None):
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
    if extra:
        lines.append("")
        lines.extend(extra[0])
        goals.extend(extra[1])
    if goals:
        lines.append("")
        lines.append("| goal | measured | target | met |")
        lines.append("|---|---:|---:|---|")
        for label, value, op, target in goals:
            met = {"<=": value <= target, ">=": value >= target, "<": value < target}[op]
            shown = "%.4f" % value if abs(value) < 2 else "%.3f" % value if abs(value) < 10 else \
                "%.2f" % value
            lines.append("| %s | %s | %s %g | %s |" % (label, shown, op, target, "yes" if met else "no"))
    text = "\n".join(lines)
    print(text)
    with open(os.path.join(args.work, "results.md"), "w") as f:
        f.write(text + "\n")


if __name__ == "__main__":
    main()
