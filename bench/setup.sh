#!/usr/bin/env bash
# Installs what the benchmark needs on top of the build: the two peer tools
# it times, Python for the timing script, and the profilers used to find
# where a conversion's time goes. Does nothing when all of it is there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config libcli11-dev libspng-dev
  libbenchmark-dev qt6-base-dev fonts-dejavu-core
  ffmpeg imagemagick python3
  linux-perf valgrind strace
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
