#!/usr/bin/env bash
# Builds the tool and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}"

# The tests stay as test.sh left them in build/release (they need packages
# this script does not install); a new folder is configured without them.
# Every other option is named, so that the window is built whatever the
# cache holds.
tests=OFF
grep -qx 'SHEAF_TESTS:BOOL=ON' build/release/CMakeCache.txt 2>/dev/null && tests=ON
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHEAF_TESTS="$tests" \
      -DSHEAF_ENGINE_ONLY=OFF -DSHEAF_SANITIZE=OFF -DSHEAF_FUZZ=OFF
cmake --build build/release -j "$(nproc)" --target sheafwright
exec build/release/app/sheafwright
