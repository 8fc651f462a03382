#!/usr/bin/env bash
# The page in a real browser: builds it (scripts/build-web.sh) and the
# native varnock-cli that makes the reference pictures, then drives Debian's
# Chromium headless through tests/web/ (playwright-core from npm). Saves
# screenshots in build-web/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
[ -x build/cli/varnock-cli ] || scripts/build.sh
scripts/build-web.sh
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
export VARNOCK_CLI="$PWD/build/cli/varnock-cli" VARNOCK_WEB="$PWD/build-web/web" \
       VARNOCK_SCREENSHOTS="$PWD/build-web/screenshots"
node --test --test-reporter=spec tests/web/
