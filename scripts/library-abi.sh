# shellcheck shell=bash disable=SC2034  # abi_* are for the sourcing script
# Sourced by scripts/update-library-abi.sh, scripts/check-abi.sh and
# scripts/test-abi-gate.sh: libvarnock built alone with debugging
# information, as the ABI record and the gate read it.
#
#   configure_abi_library SOURCE BUILD [CMAKE_ARG...]
#
# configures BUILD from SOURCE as the library-only build (RelWithDebInfo: -O2
# -g, which abidw needs to see the types; without it only the symbols would
# be compared).
#
#   build_abi_library BUILD
#
# builds it and stages its development files (the installed public headers)
# under BUILD/abi-stage. It sets
#   abi_library   the shared library's file (libvarnock.so.X.Y.Z)
#   abi_soname    its SONAME (libvarnock.so.X)
#   abi_headers   the installed public headers' folder, so that only their types count
# and returns non-zero, with the build's log shown, when any step fails.

abi_log() {  # abi_log LOG COMMAND...: runs the command into LOG, shown when it fails
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; return 1; }
}

configure_abi_library() {
  local source=$1 build=$2
  shift 2
  mkdir -p "$build"
  abi_log "$build/abi-configure.log" cmake -S "$source" -B "$build" -G Ninja \
    -DVARNOCK_LIBRARY_ONLY=ON -DVARNOCK_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVARNOCK_WERROR=OFF "$@"
}

build_abi_library() {
  local build=$1
  abi_log "$build/abi-build.log" cmake --build "$build" --target varnock_shared varnock_static \
    || return 1
  rm -rf "$build/abi-stage"
  abi_log "$build/abi-stage.log" cmake --install "$build" --component development \
    --prefix "$build/abi-stage" || return 1
  abi_headers=$build/abi-stage/include
  abi_library=$(readlink -f "$build/libvarnock.so")
  abi_soname=$(readelf -d "$abi_library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ -n "$abi_soname" ] || { echo "$abi_library has no SONAME" >&2; return 1; }
  readelf -S "$abi_library" | grep -q '\.debug_info' \
    || { echo "$abi_library was built without -g: abidw would see no types" >&2; return 1; }
}

# The ABI baseline of a SONAME, in the source tree SOURCE.
abi_baseline() {  # abi_baseline SOURCE SONAME
  echo "$1/packaging/abi/$2.abi"
}
