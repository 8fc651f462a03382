#!/usr/bin/env bash
# Tests Varnock as a user gets it. Builds the Debian packages (scripts/package.sh),
# has lintian check them, installs them with apt on this machine, converts the
# sample with the installed varnock-cli, builds the library's example against
# the installed libvarnock (pkg-config and find_package) and checks what the
# library exports, starts the installed varnock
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

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...: runs the command, counts and reports it
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}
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

packages=(varnock libvarnock0 libvarnock-dev python3-varnock)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
pixbuf_cache=/usr/lib/$multiarch/gdk-pixbuf-2.0/2.10.0/loaders.cache
version=$(sed -n 's/^project(Varnock VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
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
  local before
  before=$(varnock_files)
  check "nothing named varnock on the machine before" same "$before" ""
  check "no desktop cache names varnock before" same "$(caches_naming_varnock)" ""

  # What apt will bring in besides the package is removed again afterwards.
  mapfile -t brought_in < <(apt-get install -s --no-install-recommends "${debs[@]}" 2>/dev/null \
    | sed -n 's/^Inst \([^ ]*\) .*/\1/p' | grep -vxE 'varnock|libvarnock0|libvarnock-dev|python3-varnock' || true)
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

# The installed libvarnock as another program's build uses it: the example
# compiled from a folder outside the tree, with pkg-config and with
# find_package, and what the library exports.
test_installed_library() {
  local libdir library
  libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  library=$libdir/libvarnock.so.0
  check "libvarnock.so.0 is installed, with that SONAME" \
    same "$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')" libvarnock.so.0
  # Only the C functions (varnock_*), the varnock::lib interface and the
  # symbol version: nothing of the core, no std:: template.
  local exported others
  exported=$(nm -D --defined-only "$library" | awk '{print $3}' | c++filt)
  others=$(grep -vE '^(varnock_[a-z_]+|varnock::lib::[^@]*|VARNOCK_0)(@@VARNOCK_0)?$' <<<"$exported" || true)
  check "libvarnock.so.0 exports only its interface" same "$others" ""
  check "it exports the C functions and the C++ interface" \
    same "$(grep -cE '^varnock_read_frame@@|^varnock::lib::DeltaFile::read\(' <<<"$exported")" 2
  local program
  for program in /usr/bin/varnock /usr/bin/varnock-cli; do
    check "$program is linked statically with the library" \
      bash -c "! readelf -d '$program' | grep -q libvarnock"
  done
  check "pkg-config knows varnock $version" same "$(pkg-config --modversion varnock)" "$version"

  local outside=$work/consumer expected
  mkdir -p "$outside/pkg-config" "$outside/cmake"
  cp examples/frame_checksums.c "$outside/"
  check "the example compiles with pkg-config" bash -c "cd '$outside/pkg-config' && \
    cc -std=c99 -Wall -Wextra -Werror ../frame_checksums.c -o frame_checksums \$(pkg-config --cflags --libs varnock)"
  # A C program and a C++ one, as a project of its own would use the library.
  cat >"$outside/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(varnock_consumer LANGUAGES C CXX)
find_package(Varnock 0.1 REQUIRED)
add_executable(frame_checksums frame_checksums.c)
target_link_libraries(frame_checksums PRIVATE Varnock::varnock)
add_executable(pictures pictures.cpp)
target_link_libraries(pictures PRIVATE Varnock::varnock)
CMAKE
  cat >"$outside/pictures.cpp" <<'CXX'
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
  check "the example compiles with find_package(Varnock)" bash -c "cd '$outside/cmake' && \
    { cmake -S .. -B . -G Ninja -DCMAKE_C_FLAGS='-Wall -Wextra -Werror' && cmake --build .; } \
      >cmake.log 2>&1 || { cat cmake.log; exit 1; }"
  local binary
  for binary in pkg-config/frame_checksums cmake/frame_checksums cmake/pictures; do
    check "$binary uses the installed libvarnock.so.0" same \
      "$(ldd "$outside/$binary" | awk '$1 == "libvarnock.so.0" { print $3 }' | xargs -r readlink -f)" \
      "$(readlink -f "$library")"
  done
  "$outside/pkg-config/frame_checksums" samples/walk.dlt >"$outside/pkg-config.txt" || true
  "$outside/cmake/frame_checksums" samples/walk.dlt >"$outside/cmake.txt" || true
  check "the example reads the sample's 24 pictures" \
    same "$(head -1 "$outside/pkg-config.txt")" "samples/walk.dlt: 81x61, 24 pictures"
  check "built either way, it prints the same" diff "$outside/pkg-config.txt" "$outside/cmake.txt"
  if [ -x build/tests/frame_checksums ]; then
    expected=$(build/tests/frame_checksums samples/walk.dlt)
    check "as the example built in the tree does" same "$(cat "$outside/cmake.txt")" "$expected"
  fi
  check "the C++ interface reads the sample's last picture" \
    same "$("$outside/cmake/pictures" samples/walk.dlt)" "24 pictures, the last is number 23"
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
      | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z' | grep -vxE 'kernel32.dll|msvcrt.dll|user32.dll|gdi32.dll|comdlg32.dll|advapi32.dll' || true)" ""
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
