#!/usr/bin/env bash
# Builds everything and runs every test twice: in the release build, and in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer (CI does this).
#   dev/test_all.sh           everything
#   dev/test_all.sh --quick   the release build only, without the tests labelled
#                             "slow" (10 s or more each): for everyday work
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
case "${1:-}" in
  "" | --quick) ;;
  *) echo "usage: dev/test_all.sh [--quick]" >&2; exit 2 ;;
esac
./dev/install_deps.sh all

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2
if [ "${1:-}" = --quick ]; then
  ctest --test-dir build --output-on-failure -j2 -LE slow
  exit
fi
ctest --test-dir build --output-on-failure -j2

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIN_SANITIZE=ON -DQUORIN_BENCH=OFF
cmake --build build-sanitize -j2
ctest --test-dir build-sanitize --output-on-failure -j2
