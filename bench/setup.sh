#!/usr/bin/env bash
# Installs what the benchmark needs on top of the build: the peer tools it
# times (gifsicle for animations), Python with Pillow for the timing script
# and the frame check, and the profilers used to find
# where a conversion's time goes. Does nothing when all of it is there.
set -euo pipefail
exec "$(dirname "$0")/../scripts/setup.sh" --test ffmpeg imagemagick gifsicle python3 python3-pil linux-perf valgrind strace
