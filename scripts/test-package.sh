#!/usr/bin/env bash
# Tests Varnock as a user gets it. Builds the Debian packages (scripts/package.sh),
# has lintian check them, builds the library alone and installs it and the
# packages' build's library components under a prefix, moved afterwards, and
# builds the library's example against each tree (varnock.pc, shared and
# static, and find_package), installs the packages with apt on this machine,
# converts the sample with the installed varnock-cli, builds the library's
# example against the installed libvarnock (pkg-config and find_package) and
# checks what the library exports, starts the installed varnock
# (offscreen, then on a private X server where Escape closes it, then with
# xdg-open on a file as a file manager does), asks the
# desktop what a *.DLT file is and what opens it, removes the package again
# and checks that nothing of it is left. Then unpacks the Windows zip and runs
# both programs from it under wine.
#
#   scripts/test-package.sh [deb] [zip]       (default: both)
#
# Needs root (or sudo) for apt, and what `scripts/setup.sh --test` installs.
# Whatever happens, the packages and any package that their installation
# brought in are removed again on the way out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[ $# -gt 0 ] || set -- deb zip

# shellcheck source=scripts/checks.sh
source "$root/scripts/checks.sh"
same() { [ "$1" = "$2" ] || { echo "  got '$1', expected '$2'" >&2; return 1; }; }
logged() {  # logged LOG COMMAND...: runs the command into LOG, shown when it fails
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log"; return 1; }
}

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
apt_get() {
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -y -q -o DPkg::Lock::Timeout=300 "$@"
}

