#!/usr/bin/env bash
# Regenerates the example pictures of docs/images: a 60-epoch quorin3 training
# run on examples/data (about a minute), its learning curve, and the prediction of
# the test chain 1cs4B with the snapshot of the best second-stage epoch.
#
#   dev/make_example_pictures.sh
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
HERE=$REPO/docs/images
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorin-plot-examples.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

mkdir -p "$WORK/train_out/test_rst\$O\$" "$WORK/train_out/WGT\$O\$"
ln -s "$REPO/examples/data" "$WORK/data"
cmake -S "$REPO" -B "$WORK/build" -DQUORIN_BENCH=OFF -DQUORIN_NEPOCH=60 \
  -DQUORIN_DATA_ROOT="$WORK/data/" -DQUORIN_TRAIN_OUT_ROOT="$WORK/train_out/" >/dev/null
cmake --build "$WORK/build" --target quorin3 python-package -j2 >/dev/null
(cd "$WORK" && ./build/quorin3 train demo >/dev/null)

"$WORK/build/quorin-curve" --out "$WORK/learning-curve" \
  --title "quorin3 on the example data (60 epochs)" "$WORK/train_out" demo | tee "$WORK/best"
snapshot=$(sed -n 's/^best second stage: .*, snapshot //p' "$WORK/best")

protein=1cs4B
(cd "$REPO/examples/data/$protein" && "$WORK/build/quorin3" "$snapshot" "$WORK/$protein.txt")
"$WORK/build/quorin-picture" --out "$WORK/prediction-$protein" --title "$protein" \
  --secdat "$REPO/examples/data/$protein/sec.dat" "$WORK/$protein.txt"

cp "$WORK/learning-curve.png" "$WORK/prediction-$protein.png" "$HERE/"
echo "wrote $HERE/learning-curve.png and $HERE/prediction-$protein.png"
