#!/usr/bin/env bash
# Prints how many lines two long runs write to the terminal (standard output and
# standard error together):
#   1. quorin-dataset, run from the source tree as the dataset tests run it, on
#      the 19 structure files those tests use (fetched once into
#      BUILD/test-structures from Debian packages, as they do), with a tiny
#      protein database (three sequences), 2 cores, at most one chain break;
#   2. quorin-workflow train on every bundled example chain with all six files,
#      5 folds, 5 epochs, 2 cores.
# Each run's whole output is kept in the scratch directory, as dataset.txt and
# train.txt.
#
# Usage: bench/workflow_output_lines.sh [dataset] [train]     (default: both)
# Settings (environment): QUORIN_BENCH_DIR  scratch directory (default: a new temporary one,
#                                           removed at the end)
#                         QUORIN_BUILD      build directory (default: build/ of this tree)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export QUORIN_BUILD=${QUORIN_BUILD:-$top/build}
if [ -n "${QUORIN_BENCH_DIR:-}" ]; then
  work=$QUORIN_BENCH_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
[ $# -gt 0 ] || set -- dataset train
cd "$top"

for part in "$@"; do
  case $part in
    dataset)
      structures=$(python3 -c "
import sys; sys.path.insert(0, 'tests/python')
import support, test_quorin_dataset
support.make_database('$work', 'db', [('capsid', support.CAPSID)] + sorted(support.OTHERS.items()))
print(test_quorin_dataset.fetch_structures())") || exit 1
      rm -rf "$work/dataset-out"
      PYTHONPATH="$top/python" python3 -c \
        'import sys; from quorin.dataset.command import main; sys.exit(main())' \
        --db "$work/db" --cores 2 --max-breaks 1 "$structures" "$work/dataset-out" >"$work/dataset.txt" 2>&1
      status=$?
      echo "quorin-dataset ($(find "$structures" -type f | wc -l) structure files): exit $status," \
        "$(wc -l <"$work/dataset.txt") lines" ;;
    train)
      rm -rf "$work/cv"
      for d in examples/data/*/; do
        [ -f "$d/sec.dat" ] && echo "$top/${d%/}"
      done >"$work/proteins.txt"
      workflow/quorin-workflow train --cores 2 --config proteins="$work/proteins.txt" folds=5 epochs=5 \
        outdir="$work/cv" >"$work/train.txt" 2>&1
      status=$?
      echo "quorin-workflow train ($(wc -l <"$work/proteins.txt") chains, 5 folds, 5 epochs): exit $status," \
        "$(wc -l <"$work/train.txt") lines" ;;
    *) echo "usage: $0 [dataset] [train]" >&2; exit 2 ;;
  esac
done
