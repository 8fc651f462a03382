#!/usr/bin/env bash
# The Python tests with the module and varnock-cli built under
# AddressSanitizer and UndefinedBehaviorSanitizer, into build-python-asan/.
# The interpreter is not instrumented: the sanitizers' runtimes are loaded
# first, and leaks are not looked for (the interpreter keeps what it
# allocates until its end). Arguments name the test files to run (all of
# them without; test_private_classes.py calls the compiled part directly).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-python-asan
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNOCK_BUILD_TESTS=ON \
  -DVARNOCK_BUILD_QT=OFF -DVARNOCK_SHARED=OFF -DVARNOCK_BUILD_PLUGINS=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" --target _varnock varnock-cli
cd python/tests
LD_PRELOAD="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)" \
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 VARNOCK_SANITIZED=1 \
  PYTHONPATH="$OLDPWD/$build/python" VARNOCK_CLI="$OLDPWD/$build/cli/varnock-cli" \
  PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider "${@:-.}"
