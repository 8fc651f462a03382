#!/usr/bin/env bash
# clang-tidy 14 with the root .clang-tidy over the sources in
# build/compile_commands.json (scripts/build.sh writes it). Prints each finding
# once, keeps clang-tidy's full output in build/tidy.log, and fails when there
# is any. Not part of scripts/test.sh: the whole tree takes minutes.
#
#   scripts/tidy.sh [PATH...]     only the sources under these files or folders
#                                 (default: every source, tests/ included)
#   JOBS=N scripts/tidy.sh        N files at a time (default 8)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh clang-tidy
[ -f build/compile_commands.json ] || scripts/build.sh >/dev/null

# The project's own sources: not what the build generates (moc, rcc).
mapfile -t sources < <(/usr/bin/python3 - "$root" "$@" <<'PY'
import json, os, sys
root, wanted = sys.argv[1], [os.path.abspath(p) for p in sys.argv[2:]]
build = os.path.join(root, "build") + os.sep
files = set()
for entry in json.load(open(os.path.join(root, "build", "compile_commands.json"))):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(build) or not path.startswith(root + os.sep):
        continue
    if wanted and not any(path == w or path.startswith(w + os.sep) for w in wanted):
        continue
    files.add(path)
print("\n".join(sorted(files)))
PY
)
[ ${#sources[@]} -gt 0 ] && [ -n "${sources[0]}" ] || { echo "tidy: no sources to check" >&2; exit 2; }

log=build/tidy.log
printf '%s\n' "${sources[@]}" |
  xargs -P "${JOBS:-8}" -n 1 clang-tidy-14 -p build --quiet >"$log" 2>/dev/null || true
# A header's finding comes once from every file that includes it.
mapfile -t findings < <(grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error):' "$log" |
  sed "s|^$root/||" | sort -u)
if [ ${#findings[@]} -gt 0 ]; then
  printf '%s\n' "${findings[@]}"
  echo "tidy: ${#findings[@]} finding(s) in ${#sources[@]} files; the full output is in $log" >&2
  exit 1
fi
echo "tidy: ${#sources[@]} files, no findings"
