#!/usr/bin/env bash
# Installs the Debian packages that building and testing Varnock need, and
# any further ones named as arguments. Safe to run again: it does nothing
# when everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcli11-dev libspng-dev libpng-dev
  qt6-base-dev fonts-dejavu-core xvfb xauth xdotool imagemagick
  clang libclang-rt-14-dev
  g++-mingw-w64-i686 wine wine32:i386 wine64 fonts-wine
  emscripten node-acorn chromium dpkg-dev
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
# wine32 is a package of the i386 architecture.
dpkg --print-foreign-architectures | grep -qx i386 || "${as_root[@]}" dpkg --add-architecture i386
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
