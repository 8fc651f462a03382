#!/usr/bin/env bash
# The ABI gate: builds libvarnock alone with -g (build-abi/, a few seconds)
# and compares it with abidiff against the committed baseline of its SONAME,
# packaging/abi/libvarnock.so.N.abi, counting only the types of the installed
# public headers. Any difference fails: abidiff's status is a bitmask (4 any
# ABI change, such as a field appended to a struct; 8 an incompatible one,
# such as a function removed), and an appended field sets only 4.
#
#   scripts/check-abi.sh [--source DIR] [--build DIR] [-- CMAKE_ARG...]
#
# Exit status: 0 the same ABI, 1 a change, 2 the library or abidiff did not run.
# (--source and --build are for scripts/test-abi-gate.sh, which proves that
# a changed library fails.)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=scripts/library-abi.sh
source scripts/library-abi.sh

source_dir=$root
build=$root/build-abi
while [ $# -gt 0 ]; do
  case $1 in
    --source) source_dir=$(cd "$2" && pwd); shift 2 ;;
    --build) build=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: scripts/check-abi.sh [--source DIR] [--build DIR] [-- CMAKE_ARG...]" >&2; exit 2 ;;
  esac
done

command -v abidiff >/dev/null \
  || { echo "check-abi: abidiff not found (scripts/setup.sh --test installs abigail-tools)" >&2; exit 2; }
{ configure_abi_library "$source_dir" "$build" "$@" && build_abi_library "$build"; } \
  || { echo "check-abi: the library did not build" >&2; exit 2; }
# The baseline is this tree's, whichever source was built.
baseline=$(abi_baseline "$root" "$abi_soname")
if [ ! -f "$baseline" ]; then
  echo "check-abi: no ABI baseline for $abi_soname ($baseline);" \
    "make it with scripts/update-library-abi.sh" >&2
  exit 1
fi
grep -q '<abi-instr' "$baseline" \
  || { echo "check-abi: $baseline holds no types (made from a library without -g?)" >&2; exit 2; }

status=0
abidiff --headers-dir2 "$abi_headers" --drop-private-types --no-corpus-path \
  "$baseline" "$abi_library" >"$build/abidiff.txt" 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
  echo "check-abi: $abi_soname has the ABI of $(basename "$baseline")"
  exit 0
fi
cat "$build/abidiff.txt"
if [ $((status & 3)) -ne 0 ]; then
  echo "check-abi: abidiff failed (status $status)" >&2
  exit 2
fi
what="changed"
[ $((status & 8)) -ne 0 ] && what="changed incompatibly"
cat >&2 <<EOF
check-abi: the ABI of $abi_soname $what (abidiff status $status), against $baseline.
  An incompatible change needs a new SONAME: raise VARNOCK_LIBRARY_VERSION's major
  number in CMakeLists.txt, then run scripts/update-library-abi.sh.
  An intended compatible addition (a new function, a field after a struct_size):
  run scripts/update-library-abi.sh to regenerate the baseline and the symbols
  file, and commit both.
EOF
exit 1
