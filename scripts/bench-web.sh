#!/usr/bin/env bash
# The page's speed in headless Chromium: plays the benchmark's 640x480
# animation (500 frames after the key frame) at 60 frames per second and
# opens a 150 MB delta file (1920x1080, 690 frames), printing the figures
# measured in the page. About a minute; not part of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
work="${1:-build-web/speed}"
scripts/setup.sh
[ -f build-web/web/index.html ] || scripts/build-web.sh
[ -d tests/web/node_modules/playwright-core ] || (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
cmake -S . -B build-bench-web -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOCK_BENCH=ON -DVARNOCK_BUILD_QT=OFF >/dev/null
cmake --build build-bench-web --target varnock-bench-animations
mkdir -p "$work"
[ -f "$work/anim640.dlt" ] || build-bench-web/bench/varnock-bench-animations "$work" anim640 640 480 500
[ -f "$work/big1080.dlt" ] || build-bench-web/bench/varnock-bench-animations "$work" big1080 1920 1080 690
rm -f "$work"/*.gif "$work"/*.changes
node tests/web/speed.mjs build-web/web "$work/anim640.dlt" 60 "$work/big1080.dlt" "$work/big1080.dlt" "$work/big1080.dlt"
