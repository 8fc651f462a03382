#!/usr/bin/env bash
# From a fresh machine: install what building takes (no test toolchains),
# build varnock-cli alone, and convert the bundled sample into numbered BMP
# pictures in out/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The tests are not built here, so their toolchain is not needed;
# scripts/build.sh (as scripts/test.sh runs it) turns them on again.
cmake -S . -B build -G Ninja -DVARNOCK_BUILD_TESTS=OFF >/dev/null
cmake --build build --target varnock-cli
mkdir -p out
build/cli/varnock-cli convert samples/walk.dlt -o out/walk
echo "Pictures are in $(pwd)/out/"
