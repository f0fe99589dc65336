#!/usr/bin/env bash
# Configures (once) and builds the sanitizer tree build-sanitize/: clang with
# AddressSanitizer, UndefinedBehaviorSanitizer and the fuzzer's coverage
# instrumentation on everything, the tests and the fuzz targets (no benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f build-sanitize/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTOLVANE_SANITIZE=ON -DTOLVANE_BUILD_BENCH=OFF
fi
cmake --build build-sanitize
