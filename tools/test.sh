#!/usr/bin/env bash
# Builds three times: a RelWithDebInfo build that runs every test, an
# address/undefined-sanitizer build that runs the engine tests, and a clang
# build of the libFuzzer targets that replays each target's seeds once
# (README, "Fuzzing").
#
# Each configure names every option the build relies on, so that whatever
# run.sh, an IDE or a user left in a folder's cache, the whole suite is built;
# ctest refuses a suite with no tests rather than passing it.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

jobs=${JOBS:-$(nproc)}

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHEAF_WERROR=ON \
      -DSHEAF_TESTS=ON -DSHEAF_ENGINE_ONLY=OFF -DSHEAF_SANITIZE=OFF -DSHEAF_FUZZ=OFF
cmake --build build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --output-on-failure --no-tests=error

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSHEAF_WERROR=ON \
      -DSHEAF_TESTS=ON -DSHEAF_ENGINE_ONLY=ON -DSHEAF_SANITIZE=ON -DSHEAF_FUZZ=OFF
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/sanitize -j "$jobs" --output-on-failure --no-tests=error \
          -L '^(support|crypto|codecs|fonts|pdf|document|writer|facade|drawing|interpreter|platform|fuzz)$'

# The compilers are named too: CC and CXX count only when a folder is first
# configured.
cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHEAF_WERROR=OFF \
      -DSHEAF_TESTS=OFF -DSHEAF_ENGINE_ONLY=ON -DSHEAF_SANITIZE=OFF -DSHEAF_FUZZ=ON
cmake --build build/fuzz -j "$jobs" --target fuzz_targets
ctest --test-dir build/fuzz -j "$jobs" --output-on-failure --no-tests=error
