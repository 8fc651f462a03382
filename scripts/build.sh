#!/usr/bin/env bash
# Configures and builds Varnock into build/. Warnings are errors under CI.
set -euo pipefail
cd "$(dirname "$0")/.."
werror=OFF
[ -n "${CI:-}" ] && werror=ON
# compile_commands.json is for clangd and scripts/tidy.sh.
cmake -S . -B build -G Ninja -DVARNOCK_WERROR="$werror" -DVARNOCK_BUILD_TESTS=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@"
cmake --build build