version=$(sed -n 's/^project(Varnock VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The library's own version: its major number is the SONAME's and the package's.
library_version=$(sed -n 's/^set(VARNOCK_LIBRARY_VERSION \([0-9.]*\))$/\1/p' CMakeLists.txt)
soname=libvarnock.so.${library_version%%.*}
library_wanted=${library_version%.*}  # find_package(Varnock 1.0)
library_package=libvarnock${library_version%%.*}
packages=(varnock "$library_package" libvarnock-dev python3-varnock)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
pixbuf_cache=/usr/lib/$multiarch/gdk-pixbuf-2.0/2.10.0/loaders.cache
work=$(mktemp -d)
xvfb_pid=
brought_in=()
installed_here=false

any_installed() {
  dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | grep -qv "not-installed"
}

cleanup() {
  local status=$?
  set +e
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  if $installed_here || any_installed; then
    echo "removing the packages again"
    apt_get purge "${packages[@]}" >/dev/null 2>&1 \
      || "${as_root[@]}" dpkg --purge "${packages[@]}" >/dev/null 2>&1
  fi
  if [ ${#brought_in[@]} -gt 0 ]; then
    echo "removing what its installation brought in: ${brought_in[*]}"
    apt_get purge "${brought_in[@]}" >/dev/null 2>&1
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Every file and folder of this machine whose name says varnock.
varnock_files() {
  find /usr /etc /opt /var/lib/dpkg/info -iname '*varnock*' 2>/dev/null | LC_ALL=C sort
}
# The desktop's caches that would name the package's files or type.
caches_naming_varnock() {
  grep -l -a -i varnock /usr/share/applications/mimeinfo.cache /usr/share/mime/mime.cache \
    /usr/share/mime/types /usr/share/mime/globs2 /usr/share/icons/hicolor/icon-theme.cache \
    "$pixbuf_cache" 2>/dev/null || true
}

# The width and height of a window on the private X server.
window_size() {
  DISPLAY=:$(cat "$work/display") xdotool getwindowgeometry --shell "$1" 2>/dev/null \
    | sed -n 's/^\(WIDTH\|HEIGHT\)=//p' | tr '\n' x
}

test_deb() {
  echo "== the Debian package"
  scripts/package.sh deb
  local arch deb debs=() package
  arch=$(dpkg --print-architecture)
  for package in "${packages[@]}"; do
    debs+=("$root/dist/${package}_${version}_${arch}.deb")
    check "the package is named ${package}_${version}_${arch}.deb" test -f "${debs[-1]}"
  done
  deb=${debs[0]}

  local verdict=0
  lintian --fail-on error --display-info --pedantic "${debs[@]}" >"$work/lintian.txt" 2>&1 \
    || verdict=$?
  grep -v 'running with root' "$work/lintian.txt" || true
  check "lintian reports no error" same "$verdict" 0
  mkdir -p "$work/unpacked"
  dpkg-deb -x "$deb" "$work/unpacked"
  check "the desktop entry is valid" \
    desktop-file-validate "$work/unpacked/usr/share/applications/varnock.desktop"
  check "the AppStream metadata is valid" \
    appstreamcli validate --no-net --pedantic \
      "$work/unpacked/usr/share/metainfo/org.varnock.varnock.metainfo.xml"

  # Leftovers of an earlier run that stopped in the middle go first.
  if any_installed; then
    echo "varnock is installed already: purging it first"
    apt_get purge "${packages[@]}" >/dev/null
  fi

  # Before the packages are installed, so that nothing is found in /usr.
  write_consumers
  test_relocated_library
  local before
  before=$(varnock_files)
  check "nothing named varnock on the machine before" same "$before" ""
  check "no desktop cache names varnock before" same "$(caches_naming_varnock)" ""

  # What apt will bring in besides the package is removed again afterwards.
  mapfile -t brought_in < <(apt-get install -s --no-install-recommends "${debs[@]}" 2>/dev/null \
    | sed -n 's/^Inst \([^ ]*\) .*/\1/p' | grep -vxF "${packages[@]/#/-e}" || true)
  installed_here=true
  apt_get install --no-install-recommends "${debs[@]}" >"$work/apt-install.log" 2>&1 \
    || { cat "$work/apt-install.log"; return 1; }
  for package in "${packages[@]}"; do
    check "$package installed with apt" \
      same "$(dpkg-query -W -f='${Status} ${Version}' "$package")" "install ok installed $version"
  done

  check "the installed README's links lead to installed files" bash -c '
    doc=/usr/share/doc/varnock
    for link in $(grep -o "](\([^)#:]*\)" "$doc/README.md" | sed "s/^](//" | sort -u); do
      [ -e "$doc/$link" ] || { echo "  $link is not installed" >&2; exit 1; }
    done'
  check "varnock-cli --version shows $version" same "$(varnock-cli --version)" "varnock-cli $version"
  check "both programs are on PATH" same "$(command -v varnock varnock-cli | tr '\n' ' ')" \
    "/usr/bin/varnock /usr/bin/varnock-cli "
  check "both manual pages are found" \
    same "$(man -w varnock varnock-cli | tr '\n' ' ')" \
    "/usr/share/man/man1/varnock.1.gz /usr/share/man/man1/varnock-cli.1.gz "
  check "the icon is in the theme at 8 sizes" \
    same "$(ls /usr/share/icons/hicolor/*/apps/varnock.png | wc -l)" 8
  local size
  for size in 16 48 256; do
    check "the ${size}x${size} icon has that size" \
      same "$(identify -format '%wx%h' "/usr/share/icons/hicolor/${size}x${size}/apps/varnock.png")" \
      "${size}x${size}"
  done

  # The sample, converted by the installed program, as the build converts it.
  mkdir -p "$work/installed" "$work/built"
  check "the installed varnock-cli converts the sample" \
    bash -c "cd '$work/installed' && varnock-cli convert '$root/samples/walk.dlt' -o walk -q"
  check "into 24 pictures" same "$(ls "$work/installed" | wc -l)" 24
  if [ -x build/cli/varnock-cli ]; then
    (cd "$work/built" && "$root/build/cli/varnock-cli" convert "$root/samples/walk.dlt" -o walk -q)
    check "its pictures are those of the build" diff -r "$work/built" "$work/installed"
  fi
  # batch --report's SHA-256 comes from OpenSSL's libcrypto, loaded when it first hashes.
  check "varnock depends on libssl3" \
    grep -qE '(^|, )libssl3( |,|$)' <<<"$(dpkg-query -W -f='${Depends}' varnock)"
  mkdir -p "$work/batch/in"
  cp samples/walk.dlt "$work/batch/in/"
  check "the installed varnock-cli batch --report names the sample by its SHA-256" bash -c "
    cd '$work/batch' && varnock-cli batch in -o out --report r.jsonl -q &&
    grep -qF '\"sha256\":\"$(sha256sum samples/walk.dlt | cut -c1-64)\"' r.jsonl"

  # The Python module, in Debian's python3, writes the same pictures.
  mkdir -p "$work/python"
  cat >"$work/convert.py" <<'PY'
import sys
import varnock
assert varnock.__file__.startswith(sys.argv[2]), varnock.__file__
varnock.convert(sys.argv[1], "walk")
PY
  check "the installed Python module converts the sample" bash -c "cd '$work/python' && \
    /usr/bin/python3 '$work/convert.py' '$root/samples/walk.dlt' /usr/lib/python3/dist-packages/"
  check "into the pictures varnock-cli writes" diff -r "$work/python" "$work/installed"

  # The file type: by name in any case, and by content under any name.
  cp samples/walk.dlt "$work/WALK.DLT"
  cp samples/walk.dlt "$work/walk-without-extension"
  printf 'FORM\0\0\0\4ILBM' >"$work/picture-without-extension"
  check "a *.DLT file is a delta animation" \
    same "$(xdg-mime query filetype "$work/WALK.DLT")" application/x-varnock-delta
  check "a *.dlt file is a delta animation" \
    same "$(xdg-mime query filetype "$root/samples/walk.dlt")" application/x-varnock-delta
  check "a delta file without extension is known by its content" \
    same "$(xdg-mime query filetype "$work/walk-without-extension")" application/x-varnock-delta
  check "another IFF file is not a delta animation" \
    test "$(xdg-mime query filetype "$work/picture-without-extension")" != application/x-varnock-delta
  check "varnock opens delta animations" \
    same "$(xdg-mime query default application/x-varnock-delta)" varnock.desktop

  check "bash completes varnock-cli's subcommands" same "$(bash -c '
    source /usr/share/bash-completion/completions/varnock-cli
    COMP_WORDS=(varnock-cli co); COMP_CWORD=1; _varnock_cli; echo "${COMPREPLY[*]}"')" convert

  # The installed dialog: offscreen it starts and stays up with its presets.
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work varnock "DELTA=$work/WALK.DLT" \
    "PICTURE=$work/installed/again" >"$work/offscreen.log" 2>&1 &
  local pid=$!
  sleep 2
  check "the installed varnock starts offscreen and stays up" kill -0 "$pid"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true

  # On a real X server its window shows, and Escape closes it with status 0.
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  xvfb_pid=$!
  local waited=0
  until [ -s "$work/display" ] || [ $waited -ge 100 ]; do sleep 0.1; waited=$((waited + 1)); done
  DISPLAY=:$(cat "$work/display") XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=xcb \
    varnock "DELTA=$work/WALK.DLT" >"$work/x.log" 2>&1 &
  pid=$!
  local window=
  for ((waited = 0; waited < 150; waited++)); do
    window=$(DISPLAY=:$(cat "$work/display") xdotool search --onlyvisible --name '^Varnock$' 2>/dev/null | head -1) || true
    [ -n "$window" ] && break
    sleep 0.1
  done
  check "the installed varnock shows its window" test -n "$window"
  local dialog_size=
  if [ -n "$window" ]; then
    dialog_size=$(window_size "$window")
    sleep 0.5
    DISPLAY=:$(cat "$work/display") import -window root "$root/dist/installed-varnock.png" || true
    DISPLAY=:$(cat "$work/display") xdotool windowfocus --sync "$window" key Escape
  fi
  local status=0
  for ((waited = 0; waited < 100; waited++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null && status=timeout
  [ "$status" = timeout ] || { wait "$pid" || status=$?; }
  check "Escape closes it with exit status 0" same "$status" 0

  # As a file manager opens a file: xdg-open, here with its own launcher as
  # outside a full desktop, runs the desktop entry's Exec line. The path,
  # spaces and all, must reach the dialog as one DELTA preset.
  local opened="$work/a folder/walk in the park.dlt"
  mkdir -p "$work/a folder"
  cp samples/walk.dlt "$opened"
  env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
    DISPLAY=:$(cat "$work/display") XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=xcb \
    xdg-open "$opened" >"$work/xdg-open.log" 2>&1 &
  pid=$!
  window=
  for ((waited = 0; waited < 150; waited++)); do
    window=$(DISPLAY=:$(cat "$work/display") xdotool search --onlyvisible --name '^Varnock$' 2>/dev/null | head -1) || true
    [ -n "$window" ] && break
    sleep 0.1
  done
  check "xdg-open on a *.dlt shows a varnock window" test -n "$window"
  if [ -n "$window" ]; then
    local dialog_pid arguments
    dialog_pid=$(DISPLAY=:$(cat "$work/display") xdotool getwindowpid "$window" 2>/dev/null) || true
    arguments=$(tr '\0' '\n' <"/proc/${dialog_pid:-0}/cmdline" 2>/dev/null | tail -n +2) || true
    check "it started the dialog with the path as its one argument, DELTA=path" \
      same "$arguments" "DELTA=$opened"
    # "Unknown argument" would come in a box with the same caption.
    check "the window is the dialog, not a box" same "$(window_size "$window")" "$dialog_size"
    sleep 0.5
    DISPLAY=:$(cat "$work/display") import -window root "$root/dist/xdg-open-varnock.png" || true
    DISPLAY=:$(cat "$work/display") xdotool windowfocus --sync "$window" key Escape
  fi
  status=0
  for ((waited = 0; waited < 100; waited++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null && status=timeout
  [ "$status" = timeout ] || { wait "$pid" || status=$?; }
  check "Escape closes it, and xdg-open ends with exit status 0" same "$status" 0
  [ "$status" = 0 ] || cat "$work/xdg-open.log"

  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=

  test_installed_library
  test_installed_desktop

  apt_get purge "${packages[@]}" >"$work/apt-purge.log" 2>&1 \
    || { cat "$work/apt-purge.log"; return 1; }
  installed_here=false
  if [ ${#brought_in[@]} -gt 0 ]; then
    apt_get purge "${brought_in[@]}" >/dev/null
    brought_in=()
  fi
  for package in "${packages[@]}"; do
    check "$package removed with apt" \
      same "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || echo none)" none
  done
  check "nothing named varnock is left" same "$(varnock_files)" "$before"
  check "no desktop cache names varnock any more" same "$(caches_naming_varnock)" ""
  check "the desktop forgot the file type" \
    test "$(xdg-mime query filetype "$work/walk-without-extension")" != application/x-varnock-delta
}

# The library's example (C) and a C++ program, as another project builds
# them against the library's files: with varnock.pc, linked with the shared
# library and, statically, with libvarnock.a alone and what Libs.private
# names; with find_package(Varnock), Varnock::varnock and
# Varnock::varnock_static. Each is run on the sample.
#   test_consumers LABEL [LIBDIR]
# LIBDIR: the folder of an installed tree's library, whose pkgconfig/ alone
# pkg-config reads and where the programs must find the library (default:
# the machine's own, /usr).
pkg_config_in() {  # pkg_config_in PCDIR ARG...: pkg-config reading only PCDIR (empty: the machine's)
  local pcdir=$1
  shift
  if [ -n "$pcdir" ]; then
    PKG_CONFIG_LIBDIR=$pcdir PKG_CONFIG_PATH='' pkg-config "$@"
  else
    pkg-config "$@"
  fi
}
link_with_pc() {  # link_with_pc PCDIR OUTPUT shared|static
  local cflags libs word linked=()
  cflags=$(pkg_config_in "$1" --cflags varnock) || return 1
  if [ "$3" = static ]; then
    # pkg-config --static adds Libs.private; -lvarnock alone is made to take
    # the archive, which ld passes over for the .so beside it.
    libs=$(pkg_config_in "$1" --static --libs varnock) || return 1
    for word in $libs; do
      if [ "$word" = -lvarnock ]; then linked+=("-Wl,-Bstatic" -lvarnock "-Wl,-Bdynamic"); else linked+=("$word"); fi
    done
  else
    libs=$(pkg_config_in "$1" --libs varnock) || return 1
    read -ra linked <<<"$libs"
  fi
  read -ra cflags <<<"$cflags"
  cc -std=c99 -Wall -Wextra -Werror "$work/frame_checksums.c" -o "$2" ${cflags[@]+"${cflags[@]}"} "${linked[@]}"
}
uses_library() {  # uses_library BINARY LIBRARY-FILE [LIBDIR]: the dynamic linker takes that file
  same "$(LD_LIBRARY_PATH=${3:-} ldd "$1" | awk -v name="$soname" '$1 == name { print $3 }' \
    | xargs -r readlink -f)" "$(readlink -f "$2")"
}
no_shared_library() {  # no_shared_library BINARY
  ! ldd "$1" | grep -q libvarnock
}
prints_the_checksums() {  # prints_the_checksums BINARY [LIBDIR]: as the example built in the tree
  local printed
  printed=$(LD_LIBRARY_PATH=${2:-} "$1" samples/walk.dlt 2>&1) || { echo "  $printed" >&2; return 1; }
  if [ -n "$expected_checksums" ]; then
    same "$printed" "$expected_checksums"
  else
    same "$(head -1 <<<"$printed")" "samples/walk.dlt: 81x61, 24 pictures"
  fi
}
cmake_consumer() {  # cmake_consumer SOURCE BUILD CMAKE_ARG...: configures and builds it
  local source=$1 build=$2
  shift 2
  logged "$build.log" bash -c 'cmake -S "$0" -B "$1" -G Ninja "${@:2}" && cmake --build "$1"' \
    "$source" "$build" "$@"
}
test_consumers() {
  local label=$1 libdir=${2:-} pcdir='' outside
  [ -n "$libdir" ] && pcdir=$libdir/pkgconfig
  local library=${libdir:-/usr/lib/$multiarch}/$soname
  outside=$(mktemp -d "$work/consumer.XXXXXX")
  check "$label: pkg-config knows varnock $library_version" \
    same "$(pkg_config_in "$pcdir" --modversion varnock)" "$library_version"
  check "$label: the example links with varnock.pc" link_with_pc "$pcdir" "$outside/shared" shared
  check "$label: it uses that $soname" uses_library "$outside/shared" "$library" "$libdir"
  check "$label: and prints every picture's checksum" prints_the_checksums "$outside/shared" "$libdir"
  check "$label: the example links statically with varnock.pc --static" \
    link_with_pc "$pcdir" "$outside/static" static
  check "$label: it needs no libvarnock.so" no_shared_library "$outside/static"
  check "$label: and prints every picture's checksum" prints_the_checksums "$outside/static"

  cp -r "$work/c" "$work/cxx" "$outside/"
  local prefix=()
  [ -n "$libdir" ] && prefix=(-DCMAKE_PREFIX_PATH="$libdir/cmake" -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF)
  check "$label: the example builds in a C project with find_package(Varnock $library_wanted)" \
    cmake_consumer "$outside/c" "$outside/c/build" -DCMAKE_C_FLAGS='-Wall -Wextra -Werror' \
      -DVARNOCK_WANTED="$library_wanted" ${prefix[@]+"${prefix[@]}"}
  check "$label: a C++ program builds with it" \
    cmake_consumer "$outside/cxx" "$outside/cxx/build" -DVARNOCK_WANTED="$library_wanted" \
      ${prefix[@]+"${prefix[@]}"}
  local binary
  for binary in c/build/frame_checksums cxx/build/pictures; do
    check "$label: $binary (Varnock::varnock) uses that $soname" \
      uses_library "$outside/$binary" "$library"
  done
  check "$label: it prints every picture's checksum" \
    prints_the_checksums "$outside/c/build/frame_checksums"
  check "$label: frame_checksums_static (Varnock::varnock_static) needs no libvarnock.so" \
    no_shared_library "$outside/c/build/frame_checksums_static"
  check "$label: and prints every picture's checksum" \
    prints_the_checksums "$outside/c/build/frame_checksums_static"
  check "$label: the C++ interface reads the sample's last picture" \
    same "$("$outside/cxx/build/pictures" samples/walk.dlt)" "24 pictures, the last is number 23"
}

# The consumers' sources, and what the example prints (as built in the tree,
# where there is a build).
write_consumers() {
  mkdir -p "$work/c" "$work/cxx"
  cp examples/frame_checksums.c "$work/"
  cp examples/frame_checksums.c "$work/c/"
  # A project of C alone: the static library brings the C++ runtime itself.
  cat >"$work/c/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(varnock_c_consumer LANGUAGES C)
find_package(Varnock ${VARNOCK_WANTED} REQUIRED)
add_executable(frame_checksums frame_checksums.c)
target_link_libraries(frame_checksums PRIVATE Varnock::varnock)
add_executable(frame_checksums_static frame_checksums.c)
target_link_libraries(frame_checksums_static PRIVATE Varnock::varnock_static)
CMAKE
  cat >"$work/cxx/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(varnock_cxx_consumer LANGUAGES CXX)
find_package(Varnock ${VARNOCK_WANTED} REQUIRED)
add_executable(pictures pictures.cpp)
target_link_libraries(pictures PRIVATE Varnock::varnock)
CMAKE
  cat >"$work/cxx/pictures.cpp" <<'CXX'
#include <varnock/delta_file.h>

#include <cstdio>

int main(int, char** argv) {
  varnock::lib::Error error;
  auto file = varnock::lib::DeltaFile::open(argv[1], error);
  varnock::lib::Frame frame;
  if (!file || !file->read(-1, frame, error)) {
    std::printf("%s\n", error.describe().c_str());
    return 1;
  }
  std::printf("%lld pictures, the last is number %lld\n", static_cast<long long>(file->pictures()),
              static_cast<long long>(frame.number));
  return 0;
}
CXX
  expected_checksums=
  if [ -x build/tests/frame_checksums ]; then
    expected_checksums=$(build/tests/frame_checksums samples/walk.dlt)
  fi
}

# The library installed under a prefix, then moved: varnock.pc finds its
# tree from where it lies, and so does the CMake package. Once from the
# library-only build (libdir lib), once the library and development
# components of the packages' build (multiarch libdir, prefix /usr).
test_relocated_library() {
  local build=$work/build-library tree
  check "the library-only build configures and builds" logged "$work/library-only.log" \
    bash -c "cmake -S '$root' -B '$build' -G Ninja -DVARNOCK_LIBRARY_ONLY=ON -DVARNOCK_BUILD_TESTS=OFF \
      && cmake --build '$build'"
  check "it builds no program, plug-in or Python module" \
    same "$(cmake --build "$build" --target help | grep -cE '^(varnock|varnock-cli|varnock-thumbnailer|qdlt|pixbufloader-varnock|_varnock|core_tests):')" 0
  tree=$work/trees/library-only
  check "cmake --install --prefix installs it" logged "$work/install-library-only.log" \
    cmake --install "$build" --prefix "$tree"
  check "the library-only tree holds only the library's files" same "$(cd "$tree" && find . ! -type d \
    | grep -vE '^\./(include/varnock/[a-z_]+\.h|lib/libvarnock\.(a|so|so\.[0-9.]+)|lib/pkgconfig/varnock\.pc|lib/cmake/Varnock/Varnock[A-Za-z-]*\.cmake|share/doc/libvarnock[^/]*/.*|share/lintian/overrides/libvarnock[0-9]+)$' || true)" ""
  check "with the static library beside the shared one" test -f "$tree/lib/libvarnock.a"
  check "and the version header" grep -q "define VARNOCK_VERSION_MAJOR ${library_version%%.*}$" \
    "$tree/include/varnock/version.h"
  test_consumers "library-only tree" "$tree/lib"
  mv "$tree" "$work/trees/library-only-moved"
  test_consumers "library-only tree, moved" "$work/trees/library-only-moved/lib"

  # Component library is what a program linked with it needs at run time.
  tree=$work/trees/runtime
  check "the packages' build installs component library under a prefix" \
    logged "$work/install-runtime.log" cmake --install build-deb --component library --prefix "$tree"
  check "which holds $soname, no header, link name or static library" \
    same "$(cd "$tree" && find . -name 'libvarnock*' ! -type d -path "./lib/*" -printf '%f\n' \
      | LC_ALL=C sort | tr '\n' ' ')$(test -e "$tree/include" && echo include)" \
      "$soname $soname.${library_version#*.} "
  tree=$work/trees/components
  local component
  for component in library development; do
    check "the packages' build installs component $component under a prefix" \
      logged "$work/install-$component.log" \
      cmake --install build-deb --component "$component" --prefix "$tree"
  done
  mv "$tree" "$work/trees/components-moved"
  test_consumers "components' tree, moved" "$work/trees/components-moved/lib/$multiarch"
}

# The installed libvarnock as another program's build uses it: the example
# and a C++ program compiled from a folder outside the tree, with pkg-config
# and with find_package, what the library exports, and what a package built
# against it would depend on.
test_installed_library() {
  local libdir library
  libdir=/usr/lib/$multiarch
  library=$libdir/$soname
  check "$soname is installed, with that SONAME" \
    same "$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')" "$soname"
  check "libvarnock.a is installed beside it" test -f "$libdir/libvarnock.a"
  # Only the C functions (varnock_*), the varnock::lib interface and the
  # symbol version: nothing of the core, no std:: template.
  local exported others
  exported=$(nm -D --defined-only "$library" | awk '{print $3}' | c++filt)
  others=$(grep -vE '^(varnock_[a-z0-9_]+|varnock::lib::[^@]*|VARNOCK_[0-9A-Z_.]+)(@@VARNOCK_[0-9A-Z_.]+)?$' \
    <<<"$exported" || true)
  check "$soname exports only its interface" same "$others" ""
  check "it exports what its package's symbols file lists" logged "$work/exports.log" \
    cmake -DLIBRARY="$library" -DSYMBOLS="$(dpkg-query --control-path "$library_package" symbols)" \
      -P packaging/checks/library-exports-only-its-api.cmake
  local program
  for program in /usr/bin/varnock /usr/bin/varnock-cli; do
    check "$program is linked statically with the library" \
      bash -c "! readelf -d '$program' | grep -q libvarnock"
  done

  test_consumers "installed"
  local outside=$work/consumer-old
  mkdir -p "$outside"
  cp -r "$work/c" "$outside/"
  check "find_package(Varnock 0.1) does not take $soname" \
    bash -c "! cmake -S '$outside/c' -B '$outside/build' -G Ninja -DVARNOCK_WANTED=0.1 >/dev/null 2>&1"

  # What dpkg-shlibdeps makes of a program linked with it, from the symbols
  # file: a dependency the installed package meets.
  mkdir -p "$outside/shlibdeps/debian"
  touch "$outside/shlibdeps/debian/control"
  link_with_pc "" "$outside/frame_checksums" shared
  local depends needed
  depends=$(cd "$outside/shlibdeps" && dpkg-shlibdeps -O "$outside/frame_checksums" 2>&1) || true
  needed=$(sed -n "s/.*$library_package (>= \([^)]*\)).*/\1/p" <<<"$depends")
  check "a program linked with it depends on $library_package (>= ${needed:-?})" test -n "$needed"
  check "which the installed $library_package $version meets" \
    dpkg --compare-versions "$version" ge "${needed:-none}"
}

# The desktop's plug points as installed: the thumbnailer run as its
# .thumbnailer file says, inside the sandbox GNOME's thumbnail factory puts
# it in (only /usr and the loader's cache are seen); the Qt plugin found by
# Qt itself; the gdk-pixbuf loader in the loaders cache that Debian's
# trigger rebuilt; image viewers offered the file type.
test_installed_desktop() {
  local entry=/usr/share/thumbnailers/varnock.thumbnailer exec
  check "the thumbnailer entry is installed" test -f "$entry"
  exec=$(sed -n 's/^Exec=//p' "$entry")
  check "its TryExec is on PATH" command -v "$(sed -n 's/^TryExec=//p' "$entry")"
  local sandbox=$work/thumbnail
  mkdir -p "$sandbox/out"
  cp samples/walk.dlt "$sandbox/in.dlt"
  local command=${exec//%s/256}
  command=${command//%i//tmp/in.dlt}
  command=${command//%o//tmp/out/walk.png}
  # As gnome-desktop's thumbnail script runs it, without its seccomp filter.
  # shellcheck disable=SC2086
  check "the Exec line makes a thumbnail in the file manager's sandbox" \
    bwrap --ro-bind /usr /usr --symlink usr/lib /lib --symlink usr/lib64 /lib64 \
      --symlink usr/bin /bin --symlink usr/sbin /sbin --ro-bind /etc/ld.so.cache /etc/ld.so.cache \
      --ro-bind-try /etc/alternatives /etc/alternatives --proc /proc --dev /dev --chdir / \
      --tmpfs /tmp --ro-bind "$sandbox/in.dlt" /tmp/in.dlt --bind "$sandbox/out" /tmp/out \
      --unshare-all --die-with-parent --setenv PATH /usr/bin $command
  check "of 243x183 (three times the sample)" \
    same "$(identify -format '%wx%h' "$sandbox/out/walk.png" 2>/dev/null)" 243x183
  # GNOME's own thumbnail factory, as a file manager asks it (it runs the
  # Exec line in its bubblewrap sandbox): normal and large thumbnails.
  mkdir -p "$work/factory"
  cp samples/walk.dlt "$work/factory/walk in the park.dlt"
  check "GNOME's thumbnail factory makes 81x61 and 243x183 thumbnails" same "$(
    XDG_CACHE_HOME=$work/factory/cache /usr/bin/python3 - "$work/factory/walk in the park.dlt" <<'PY'
import sys
import gi
gi.require_version("GnomeDesktop", "4.0")
from gi.repository import GnomeDesktop, Gio
f = Gio.File.new_for_path(sys.argv[1])
info = f.query_info("standard::content-type,time::modified", 0, None)
mime, mtime = info.get_content_type(), info.get_attribute_uint64("time::modified")
made = [mime]
for size in (GnomeDesktop.DesktopThumbnailSize.NORMAL, GnomeDesktop.DesktopThumbnailSize.LARGE):
    factory = GnomeDesktop.DesktopThumbnailFactory.new(size)
    pixbuf = factory.generate_thumbnail(f.get_uri(), mime, None)
    made.append("%dx%d" % (pixbuf.get_width(), pixbuf.get_height()))
print(" ".join(made))
PY
  )" "application/x-varnock-delta 81x61 243x183"
  check "varnock-thumbnailer has a manual page" same "$(man -w varnock-thumbnailer)" \
    /usr/share/man/man1/varnock-thumbnailer.1.gz

  local qtdir
  qtdir=$(qtpaths6 --plugin-dir 2>/dev/null || echo "/usr/lib/$multiarch/qt6/plugins")
  check "the Qt plugin is in Qt's imageformats folder" test -f "$qtdir/imageformats/libqdlt.so"
  check "the loader is in gdk-pixbuf's loaders folder" \
    test -f "/usr/lib/$multiarch/gdk-pixbuf-2.0/2.10.0/loaders/libpixbufloader-varnock.so"
  check "Debian's trigger put it into the loaders cache" grep -q libpixbufloader-varnock "$pixbuf_cache"
  # The build's tests, with nothing pointing them at the build's plug points.
  if [ -x build/tests/plugins/qt_plugin_tests ]; then
    check "Qt programs read delta files through the installed plugin" logged "$work/qt-plugin.log" \
      env -u QT_PLUGIN_PATH QT_QPA_PLATFORM=offscreen build/tests/plugins/qt_plugin_tests
  fi
  if [ -x build/tests/plugins/make_plugin_files ]; then
    mkdir -p "$work/plugin-files"
    build/tests/plugins/make_plugin_files samples/walk.dlt "$work/plugin-files"
    check "GTK programs read delta files through the installed loader" logged "$work/pixbuf.log" \
      env -u GDK_PIXBUF_MODULE_FILE -u XDG_DATA_DIRS VARNOCK_CLI=/usr/bin/varnock-cli \
        VARNOCK_SAMPLE="$root/samples/walk.dlt" VARNOCK_PLUGIN_FILES="$work/plugin-files" \
        /usr/bin/python3 tests/plugins/gdk_pixbuf_test.py
  fi
  check "gdk-pixbuf-thumbnailer makes a thumbnail of the sample" \
    bash -c "gdk-pixbuf-thumbnailer -s 128 '$root/samples/walk.dlt' '$work/gdk-thumbnail.png' &&
      [ \"\$(identify -format '%wx%h' '$work/gdk-thumbnail.png')\" = 128x96 ]"

  # A viewer that lists image/bmp is offered delta files; varnock stays the default.
  mkdir -p "$work/xdg/applications"
  printf '[Desktop Entry]\nType=Application\nName=Viewer\nExec=true %%f\nMimeType=image/bmp;\n' \
    >"$work/xdg/applications/some-viewer.desktop"
  # Indexed, as a package's entries are: GIO looks up parent types in the index only.
  update-desktop-database "$work/xdg/applications"
  local offered
  offered=$(XDG_DATA_HOME=$work/xdg XDG_CONFIG_HOME=$work/xdg gio mime application/x-varnock-delta)
  check "image viewers are offered delta files" grep -q 'some-viewer.desktop' <<<"$offered"
  check "varnock stays the default for them" \
    grep -q 'Default application for .application/x-varnock-delta.: varnock.desktop' <<<"$offered"
  check "a delta file is a kind of image/bmp to the desktop" \
    grep -qx 'application/x-varnock-delta image/bmp' /usr/share/mime/subclasses
}

# wine's own helpers, with a prefix of our own whose programs run in wine's
# virtual desktop (without a window manager wine's focus lags behind X's).
wine_env() {
  export WINEPREFIX=$root/build-win/package-wineprefix WINEARCH=win32 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  if [ ! -f "$WINEPREFIX/.varnock-ready" ]; then
    echo "making the wine prefix (once; about 15 s)"
    (unset DISPLAY; wineboot -i >/dev/null 2>&1
     wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
     wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 640x480 /f >/dev/null 2>&1
     wineserver -w)
    touch "$WINEPREFIX/.varnock-ready"
  fi
}

test_zip() {
  echo "== the Windows zip"
  scripts/package.sh zip
  local zip=$root/dist/varnock-${version}-win32.zip
  check "the zip is named varnock-${version}-win32.zip" test -f "$zip"
  mkdir -p "$work/zip"
  (cd "$work/zip" && unzip -q "$zip")
  local folder=$work/zip/varnock-${version}-win32
  check "it holds both programs, the README and the licence" \
    same "$(cd "$folder" && ls | tr '\n' ' ')" "LICENSE.txt README.txt varnock-cli.exe varnock.exe "
  check "its texts have Windows line ends" \
    bash -c "file '$folder/README.txt' '$folder/LICENSE.txt' | grep -c CRLF | grep -qx 2"
  local exe
  for exe in varnock.exe varnock-cli.exe; do
    check "$exe needs no DLL beyond Windows' own" same "$(i686-w64-mingw32-objdump -p "$folder/$exe" \
      | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z' | grep -vxE 'kernel32.dll|msvcrt.dll|user32.dll|gdi32.dll|comdlg32.dll|advapi32.dll|bcrypt.dll' || true)" ""
  done

  wine_env
  wineserver -k 2>/dev/null || true
  # From the unpacked folder, as a user starts it; a console program needs no X server.
  in_zip() { (cd "$folder" && env -u DISPLAY wine "$@"); }
  check "varnock-cli.exe --version shows $version" \
    same "$(in_zip varnock-cli.exe --version | tr -d '\r')" "varnock-cli $version"
  mkdir -p "$work/zip-pictures"
  check "varnock-cli.exe converts the sample" in_zip varnock-cli.exe convert \
    "$(winepath -w "$root/samples/walk.dlt")" -o "$(winepath -w "$work/zip-pictures")\\walk" -q
  if [ -x build/cli/varnock-cli ]; then
    mkdir -p "$work/native-pictures"
    build/cli/varnock-cli convert samples/walk.dlt -o "$work/native-pictures/walk" -q
    check "into the pictures of the native build" diff -r "$work/native-pictures" "$work/zip-pictures"
  else
    check "into 24 pictures" same "$(ls "$work/zip-pictures" | wc -l)" 24
  fi
  wineserver -w

  # varnock.exe on a private X server: its dialog shows, and Escape closes it with status 0.
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/win-display" 2>/dev/null &
  xvfb_pid=$!
  local waited=0
  until [ -s "$work/win-display" ] || [ $waited -ge 100 ]; do sleep 0.1; waited=$((waited + 1)); done
  export DISPLAY=:$(cat "$work/win-display")
  (cd "$folder" && exec wine varnock.exe "DELTA=$(winepath -w "$root/samples/walk.dlt" 2>/dev/null)") \
    >"$work/wine.log" 2>&1 &
  local pid=$! window= id
  for ((waited = 0; waited < 600; waited++)); do
    [ -z "$window" ] || break
    for id in $(xdotool search --onlyvisible --classname '^varnock\.exe$' 2>/dev/null); do
      [ "$(xdotool getwindowname "$id" 2>/dev/null)" = Varnock ] && window=$id
    done
    sleep 0.1
  done
  check "varnock.exe from the zip shows its dialog" test -n "$window"
  local status=0
  if [ -n "$window" ]; then
    sleep 1
    timeout 10 import -window root "$root/dist/zip-varnock.png" || true
    xdotool windowfocus --sync "$window" key Escape
  fi
  for ((waited = 0; waited < 150; waited++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    status=timeout
    wineserver -k
  fi
  [ "$status" = timeout ] || { wait "$pid" || status=$?; }
  check "Escape closes it with exit status 0" same "$status" 0
  wineserver -w 2>/dev/null || true
  unset DISPLAY
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
}

case " $* " in *" deb "*) test_deb ;; esac
case " $* " in *" zip "*) test_zip ;; esac

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
