#!/usr/bin/env bash
# Builds twice and runs the tests: a RelWithDebInfo build with every test, then
# an address/undefined-sanitizer build with the engine tests.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

jobs=$(nproc)

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHEAF_WERROR=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --output-on-failure

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSHEAF_WERROR=ON \
      -DSHEAF_SANITIZE=ON -DSHEAF_ENGINE_ONLY=ON
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/sanitize -j "$jobs" --output-on-failure \
          -L '^(support|crypto|codecs|fonts|pdf|document|writer|facade|drawing|interpreter|platform|fuzz)$'
