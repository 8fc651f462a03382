#!/usr/bin/env bash
# From a fresh machine: install, build, and convert the bundled sample into
# numbered BMP pictures in out/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
mkdir -p out
build/cli/varnock-cli convert samples/walk.dlt -o out/walk
echo "Pictures are in $(pwd)/out/"
