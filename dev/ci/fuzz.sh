#!/usr/bin/env bash
# Fuzzes every reader, the weight-file loader and the list reading with
# libFuzzer (clang, AddressSanitizer and UndefinedBehaviorSanitizer), each for
# a bounded time from its corpus in tests/fuzz/corpus, and fails on any crash,
# sanitizer report or disagreement with the plain checks of the entry points.
#
#   dev/ci/fuzz.sh [SECONDS]      default 30 seconds per target
#
# An input that finds a fault is copied to build-fuzz/findings/TARGET/; once
# the fault is fixed, keep it in tests/fuzz/regressions/TARGET/, where the
# normal test suite runs it through the same entry point.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
seconds=${1:-30}
targets=(pssm mtx freqccw profw freqccwG secdat weights list)

./dev/install_deps.sh fuzz

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DQUORIN_FUZZ=ON -DQUORIN_TOOLS=OFF -DQUORIN_BENCH=OFF >/dev/null
cmake --build build-fuzz -j2 --target "${targets[@]/#/fuzz_}" >/dev/null

failed=0
for target in "${targets[@]}"; do
  work=build-fuzz/work/$target findings=build-fuzz/findings/$target
  rm -rf "$work" && mkdir -p "$work" "$findings"
  log=build-fuzz/$target.log
  # The corpus directory is read, never written: new inputs go to the work directory.
  if build-fuzz/tests/fuzz_"$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$findings/" -rss_limit_mb=4096 "$work" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "fuzz $target: ${seconds} s, $runs inputs, $rate per second, nothing found"
  else
    failed=1
    echo "fuzz $target: FAILED (inputs in $findings)"
    tail -n 40 "$log"
  fi
done
exit $failed
