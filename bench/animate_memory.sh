#!/usr/bin/env bash
# What animate holds at its peak, against the bound docs/performance.md states: the
# delta data + three frames + the coder limit (1 GiB by default). Draws its
# animations with varnock-bench-large into WORKDIR (default
# build-bench/memory), runs each case once under /usr/bin/time and prints a
# table; exits 1 when a peak passes its bound.
#
#   bench/animate_memory.sh [WORKDIR]        (after a build with -DVARNOCK_BENCH=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-bench}
work=${1:-$build/memory}
cli=$build/cli/varnock-cli
large=$build/bench/varnock-bench-large
[ -x "$cli" ] && [ -x "$large" ] || {
  echo "build first: cmake -S . -B $build -G Ninja -DVARNOCK_BENCH=ON && cmake --build $build" >&2
  exit 2
}
mkdir -p "$work"

# name width height frames kind
animations=(
  "hd 1920 1080 12 full"
  "noise8k 8191 8191 4 full"
  "limit 16384 16384 12 corners"
)
for a in "${animations[@]}"; do
  read -r name width height frames kind <<<"$a"
  [ -f "$work/$name.dlt" ] || "$large" "$work/$name.dlt" "$width" "$height" "$frames" "$kind"
done

coder=$((1 << 30))
failed=0
printf '| animation | output | jobs | seconds | peak RSS (MiB) | bound (MiB) |\n|---|---|---|---|---|---|\n'
measure() {  # name width height output jobs [extra options]
  local name=$1 width=$2 height=$3 out=$4 jobs=$5
  shift 5
  local stride=$(((width + 3) / 4 * 4))
  local frame=$((stride * height))
  local delta
  delta=$(stat -c %s "$work/$name.dlt")
  # The program itself and its libraries: 32 MiB.
  local bound=$((delta + 3 * frame + coder + (32 << 20)))
  local timing
  timing=$( { /usr/bin/time -f '%e %M' "$cli" animate "$work/$name.dlt" -o "$work/out.$out" -q \
    -j "$jobs" "$@" 2>&1 >/dev/null; } | tail -1)
  local seconds=${timing% *} peak=$((${timing#* } * 1024))
  printf '| %s (%dx%d) | %s %s | %s | %s | %d | %d |\n' "$name" "$width" "$height" "$out" "$*" \
    "$jobs" "$seconds" $((peak >> 20)) $((bound >> 20))
  [ "$peak" -le "$bound" ] || { echo "over the bound" >&2; failed=1; }
  rm -f "$work/out.$out"
}
for jobs in 1 4 16 64; do measure hd 1920 1080 gif "$jobs"; done
measure hd 1920 1080 webp 1
for jobs in 1 4 16; do measure noise8k 8191 8191 gif "$jobs"; done
for jobs in 1 4 64; do measure limit 16384 16384 gif "$jobs"; done
exit $failed
