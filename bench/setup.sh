#!/usr/bin/env bash
# Installs what the benchmark needs on top of the build: the two peer tools
# it times, Python for the timing script, and the profilers used to find
# where a conversion's time goes. Does nothing when all of it is there.
set -euo pipefail
exec "$(dirname "$0")/../scripts/setup.sh" --test ffmpeg imagemagick python3 linux-perf valgrind strace
