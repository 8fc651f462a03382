#!/usr/bin/env bash
# Serves the page (build-web/web/, made by scripts/build-web.sh) on this
# computer only: http://127.0.0.1:PORT/ (default 8080). Browsers do not run
# WebAssembly from file:// pages; any static file server does instead.
set -euo pipefail
cd "$(dirname "$0")/.."
port="${1:-8080}"
folder=build-web/web
if [ ! -f "$folder/index.html" ]; then
  echo "serve-web.sh: $folder/index.html is missing: run scripts/build-web.sh first" >&2
  exit 1
fi
echo "Varnock in the browser: http://127.0.0.1:$port/   (Ctrl-C to stop)"
py=python3; [ -x /usr/bin/python3 ] && py=/usr/bin/python3  # Debian's knows the .wasm type
exec "$py" -m http.server --bind 127.0.0.1 --directory "$folder" "$port"
