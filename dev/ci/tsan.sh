#!/usr/bin/env bash
# The team of worker threads under ThreadSanitizer: builds the team's tests
# and quorin3's tests (QUORIN_SANITIZE=thread, out of the source tree) and
# runs the team's tests and the training runs that share proteins between
# threads (the ring of records, the read-ahead, the shared training), each in
# a process of its own, stopping at the first report. Installs what it needs
# when run as root (dev/install_deps.sh build).
#   dev/ci/tsan.sh [BUILD_DIR]   (default: quorin-build-tsan-<checkout hash> in $TMPDIR or /tmp)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${TMPDIR:-/tmp}/quorin-build-tsan-$(printf '%s' "$top" | md5sum | cut -c1-8)}

# g++ brings ThreadSanitizer's runtime (libtsan2) with it.
"$top/dev/install_deps.sh" build

echo "== building the team's tests with ThreadSanitizer"
# The tests are listed when ctest runs (PRE_TEST), under the runner chosen below.
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIN_SANITIZE=thread -DQUORIN_TOOLS=OFF \
  -DQUORIN_BENCH=OFF -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null
cmake --build "$build" -j2 --target workers_tests quorin3_tests >/dev/null

# halt_on_error: the first report fails the test. die_after_fork=0: the test
# of a child of fork() starts threads in the child of a process that has
# some, which ThreadSanitizer does not follow; it still runs there.
# atexit_sleep_ms=0: no second's pause at the end of every test and child.
export TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 atexit_sleep_ms=0 ${TSAN_OPTIONS:-}"
# ThreadSanitizer maps its shadow memory at fixed addresses; where the kernel
# places programs with more random bits than it expects, it refuses to start
# ("unexpected memory mapping"): then the tests run without address
# randomisation.
runner=()
if ! "$build/tests/workers_tests" --gtest_list_tests >/dev/null 2>&1; then
  runner=(setarch "$(uname -m)" -R)
  echo "tsan: without address randomisation (setarch -R): the kernel's mmap_rnd_bits is $(cat /proc/sys/vm/mmap_rnd_bits)"
fi
echo "== the team's tests under ThreadSanitizer"
"${runner[@]}" ctest --test-dir "$build" -R '^Workers\.' --output-on-failure
echo "== training runs on several threads under ThreadSanitizer"
"${runner[@]}" ctest --test-dir "$build" --output-on-failure \
  -R '^quorin3\.(ProteinRecord\.|Cases/MidListReadError\.|TrainRun\.EveryKernelPathAndThreadCountWritesTheSameBytes$)'
