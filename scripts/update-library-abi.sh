#!/usr/bin/env bash
# Writes libvarnock's record of its interface from the library as this tree
# builds it:
#   packaging/debian/libvarnockN.symbols   every symbol libvarnock.so.N exports, each with
#                                          the package version that first had it (a symbol
#                                          already listed keeps its version; all of them
#                                          start again with a new SONAME)
#   packaging/abi/libvarnock.so.N.abi      abidw's description of the ABI, types from the
#                                          installed public headers only, which
#                                          scripts/check-abi.sh holds the library to
# Run it when the interface changes on purpose: with a new SONAME, or for a
# compatible addition under the same one. Then commit both files.
#
#   scripts/update-library-abi.sh [BUILD]     (default build-abi, the library alone, built with -g)
#
# BUILD, when given, is a build folder already configured with -g (RelWithDebInfo
# or Debug, as build/ is); it is built and read as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=scripts/library-abi.sh
source scripts/library-abi.sh

if [ $# -gt 1 ] || [[ ${1:-} == -* ]]; then
  echo "usage: scripts/update-library-abi.sh [BUILD]" >&2
  exit 2
fi
if [ $# -eq 0 ]; then
  configure_abi_library "$root" "$root/build-abi"
  build_abi_library "$root/build-abi"
else
  build_abi_library "$(cd "$1" && pwd)"
fi

# The Debian package of the SONAME libvarnock.so.N is libvarnockN; the
# version a symbol appears in is the package's, which is the programs'
# version of project() (so that what dpkg-shlibdeps derives from it, >= that
# version, is met by the package that has the symbol).
major=${abi_soname##*.so.}
package=libvarnock$major
version=$(sed -n 's/^project(Varnock VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no version in CMakeLists.txt's project()" >&2; exit 1; }
symbols=packaging/debian/$package.symbols

# What is listed already, when it is of the same SONAME: name -> version.
declare -A known=()
if [ -f "$symbols" ] && [ "$(head -1 "$symbols" | cut -d' ' -f1)" = "$abi_soname" ]; then
  while read -r name since; do
    known[$name]=$since
  done < <(sed -n 's/^ \([^ ]*\) \([^ ]*\).*/\1 \2/p' "$symbols")
fi

# Every defined dynamic symbol as symbols files name it: NAME@VERSION, a
# version's own symbol as VERSION@VERSION, an unversioned one as NAME@Base.
mapfile -t exported < <(nm -D --defined-only "$abi_library" | awk '
  { name = $NF; type = $(NF - 1) }
  name ~ /@@/ { sub(/@@/, "@", name); print name; next }
  name ~ /@/ { print name; next }
  type == "A" { print name "@" name; next }
  { print name "@Base" }' | LC_ALL=C sort -u)
[ ${#exported[@]} -gt 0 ] || { echo "$abi_library exports nothing" >&2; exit 1; }

{
  echo "$abi_soname $package #MINVER#"
  echo "* Build-Depends-Package: libvarnock-dev"
  for name in "${exported[@]}"; do
    echo " $name ${known[$name]:-$version}"
  done
} >"$symbols.new"
mv "$symbols.new" "$symbols"
new=0
for name in "${exported[@]}"; do [ -n "${known[$name]:-}" ] || new=$((new + 1)); done
echo "wrote $symbols: ${#exported[@]} symbols, $new of them new (version $version)"

baseline=$(abi_baseline "$root" "$abi_soname")
mkdir -p "$(dirname "$baseline")"
# Paths left out and the types named by their hash, so that another checkout
# writes the same file but for a few types in another order.
abidw --headers-dir "$abi_headers" --drop-private-types --no-corpus-path --no-comp-dir-path \
  --short-locs --type-id-style hash --out-file "$baseline.new" "$abi_library"
grep -q '<abi-instr' "$baseline.new" \
  || { rm -f "$baseline.new"; echo "abidw found no types in $abi_library" >&2; exit 1; }
mv "$baseline.new" "$baseline"
echo "wrote $baseline from $abi_library"

# A new SONAME is a new package: its control files come from the old one's.
for kind in triggers lintian-overrides; do
  [ -f "packaging/debian/$package.$kind" ] && continue
  old=
  for candidate in packaging/debian/libvarnock[0-9]*."$kind"; do
    [ -f "$candidate" ] && old=$candidate && break
  done
  [ -n "$old" ] || continue
  old_package=$(basename "$old" ".$kind")
  sed "s/$old_package/$package/g" "$old" >"packaging/debian/$package.$kind"
  echo "made packaging/debian/$package.$kind from $old: git rm the old package's files"
done
