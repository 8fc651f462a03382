#!/usr/bin/env bash
# Times the build of a commit before a change against the working tree's, in
# one interleaved run: a Release build of each (build-bench/ and
# build-bench-BEFORE/), the benchmark's animations, then bench/compare.py;
# and the decoders' micro-benchmarks of both, one after the other.
#
#   bench/compare.sh BEFORE [WORK]      BEFORE: a commit; WORK as for bench/run.sh
#   ROUNDS=5                            interleaved rounds
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
before=$(git -C "$root" rev-parse --short "$1")
work=${2:-$root/build-bench/work}
after_build=$root/build-bench
before_tree=$root/build-bench-$before/src
before_build=$root/build-bench-$before

bash "$root/bench/setup.sh"
[ -d "$before_tree" ] || git -C "$root" worktree add --detach "$before_tree" "$before" >/dev/null
for pair in "$root $after_build" "$before_tree $before_build/build"; do
  set -- $pair
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOCK_BENCH=ON \
    -DVARNOCK_BUILD_TESTS=OFF -DVARNOCK_BUILD_QT=OFF >/dev/null
  cmake --build "$2" >/dev/null
done
mkdir -p "$work"
[ -f "$work/a1920x1080.dlt" ] || "$after_build/bench/varnock-bench-animations" "$work"

python3 "$root/bench/compare.py" --work "$work" --rounds "${ROUNDS:-5}" \
  --build "$before_build/build" "$before" --build "$after_build" "working tree"
for build in "$before_build/build" "$after_build"; do
  echo "== micro-benchmarks of $build"
  VARNOCK_BENCH_DIR=$work/micro "$build/bench/varnock-micro-bench" --benchmark_min_time=0.2 \
    --benchmark_filter='Decode|Library' 2>/dev/null | grep -E '^BM_'
done
