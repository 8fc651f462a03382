#!/bin/sh
# Every file includes only its own floor's files and those below it
# (ARCHITECTURE.md): a floor number per folder, and each #include "x/..."
# of a file must name a folder of the same floor or a lower one. Peers on
# one floor (pictures/, animation/ and the library) do not include each other.
set -eu
cd "$(dirname "$0")/.."

floor() {
  case "$1" in
    tevrin | resio) echo 0 ;;
    ui) echo 1 ;;
    format) echo 2 ;;
    pictures | animation) echo 3 ;;
    run) echo 4 ;;
    app | batch) echo 5 ;;
    varnock | libvarnock) echo 3 ;;  # the library: the format and below
    cli | app/qt | app/win32 | app/ctl3d | web/binding | python/src) echo 6 ;;
    *) echo "" ;;
  esac
}

status=0
for file in $(git ls-files 'tevrin/*' 'resio/*' 'ui/*' 'format/*' 'pictures/*' 'animation/*' \
  'run/*' 'batch/*' 'app/*.cpp' 'app/*.h' 'app/qt/*' 'app/win32/*' 'app/ctl3d/*' 'cli/*' \
  'web/binding/*' 'python/src/*' 'libvarnock/*' 'include/varnock/*' | grep -E '\.(h|cpp)$'); do
  folder=$(dirname "$file")
  case "$folder" in include/varnock) folder=varnock ;; esac
  own=$(floor "$folder")
  for included in $(sed -n 's/^#include "\([^"]*\)\/[^/"]*"$/\1/p' "$file"); do
    theirs=$(floor "$included")
    [ -n "$theirs" ] || continue  # generated headers, tests' own
    case "$folder $included" in "libvarnock varnock" | "varnock libvarnock") continue ;; esac
    if [ "$included" != "$folder" ] &&
      { [ "$theirs" -gt "$own" ] || { [ "$theirs" -eq "$own" ] && [ "$own" -eq 3 ]; }; }; then
      echo "$file includes $included/: a floor above it or a peer" >&2
      status=1
    fi
  done
done
# The desktop's plug points run inside other people's programs: they read
# through the public library (<varnock/...>) and their own files only.
for file in $(git ls-files 'plugins/*' | grep -E '\.(h|cpp)$'); do
  for included in $(sed -n 's/^#include "\([^"]*\)\/[^/"]*"$/\1/p' "$file"); do
    case "$included" in plugins | plugins/*) ;; *)
      echo "$file includes $included/: the plug points read through libvarnock only" >&2
      status=1 ;;
    esac
  done
done
[ "$status" -eq 0 ] && echo "check-layers: every include runs down the floors"
exit "$status"
