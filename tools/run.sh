#!/usr/bin/env bash
# Builds the tool and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHEAF_TESTS=OFF
cmake --build build/release -j "$(nproc)"
if [ -x build/release/app/sheafwright ]; then
    exec build/release/app/sheafwright
fi
echo "The engine libraries are built; the Sheafwright window comes with the dialog application."
