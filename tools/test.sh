#!/usr/bin/env bash
# Builds three times: a RelWithDebInfo build that runs every test, an
# address/undefined-sanitizer build that runs the engine tests, and a clang
# build of the libFuzzer targets, compiled so that they keep building but not
# run (README, "Fuzzing").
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

CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSHEAF_FUZZ=ON -DSHEAF_ENGINE_ONLY=ON -DSHEAF_TESTS=OFF
cmake --build build/fuzz -j "$jobs" --target fuzz_targets
