#!/usr/bin/python3
"""What one file costs the desktop's plug points, as their hosts run them:
varnock-thumbnailer as a file manager's thumbnail service runs it,
gdk-pixbuf-thumbnailer through the build's gdk-pixbuf loader (a loaders
cache and a MIME database made here), and a Qt program reading the first
picture through the build's Qt plugin (varnock-bench-qt-read, as a viewer
opening the file), then the same counting the pictures. Each run is a
fresh process: its wall time and its peak memory (ru_maxrss), medians of
interleaved rounds; the files with a bound on what they may cost are then
held to it. Then varnock-thumbnailer on a folder of copies of the sample,
one process per file, as a file manager meets a folder.

    /usr/bin/python3 bench/plugin_costs.py [--build build-bench] [--work DIR] [--rounds 5]
        [--folder 200]

The build must be one with -DVARNOCK_BENCH=ON (bench/run.sh makes a Release
build-bench/ so); the targets needed are built first. The files, drawn by
varnock-bench-large:
  walk          the sample, 81 x 61, 24 pictures (16 KB)
  1920x1080     a key frame of noise and 30 frames changing every pixel (64 MB)
  8192x8192     the largest key frame the thumbnailer takes, alone (64 MB)
  1920x1080x62  the same with 62 frames (131 MB, 125 MiB)
  1920x1080x100 the same with 100 frames (209 MB)
  16x16x6M      6,000,000 frames of two corner pixels (132 MB): the most frames
  8192 cut      the first 1,400 bytes of 8192x8192, which declares it all
  8x8 chunks    an 8x8 key frame, 120 MiB of empty chunks, then a frame
  chunks first  the same with the empty chunks before the key frame
The bounds: the thumbnail of a 1920x1080 file of over 100 MiB at most 2
pictures and 16 MiB; the 8x8 picture with empty chunks at most 64 MiB, or
refused.
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
TARGETS = ["varnock-thumbnailer", "pixbufloader-varnock", "qdlt", "varnock-bench-large",
           "varnock-bench-qt-read"]


def run(argv, env=None):
    """(seconds, peak MiB, exit status) of one fresh process, its peak as
    /usr/bin/time reads it (this script's own memory is no part of it)."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M %x"] + argv, env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    kilobytes, status = done.stderr.strip().splitlines()[-1].split()[-2:]
    return seconds, int(kilobytes) / 1024, int(status)


def make_files(build, work):
    large = str(build / "bench" / "varnock-bench-large")
    files = {"walk": work / "walk.dlt"}
    shutil.copy(ROOT / "samples" / "walk.dlt", files["walk"])
    for name, args in (("1920x1080", ["1920", "1080", "30", "full"]),
                       ("8192x8192", ["8192", "8192", "0", "full"]),
                       ("1920x1080x62", ["1920", "1080", "62", "full"]),
                       ("1920x1080x100", ["1920", "1080", "100", "full"]),
                       ("16x16x6M", ["16", "16", "6000000", "corners"])):
        files[name] = work / (name + ".dlt")
        subprocess.run([large, str(files[name])] + args, check=True)
    files["8192 cut"] = work / "cut8192.dlt"
    with open(files["8192x8192"], "rb") as whole:
        files["8192 cut"].write_bytes(whole.read(1400))
    files["8x8 chunks"] = work / "chunks8x8.dlt"
    write_with_chunks(files["8x8 chunks"], False)
    files["chunks first"] = work / "chunks-first8x8.dlt"
    write_with_chunks(files["chunks first"], True)
    return files


def write_with_chunks(path, first):
    """An 8x8 key frame, 120 MiB of empty chunks, then one frame (as
    bench/library_memory.sh draws it); `first`: the chunks before the key
    frame."""
    key = (b"BM" + struct.pack("<IHHI", 1078 + 64, 0, 0, 1078)
           + struct.pack("<IiiHHIIiiII", 40, 8, 8, 1, 8, 0, 64, 0, 0, 256, 0)
           + bytes(1024) + bytes(64))
    header = b"OHDR" + struct.pack(">I", 96) + bytes(96)
    okey = b"OKEY" + struct.pack(">I", len(key)) + key
    junk = b"JUNK" + struct.pack(">I", 0)
    count = (120 << 20) // len(junk)
    frame = struct.pack("<III", 1, 0, 7) + struct.pack("<I", 0)
    tail = b"ODLT" + struct.pack(">I", len(frame)) + frame
    before, after = (header, okey + tail) if first else (header + okey, tail)
    with open(path, "wb") as out:
        out.write(b"FORM" + struct.pack(">I", 4 + len(before) + count * len(junk) + len(after))
                  + b"ORVO" + before)
        for _ in range(count // 65536):
            out.write(junk * 65536)
        out.write(junk * (count % 65536) + after)


# What a file may cost each tool, in MiB: 2 pictures and 16 MiB for the
# thumbnail of a 1920x1080 file whatever its length; 64 MiB for a small
# picture behind empty chunks, whatever reads it.
BOUNDS = {("1920x1080x62", "varnock-thumbnailer -s 256"): 2 * 1920 * 1080 / 2**20 + 16,
          ("1920x1080x100", "varnock-thumbnailer -s 256"): 2 * 1920 * 1080 / 2**20 + 16}


def pixbuf_env(build, work):
    """A loaders cache naming the build's loader and a MIME database that knows the type."""
    query = subprocess.run(["pkg-config", "--variable=gdk_pixbuf_query_loaders", "gdk-pixbuf-2.0"],
                           check=True, capture_output=True, text=True).stdout.strip()
    loader = build / "plugins" / "gdk-pixbuf" / "libpixbufloader-varnock.so"
    cache = work / "loaders.cache"
    cache.write_text(subprocess.run([query, str(loader)], check=True, capture_output=True,
                                    text=True).stdout)
    mime = work / "share" / "mime"
    (mime / "packages").mkdir(parents=True, exist_ok=True)
    shutil.copy(ROOT / "packaging" / "varnock-delta.xml", mime / "packages" / "varnock.xml")
    subprocess.run(["update-mime-database", str(mime)], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return dict(os.environ, GDK_PIXBUF_MODULE_FILE=str(cache),
                XDG_DATA_DIRS="%s:/usr/share" % (work / "share"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build-bench"))
    parser.add_argument("--work")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--folder", type=int, default=200)
    args = parser.parse_args()
    build = Path(args.build).resolve()
    subprocess.run(["cmake", "--build", str(build), "--target"] + TARGETS, check=True,
                   stdout=subprocess.DEVNULL)
    work = Path(args.work or tempfile.mkdtemp(prefix="plugin-costs-"))
    work.mkdir(parents=True, exist_ok=True)
    files = make_files(build, work)
    pixbuf = pixbuf_env(build, work)
    qt = dict(os.environ, QT_PLUGIN_PATH=str(build / "plugins"), QT_QPA_PLATFORM="offscreen")
    out = str(work / "out.png")
    tools = {
        "varnock-thumbnailer -s 256":
            (lambda f: [str(build / "plugins" / "varnock-thumbnailer"), "-s", "256", str(f), out],
             None),
        "gdk-pixbuf-thumbnailer -s 256":
            (lambda f: ["gdk-pixbuf-thumbnailer", "-s", "256", str(f), out], pixbuf),
        "Qt: the first picture":
            (lambda f: [str(build / "bench" / "varnock-bench-qt-read"), str(f)], qt),
        "Qt: the first picture and the count":
            (lambda f: [str(build / "bench" / "varnock-bench-qt-read"), "--count", str(f)], qt),
    }
    for tool in tools:
        BOUNDS[("8x8 chunks", tool)] = BOUNDS[("chunks first", tool)] = 64
    results = {}
    for _ in range(args.rounds):
        for name, path in files.items():
            for tool, (argv, env) in tools.items():
                results.setdefault((name, tool), []).append(run(argv(path), env))

    print("| file | size | " + " | ".join(tools) + " |")
    print("|---|---:|" + "---:|" * len(tools))
    for name, path in files.items():
        cells = []
        for tool in tools:
            runs = results[(name, tool)]
            seconds = statistics.median(r[0] for r in runs)
            peak = statistics.median(r[1] for r in runs)
            verdict = "" if all(r[2] == 0 for r in runs) else ", refused"
            cells.append("%.3f s, %.0f MiB%s" % (seconds, peak, verdict))
        size = path.stat().st_size
        shown = "%d KB" % round(size / 1e3) if size < 1e6 else "%.0f MB" % (size / 1e6)
        print("| %s | %s | %s |" % (name, shown, " | ".join(cells)))

    print("\n| file | tool | peak | bound | result |")
    print("|---|---|---:|---:|---|")
    over = False
    for (name, tool), bound in BOUNDS.items():
        peak = max(r[1] for r in results[(name, tool)])
        refused = any(r[2] != 0 for r in results[(name, tool)])
        verdict = "within" if peak <= bound else "OVER"
        over |= peak > bound
        print("| %s | %s | %.1f MiB%s | %.0f MiB | %s |"
              % (name, tool, peak, ", refused" if refused else "", bound, verdict))

    folder = work / "folder"
    folder.mkdir(exist_ok=True)
    for n in range(args.folder):
        shutil.copy(files["walk"], folder / ("walk-%03d.dlt" % n))
    rounds = []
    for _ in range(args.rounds):
        start = time.perf_counter()
        for path in sorted(folder.iterdir()):
            if run(tools["varnock-thumbnailer -s 256"][0](path))[2] != 0:
                sys.exit("varnock-thumbnailer failed on " + str(path))
        rounds.append(time.perf_counter() - start)
    total = statistics.median(rounds)
    print("\nvarnock-thumbnailer -s 256 on a folder of %d copies of the sample, one process "
          "each: %.2f s, %.1f ms a file" % (args.folder, total, total / args.folder * 1e3))
    if not args.work:
        shutil.rmtree(work)
    if over:
        sys.exit("a plug point went over a bound")


if __name__ == "__main__":
    main()
