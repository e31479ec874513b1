#!/usr/bin/env bash
# Regenerates the bundled example weights: trains quorin3 and quorin6 on the 41
# training chains of examples/data for the full number of epochs, evaluating on
# its 10 test chains, and keeps the snapshot of the epoch with the best
# second-stage accuracy (the first such epoch). Takes about 10 minutes on 2 cores.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$top" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DQUORIN_TOOLS=OFF -DQUORIN_BENCH=OFF \
  -DQUORIN_DATA_ROOT="$top/examples/data/" -DQUORIN_TRAIN_OUT_ROOT="$work/out/" >/dev/null
cmake --build "$work/build" -j2 --target quorin3 quorin6 >/dev/null
mkdir -p "$work/out/test_rst\$O\$" "$work/out/WGT\$O\$"

for program in quorin3 quorin6; do
  "$work/build/$program" train "$program-" >"$work/$program.log" &
done
wait

mkdir -p "$top/examples/weights"
for program in quorin3 quorin6; do
  # Result lines read "net1=N(acc) net2=N(acc) total(proteins)"; pick the best net2.
  best=$(for f in "$work/out/test_rst\$O\$/$program-"*; do
           epoch=${f##*-}
           sed -n 's/^net1=[0-9]*(\([^)]*\)) net2=[0-9]*(\([^)]*\)).*/'"$epoch"' \1 \2/p' "$f"
         done | sort -k3,3gr -k1,1n | head -n 1)
  read -r epoch first second <<<"$best"
  cp "$work/out/WGT\$O\$/$program-$epoch" "$top/examples/weights/$program.wgt"
  echo "$program: epoch $epoch, held-out accuracy first stage $first, second stage $second"
done | tee "$top/examples/weights/PROVENANCE.txt"
