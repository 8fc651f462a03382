#!/usr/bin/env bash
# Builds the page into build-web/web/: the core compiled to WebAssembly with
# Debian's emscripten, the page's files and its npm package (fflate), so that
# the folder can be served by any static file server with no network.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v emcc >/dev/null || scripts/setup.sh emscripten node-acorn
# npm installs the page's ZIP writer (web/package-lock.json) into the build folder.
command -v npm >/dev/null || scripts/setup.sh npm
# Debian's emcc runs its optimiser under a Node that does not look in
# Debian's own module folder.
export NODE_PATH=/usr/share/nodejs
scripts/build-web-giflib.sh build-web/giflib
cmake --preset web "$@"
cmake --build build-web
echo "The page is in build-web/web/; scripts/serve-web.sh serves it on 127.0.0.1"
