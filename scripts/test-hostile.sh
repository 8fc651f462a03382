#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# the threaded tests under ThreadSanitizer, then every fuzz target for a bounded time on its corpus (clang's libFuzzer).
#
#   scripts/test-hostile.sh [SECONDS_PER_FUZZ_TARGET]     (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
werror=OFF
[ -n "${CI:-}" ] && werror=ON

cmake --preset sanitize -DVARNOCK_WERROR="$werror" >/dev/null
cmake --build build-asan
ctest --preset sanitize -j "$(nproc)"

# The threads under ThreadSanitizer: files read at once through the library,
# the picture writers and the GIF coders.
cmake --preset tsan -DVARNOCK_WERROR="$werror" >/dev/null
cmake --build build-tsan --target core_tests cli_tests varnock-cli
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/core_tests \
  --gtest_filter='DeltaFileReader.*:StreamingReader.*:PoolTest.*:GifRun.*:Frames/*:Batch*'
# varnock-cli batch itself: its files on several threads, stopped by signals.
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/cli_tests --gtest_filter='Batch*:*/Batch*'

cmake --preset fuzz -DVARNOCK_WERROR="$werror" >/dev/null
cmake --build build-fuzz
# Limits that match what one input may cost: the fuzz targets cap a frame at
# 16 MiB, so no input needs more than a few hundred MB or a few seconds.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
for target in iff_walk delta_file info name_template encode_roundtrip animation bmp_encode library \
  thumbnail qt_plugin gdk_pixbuf report selection; do
  mkdir -p "$work/$target"
  corpus=$target
  # The library is compared with the run, and the desktop's plug points
  # read, on the delta files' corpus.
  case $target in library | thumbnail | qt_plugin | gdk_pixbuf) corpus=delta_file ;; esac
  dict=fuzz/delta.dict
  [ "$target" = report ] && dict=fuzz/report.dict
  [ "$target" = selection ] && dict=fuzz/selection.dict
  cp fuzz/corpus/"$corpus"/* "$work/$target/"
  build-fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -dict="$dict" -print_final_stats=1 -artifact_prefix="$work/$target-" \
    "$work/$target" >"$work/$target.log" 2>&1 &
  pids+=("$!:$target")
done
passed=0
failed=0
for entry in "${pids[@]}"; do
  if wait "${entry%%:*}"; then
    echo "fuzz ${entry#*:}: $(grep -E '^#[0-9]+.*DONE' "$work/${entry#*:}.log" | tail -1)"
    passed=$((passed + 1))
  else
    echo "fuzz ${entry#*:}: FAILED"; tail -40 "$work/${entry#*:}.log"
    # The input that broke it, kept where the work folder's removal does not
    # reach and shown whole, so that a find on a clean machine can be replayed.
    mkdir -p fuzz-findings
    for found in "$work/${entry#*:}"-*; do
      [ -f "$found" ] || continue
      cp "$found" fuzz-findings/
      echo "kept as fuzz-findings/$(basename "$found"):"; od -An -tx1 -v "$found" | head -300
    done
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" = 0 ]
