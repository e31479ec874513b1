#!/usr/bin/env bash
# Builds everything and runs every test twice: in the release build (build/), and
# in a build with AddressSanitizer and UndefinedBehaviorSanitizer outside the source
# tree (CI does this).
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

# The sanitizer build stands outside the source tree, so that every test is seen
# to take the programs of its own build (CTest hands them over in QUORIN_BUILD),
# never those of build/. Its name follows the checkout, whose path its cache holds.
sanitize=${TMPDIR:-/tmp}/quorin-build-sanitize-$(printf '%s' "$top" | md5sum | cut -c1-8)
cmake -S . -B "$sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIN_SANITIZE=ON -DQUORIN_BENCH=OFF
cmake --build "$sanitize" -j2
ctest --test-dir "$sanitize" --output-on-failure -j2
