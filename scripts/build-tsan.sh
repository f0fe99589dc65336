#!/usr/bin/env bash
# Configures (once) and builds the ThreadSanitizer tree build-tsan/: clang with
# -fsanitize=thread, building only the test program and what it links.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f build-tsan/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTOLVANE_TSAN=ON -DTOLVANE_BUILD_BENCH=OFF
fi
cmake --build build-tsan --target tolvane_tests
