#!/usr/bin/env bash
# giflib for WebAssembly, for the page's GIF animations: Debian's own source
# package (with Debian's patches), compiled with emcc into OUT/include and
# OUT/lib (OUT defaults to build-web/giflib). Emscripten's ports would download from
# elsewhere; this asks only the machine's Debian archive, through a private
# apt state whose deb-src entries are derived here from the machine's own
# deb entries, so that no archive is named in the repository and the
# system's apt configuration is left alone.
set -euo pipefail
out="$(realpath -m "${1:-$(dirname "$0")/../build-web/giflib}")"
[ -f "$out/lib/libgif.a" ] && [ -f "$out/include/gif_lib.h" ] && exit 0
work="$out-source"
rm -rf "$work"
mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial" "$work/apt/cache/archives/partial"

# deb-src twins of every deb entry, in both of apt's formats.
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] && sed -E 's/^Types:.*/Types: deb-src/' "$file" > "$work/apt/sources.list.d/$(basename "$file")"
done
: > "$work/apt/sources.list"
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] && sed -nE 's/^deb[[:space:]]+/deb-src /p' "$file" >> "$work/apt/sources.list"
done
apt=(apt-get -q
     -o "Dir::Etc::SourceList=$work/apt/sources.list"
     -o "Dir::Etc::SourceParts=$work/apt/sources.list.d"
     -o "Dir::State::Lists=$work/apt/lists"
     -o "Dir::Cache=$work/apt/cache")
"${apt[@]}" update >"$work/apt-update.log" 2>&1 || { cat "$work/apt-update.log" >&2; exit 1; }
(cd "$work" && "${apt[@]}" source giflib >"$work/apt-source.log" 2>&1) ||
  { cat "$work/apt-source.log" >&2; exit 1; }
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'giflib-[0-9]*' | head -n 1)
[ -n "$source_dir" ] || { echo "build-web-giflib.sh: no giflib source unpacked" >&2; exit 1; }

export NODE_PATH=/usr/share/nodejs
mkdir -p "$out/include" "$out/lib" "$work/objects"
for c in dgif_lib.c egif_lib.c gifalloc.c gif_err.c gif_hash.c openbsd-reallocarray.c; do
  emcc -O2 -c "$source_dir/$c" -o "$work/objects/${c%.c}.o"
done
emar rcs "$out/lib/libgif.a" "$work"/objects/*.o
cp "$source_dir/gif_lib.h" "$out/include/"
echo "giflib $(basename "$source_dir" | sed 's/^giflib-//') for WebAssembly: $out"
