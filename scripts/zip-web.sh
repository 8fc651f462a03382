#!/usr/bin/env bash
# The page's ZIP of every frame's BMP past 4 GiB, made as a user makes it:
# a 3840x2160 animation of 541 frames (the benchmark's generator) opened in
# headless Chromium on a profile on disk, "All frames, ZIP: BMPs" clicked,
# the download tested with unzip -t. Prints the time, the peak memory and
# what unzip says. Some minutes and 10 GB of disk for the archive and its
# download; not part of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
work="${1:-build-web/zip}"
scripts/setup.sh unzip
[ -f build-web/web/index.html ] || scripts/build-web.sh
[ -d tests/web/node_modules/playwright-core ] || (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
cmake -S . -B build-bench-web -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOCK_BENCH=ON >/dev/null
cmake --build build-bench-web --target varnock-bench-animations
mkdir -p "$work"
[ -f "$work/zip4k.dlt" ] || build-bench-web/bench/varnock-bench-animations "$work" zip4k 3840 2160 540
rm -f "$work"/*.gif "$work"/*.changes
node tests/web/zip-bench.mjs "$work/zip4k.dlt" 1 build-web/web
