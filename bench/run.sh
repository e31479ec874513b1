#!/usr/bin/env bash
# Prints the speed figures: per-residue kernels (fast paths and reference
# loops) and whole training epochs on the example data and on a generated set.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORIN_BUILD:-$top/build}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target quorin3_bench quorin6_bench quorin3_epoch_bench quorin6_epoch_bench quorin-gendata >/dev/null

for v in quorin3 quorin6; do
  "$build/bench/${v}_bench" --benchmark_min_time=0.2 2>/dev/null
done
generated=$(mktemp -d)
trap 'rm -rf "$generated"' EXIT
"$build/quorin-gendata" --train 100 --test 20 "$generated/data" >/dev/null
for v in quorin3 quorin6; do
  echo "example data (41 + 10 chains, 11006 residues):"
  "$build/bench/${v}_epoch_bench" "$top/examples/data" 2
  echo "generated data (100 + 20 chains):"
  "$build/bench/${v}_epoch_bench" "$generated/data" 1
done
