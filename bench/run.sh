#!/usr/bin/env bash
# The whole benchmark in one command: installs what it needs, makes a
# Release build in build-bench/, draws the three animations into WORK,
# runs the micro-benchmarks and the replacing experiment, then times every
# program interleaved and prints the table (also saved as WORK/results.md).
#
#   bench/run.sh [WORK]       WORK defaults to build-bench/work
#   ROUNDS=5 PEER_ROUNDS=3    interleaved rounds, and how many include ffmpeg and ImageMagick
#   ANIM_PEER_ROUNDS=1        rounds of the animation peers (ImageMagick's GIF takes ~40 s each)
#   MICRO=0                   skips the micro-benchmarks and the replacing experiment
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
work=${1:-$build/work}
rounds=${ROUNDS:-5}
peer_rounds=${PEER_ROUNDS:-3}
anim_peer_rounds=${ANIM_PEER_ROUNDS:-1}

bash "$root/bench/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOCK_BENCH=ON \
  -DVARNOCK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build"

mkdir -p "$work"
generator=$build/bench/varnock-bench-animations
if [ ! -f "$work/a1920x1080.changes" ] || [ "$generator" -nt "$work/a1920x1080.changes" ]; then
  echo "== drawing the animations into $work"
  "$generator" "$work"
fi

if [ "${MICRO:-1}" != 0 ]; then
  echo "== micro-benchmarks"
  VARNOCK_BENCH_DIR=$work/micro "$build/bench/varnock-micro-bench" --benchmark_min_time=0.2
  echo "== replacing existing pictures"
  for size in "65078 2000" "308278 500" "2074678 100"; do
    # shellcheck disable=SC2086
    "$build/bench/varnock-bench-replace" "$work" $size 3
  done
fi

echo "== timing ($rounds rounds, ffmpeg and ImageMagick in $peer_rounds; animation peers in $anim_peer_rounds)"
python3 "$root/bench/timing.py" --build "$build" --work "$work" --rounds "$rounds" \
  --peer-rounds "$peer_rounds" --animation-peer-rounds "$anim_peer_rounds"
