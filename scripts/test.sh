#!/usr/bin/env bash
# From a fresh machine: install, check the C++ files' formatting, build, and
# run every test: the native suite
# (core, dialog logic, varnock-cli, the Qt dialog); libvarnock's ABI against
# its baseline, and that this check fails on a changed one; the page in
# headless Chromium; the Windows build's unit tests under wine and its dialog
# driven on a private X server; the suite again under the sanitizers (the Python
# tests too, with the module built so), and each
# fuzz target for a minute; then the Debian package and the Windows zip as
# a user installs and runs them, and the Python module installed with pip
# and as a wheel.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
scripts/check-format.sh
scripts/check-layers.sh
scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
scripts/check-abi.sh
scripts/test-abi-gate.sh
scripts/test-web.sh
scripts/test-windows.sh
scripts/test-hostile.sh 60
python/tests/sanitize_check.sh
scripts/test-package.sh
python/tests/install_check.sh
