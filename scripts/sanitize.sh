#!/usr/bin/env bash
# The sanitizer run: builds everything with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (every report fatal) into build-sanitize/, runs the
# whole test suite there once more (leak detection on), then runs every seed and
# finding kept under fuzz/corpus/ once through its fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build-sanitize.sh

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"
ctest --test-dir build-sanitize --output-on-failure --timeout 1200

scripts/fuzz.sh --regression
