#!/usr/bin/env bash
# Fails, naming the files, when a tracked C++ file is not as clang-format
# (Debian's clang-format 14, the root .clang-format) would write it. Fix with
#   git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
command -v "$clang_format" >/dev/null || {
  echo "check-format: $clang_format not found (scripts/setup.sh --test installs it)" >&2
  exit 2
}

# Tracked files still in the working tree (a deletion not yet committed has nothing to check).
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c' '*.cc' '*.hpp' | while read -r f; do
  [ -f "$f" ] && printf '%s\n' "$f"
done)
[ ${#files[@]} -gt 0 ] || { echo "check-format: no C++ files found" >&2; exit 2; }

report=$(mktemp)
trap 'rm -f "$report"' EXIT
status=0
"$clang_format" --dry-run --Werror "${files[@]}" 2>"$report" || status=$?
if [ "$status" -ne 0 ]; then
  mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' \
    "$report" | sort -u)
  if [ ${#unformatted[@]} -eq 0 ]; then
    # Not a formatting difference: a bad style file, an unreadable file.
    cat "$report" >&2
    echo "check-format: $clang_format failed (exit $status)" >&2
    exit 2
  fi
  echo "check-format: ${#unformatted[@]} file(s) differ from what $clang_format writes:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "fix with: $clang_format -i FILE..." >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
