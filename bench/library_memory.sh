#!/usr/bin/env bash
# What reading a file costs libvarnock in memory, whatever the file's
# length: peak resident memory (/usr/bin/time) of varnock-bench-lib-memory
# on a 1920x1080 file of over 100 MiB and on an 8x8 picture behind 120 MiB
# of empty chunks, each checked against the bound docs/api.md states.
#
#   bench/library_memory.sh [BUILD] [WORK]     BUILD: a build with -DVARNOCK_BENCH=ON (build-bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
work=${2:-$build/work/library-memory}
mkdir -p "$work"
large=$work/large-1920x1080.dlt
chunks=$work/empty-chunks-8x8.dlt
[ -f "$large" ] || "$build/bench/varnock-bench-large" "$large" 1920 1080 60 full
[ -f "$chunks" ] || /usr/bin/python3 - "$chunks" <<'PY'
import struct, sys
stride, height = 8, 8
key = (b"BM" + struct.pack("<IHHI", 1078 + 64, 0, 0, 1078)
       + struct.pack("<IiiHHIIiiII", 40, 8, 8, 1, 8, 0, 64, 0, 0, 256, 0)
       + bytes(1024) + bytes(64))
header = b"OHDR" + struct.pack(">I", 96) + bytes(96)
body = header + b"OKEY" + struct.pack(">I", len(key)) + key
junk = b"JUNK" + struct.pack(">I", 0)
count = (120 << 20) // len(junk)
frame = struct.pack("<III", 1, 0, 7) + struct.pack("<I", 0)
tail = b"ODLT" + struct.pack(">I", len(frame)) + frame
with open(sys.argv[1], "wb") as out:
    out.write(b"FORM" + struct.pack(">I", 4 + len(body) + count * len(junk) + len(tail)) + b"ORVO")
    out.write(body)
    block = junk * 65536
    for _ in range(count // 65536):
        out.write(block)
    out.write(junk * (count % 65536))
    out.write(tail)
PY
mib() { echo $(( $1 / 1024 )); }
picture=$(( 1920 * 1080 / 1024 ))   # KiB
echo "| file | size | reading | peak resident | bound | result |"
echo "|---|---:|---|---:|---:|---|"
for file in "$large" "$chunks"; do
  size=$(( $(stat -c %s "$file") >> 20 ))
  for mode in inspect key count all back; do
    out=$( { /usr/bin/time -f 'peak %M' "$build/bench/varnock-bench-lib-memory" "$mode" "$file"; } 2>&1 || true)
    peak=$(sed -n 's/^peak //p' <<<"$out")
    said=$(grep -v '^peak' <<<"$out" | head -1)
    case $file:$mode in
      "$large":inspect) bound=$(( 16 * 1024 + picture )) ;;   # 16 MiB and the key frame
      "$large":key) bound=$(( 2 * picture + 16 * 1024 )) ;;    # 2 pictures and 16 MiB
      "$large":*) bound=$(( 3 * picture + 64 * 1024 + 16 * 1024 )) ;;  # and the kept pictures
      *) bound=$(( 64 * 1024 )) ;;
    esac
    verdict=within; [ "$peak" -le "$bound" ] || verdict=OVER
    echo "| $(basename "$file") | $size MiB | $mode: $said | $(mib "$peak") MiB | $(mib "$bound") MiB | $verdict |"
  done
done
