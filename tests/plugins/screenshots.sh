#!/usr/bin/env bash
# Screenshots of image viewers showing the sample through the build's plug
# points, on a private X server, to be looked at:
#   dist/screenshot-qt-viewer-1.png, -2.png   a Qt 6 viewer (build/tests/plugins/qt_viewer,
#                                             QMovie on a label) through the Qt plugin, twice
#                                             a moment apart: the animation plays
#   dist/screenshot-eog-1.png, -2.png         eog, GNOME's viewer, through the gdk-pixbuf
#                                             loader, twice a moment apart (when eog is
#                                             installed: apt-get install eog)
# Run after the tests in build/: the loaders cache and the MIME database are
# those ctest's GdkPixbufLoader.Setup made.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  set +e
  for pid in $(jobs -p); do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p dist
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for ((waited = 0; waited < 100; waited++)); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display") XDG_RUNTIME_DIR=$work

QT_QPA_PLATFORM=xcb QT_PLUGIN_PATH=$root/build/plugins build/tests/plugins/qt_viewer samples/walk.dlt &
viewer=$!
sleep 1.5
import -window root dist/screenshot-qt-viewer-1.png
sleep 0.75
import -window root dist/screenshot-qt-viewer-2.png
kill "$viewer"
wait "$viewer" 2>/dev/null || true
echo "dist/screenshot-qt-viewer-1.png dist/screenshot-qt-viewer-2.png"

if command -v eog >/dev/null; then
  pixbuf=$root/build/tests/plugins/gdk-pixbuf
  GDK_PIXBUF_MODULE_FILE=$pixbuf/loaders.cache XDG_DATA_DIRS=$pixbuf/share:/usr/share \
    GDK_BACKEND=x11 dbus-run-session -- eog --new-instance samples/walk.dlt >"$work/eog.log" 2>&1 &
  viewer=$!
  sleep 3
  import -window root dist/screenshot-eog-1.png
  sleep 0.75
  import -window root dist/screenshot-eog-2.png
  kill "$viewer"
  wait "$viewer" 2>/dev/null || true
  echo dist/screenshot-eog-1.png dist/screenshot-eog-2.png
fi
kill "$xvfb_pid"
