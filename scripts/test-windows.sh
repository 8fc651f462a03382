#!/usr/bin/env bash
# Cross-builds Varnock for 32-bit Windows, runs the unit tests under wine,
# then drives varnock.exe on a private X server (tests/win32/gui_test.sh).
# The GUI test takes its delta file and reference pictures from the native
# build in build/ (scripts/build.sh makes it).
#
#   scripts/test-windows.sh            (VARNOCK_WIN_BUILD picks another build folder)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VARNOCK_WIN_BUILD:-build-win}
werror=OFF
[ -n "${CI:-}" ] && werror=ON

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DVARNOCK_WERROR="$werror"
cmake --build "$build"

status=0
(
  cd "$build"
  unset DISPLAY   # the unit tests need no X server
  export WINEPREFIX=$PWD/wineprefix WINEARCH=win32 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  if [ ! -d "$WINEPREFIX" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  # A persistent server and one warm-up run, or each test waits for wine's
  # services to let go of CTest's output pipe.
  wineserver -p
  wine cmd /c exit 0 >/dev/null 2>&1
  trap 'wineserver -k' EXIT
  ctest --output-on-failure
) || status=1

tests/win32/gui_test.sh "$build" || status=1
exit "$status"
