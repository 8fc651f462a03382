#!/usr/bin/env bash
# Installs the Debian packages Varnock needs, and any further ones named as
# arguments. Safe to run again: it does nothing when everything is there.
#
#   scripts/setup.sh            what building and running the programs take
#   scripts/setup.sh --test     that, and the test toolchains: GoogleTest,
#                               clang's fuzzer and sanitizers, clang-format,
#                               Xvfb and xdotool, mingw-w64 and wine, the
#                               packaging checks and the ABI gate, and what
#                               the Python module and its tests take
#                               (pybind11, NumPy, Dask)
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libcli11-dev nlohmann-json3-dev libspng-dev zlib1g-dev libgif-dev libwebp-dev libssl-dev
  qt6-base-dev fonts-dejavu-core
)
test_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev libpng-dev python3-pil
  xvfb xauth xdotool imagemagick
  clang libclang-rt-14-dev clang-format
  g++-mingw-w64-i686 wine wine32:i386 wine64 fonts-wine
  dpkg-dev lintian desktop-file-utils appstream shared-mime-info xdg-utils
  # The library's ABI gate (abidw, abidiff).
  abigail-tools
  libfile-mimeinfo-perl man-db file unzip
  emscripten node-acorn chromium
  # The gdk-pixbuf loader, built for the package and its tests.
  libgdk-pixbuf-2.0-dev
  python3-gi gir1.2-gdkpixbuf-2.0 libgdk-pixbuf2.0-bin bubblewrap gir1.2-gnomedesktop-4.0
  python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-dask
  python3-distributed python3-build python3-venv python3-setuptools python3-wheel patchelf
  # The stubs are checked with mypy --strict.
  python3-mypy
)
extra=()
for argument in "$@"; do
  case $argument in
    --test) packages+=("${test_packages[@]}") ;;
    -*) echo "usage: scripts/setup.sh [--test] [PACKAGE...]" >&2; exit 2 ;;
    *) extra+=("$argument") ;;
  esac
done
packages+=(${extra[@]+"${extra[@]}"})

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
# wine32 is a package of the i386 architecture.
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  dpkg --print-foreign-architectures | grep -qx i386 || "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends \
  -o DPkg::Lock::Timeout=300 "${missing[@]}"
