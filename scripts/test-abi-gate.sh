#!/usr/bin/env bash
# Proves that scripts/check-abi.sh catches a change of libvarnock's ABI: it
# builds deliberately changed libraries and expects the gate to fail on each,
# saying what to do:
#   - a field appended to a struct of the public headers (a copy of the tree
#     with the header changed): abidiff reports only "ABI change" (4), which
#     a gate that looked for incompatible changes (8) alone would let through;
#   - a function removed (compiled under another name).
# Both are picked from what the baseline holds, so that the proof keeps
# working whatever the interface is. Run by scripts/test.sh after the gate.
#
#   scripts/test-abi-gate.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=scripts/library-abi.sh
source scripts/library-abi.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=scripts/checks.sh
source "$root/scripts/checks.sh"

# The gate on a changed library: exit status 1 and the advice.
gate_fails() {  # gate_fails NAME CHECK-ABI-ARG...
  local name=$1 status=0
  shift
  scripts/check-abi.sh "$@" >"$work/$name.log" 2>&1 || status=$?
  if [ "$status" -ne 1 ] || ! grep -q 'needs a new SONAME' "$work/$name.log"; then
    echo "  check-abi.sh exited $status:" >&2
    sed 's/^/    /' "$work/$name.log" >&2
    return 1
  fi
}

# The baseline of the tree's SONAME, which the gate holds both to.
configure_abi_library "$root" "$root/build-abi"
build_abi_library "$root/build-abi"
baseline=$(abi_baseline "$root" "$abi_soname")
[ -f "$baseline" ] || { echo "no baseline $baseline: run scripts/update-library-abi.sh" >&2; exit 1; }

# A struct of the public C header that the ABI holds, defined there with its
# fields: the first one of the baseline.
tree=$work/tree
mkdir -p "$tree"
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
  [ -f "$file" ] && printf '%s\0' "$file"
done | tar -cf - --null -T - | tar -xf - -C "$tree"
struct=$(/usr/bin/python3 - "$baseline" "$tree/include/varnock" <<'PY'
import pathlib, re, sys
abi = pathlib.Path(sys.argv[1]).read_text()
headers = sorted(pathlib.Path(sys.argv[2]).glob("*.h"))
names = re.findall(r"<class-decl name='(varnock_\w+)' size-in-bits='\d+' is-struct='yes'", abi)
for name in dict.fromkeys(names):
    for header in headers:
        text = header.read_text()
        match = re.search(r"\bstruct\s+" + name + r"\s*\{", text)
        if not match:
            continue
        depth, at = 0, match.end() - 1
        for at in range(match.end() - 1, len(text)):
            depth += {"{": 1, "}": -1}.get(text[at], 0)
            if depth == 0:
                break
        header.write_text(text[:at] + "  int added_by_the_abi_check;\n" + text[at:])
        print(name)
        sys.exit(0)
sys.exit("no struct of the baseline is defined in the public headers")
PY
)
check "a field appended to struct $struct fails the gate" \
  gate_fails struct --source "$tree" --build "$work/build-struct"

# A C function the library exports, compiled under another name.
function=$(sed -n 's/^ \(varnock_[a-z0-9_]*\)@.*/\1/p' "packaging/debian/${abi_soname%%.so.*}${abi_soname##*.so.}.symbols" | head -1)
check "a C function to remove exports from the symbols file" test -n "$function"
check "$function removed fails the gate" gate_fails function --build "$work/build-function" \
  -- "-DCMAKE_CXX_FLAGS=-D$function=${function}_removed_by_the_abi_check"

echo "abi gate: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
