#!/usr/bin/env bash
# Builds the packages into dist/:
#   varnock_VERSION_ARCH.deb    from a release build with Debian's hardening flags (build-deb/)
#   varnock-VERSION-win32.zip   from the Windows cross build (build-win/, as scripts/test-windows.sh)
#
#   scripts/package.sh [deb|zip]...        (default: deb)
set -euo pipefail
cd "$(dirname "$0")/.."
werror=OFF
[ -n "${CI:-}" ] && werror=ON
mkdir -p dist
[ $# -gt 0 ] || set -- deb

for kind in "$@"; do
  case $kind in
    deb)
      # The flags Debian builds its own packages with: fortified functions,
      # stack protector, read-only relocations bound at start.
      export DEB_BUILD_MAINT_OPTIONS=hardening=+all
      # As Debian builds with CMake: build type None, so that these flags
      # (-O2 -g) are all there is, and no -Werror, which is for the test builds.
      # Prefix /usr: the library in the multiarch folder, varnock.pc saying /usr.
      cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=None -DVARNOCK_BUILD_TESTS=OFF \
        -DCMAKE_INSTALL_PREFIX=/usr \
        -DVARNOCK_WERROR=OFF \
        -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
        -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
        -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
      cmake --build build-deb
      (cd build-deb && cpack -G DEB -B "$PWD/../dist" >/dev/null)
      ;;
    zip)
      cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
        -DVARNOCK_WERROR="$werror" >/dev/null
      cmake --build build-win
      (cd build-win && cpack -G ZIP -B "$PWD/../dist" >/dev/null)
      ;;
    *) echo "usage: scripts/package.sh [deb|zip]..." >&2; exit 2 ;;
  esac
done
rm -rf dist/_CPack_Packages
ls -1 dist/*.deb dist/*.zip 2>/dev/null || true
