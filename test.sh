#!/usr/bin/env bash
# Builds everything and runs every test: once plain, once under AddressSanitizer and
# UndefinedBehaviorSanitizer, once under ThreadSanitizer with the helper threads forced
# on; then builds the fuzz targets with clang and runs each for a few seconds. Installs
# missing build dependencies first (Debian 12).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
ombrel_setup

jobs=$(nproc)
run_suite() {
    local dir=$1; shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600
}

echo "== plain build =="
run_suite build
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_suite build-sanitize -DOMBREL_SANITIZE=ON -DOMBREL_BENCH=OFF
# Its environment (the forcings, where reports go) is set per test
# in tests/CMakeLists.txt.
echo "== ThreadSanitizer build, the helper threads forced on =="
run_suite build-tsan -DOMBREL_TSAN=ON -DOMBREL_BENCH=OFF
echo "== fuzz targets (clang, libFuzzer), a few seconds each =="
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DOMBREL_FUZZ=ON -DOMBREL_TESTS=OFF -DOMBREL_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_targets
ctest --test-dir build-fuzz --output-on-failure -j"$jobs" --timeout 600
