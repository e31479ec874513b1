#!/usr/bin/env bash
# Builds everything and runs every test twice: in the release build, and in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
./dev/install_deps.sh all

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIN_SANITIZE=ON -DQUORIN_BENCH=OFF
cmake --build build-sanitize -j2
ctest --test-dir build-sanitize --output-on-failure -j2
