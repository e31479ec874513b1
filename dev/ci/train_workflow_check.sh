#!/usr/bin/env bash
# Runs the cross-validated training workflow (workflow/train.smk) end to end on
# the bundled example chains and checks what it writes (check_train_workflow.py):
# the summary's columns, folds that cover every protein exactly once and keep
# groups whole, each fold's epoch chosen on its own held-out list, the final models.
#
#   dev/ci/train_workflow_check.sh [--proteins LIST] [--folds K] [--epochs N]
#                                    [--programs P,Q] [--outdir DIR] [--cores N]
#
# Defaults: all example chains, 5 folds, 5 epochs (a quick run: the figures mean
# nothing), quorin3,quorin6 of $QUORIN_BUILD as it is or else of build/ (brought up to
# date first), a temporary output directory removed at the end, 2 cores. Snakemake:
# $SNAKEMAKE or snakemake.
# Prints the summary; exit status 0 when the workflow ran and every check holds.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
proteins="" folds=5 epochs=5 programs=quorin3,quorin6 outdir="" cores=2
while [ $# -gt 0 ]; do
  case $1 in
    --proteins) proteins=$2 ;;
    --folds) folds=$2 ;;
    --epochs) epochs=$2 ;;
    --programs) programs=$2 ;;
    --outdir) outdir=$2 ;;
    --cores) cores=$2 ;;
    *) sed -n '8,9p' "$0" >&2; exit 2 ;;
  esac
  shift 2
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorin-train-workflow.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -z "$proteins" ]; then
  proteins=$work/proteins.txt
  for directory in "$top"/examples/data/*/; do
    [ -f "$directory/sec.dat" ] && echo "${directory%/}"
  done >"$proteins"
fi
outdir=${outdir:-$work/cv}

if [ -z "${QUORIN_BUILD:-}" ]; then
  cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$top/build" -j2 --target quorin3 quorin6 quorin-eval python-package >/dev/null
fi

start=$(date +%s)
"${SNAKEMAKE:-snakemake}" -s "$top/workflow/train.smk" --cores "$cores" --quiet \
  --config proteins="$(realpath "$proteins")" folds="$folds" epochs="$epochs" \
           programs="$programs" outdir="$(realpath -m "$outdir")" >"$work/snakemake.log" 2>&1 ||
  { tail -n 40 "$work/snakemake.log"; echo "train workflow failed" >&2; exit 1; }
echo "train workflow: $(wc -l <"$proteins") proteins, $folds folds, $epochs epochs," \
     "$programs: $(($(date +%s) - start)) s"
column -t -s $'\t' "$outdir/summary.tsv" 2>/dev/null || cat "$outdir/summary.tsv"
labels=()
for program in ${programs//,/ }; do labels+=("$(basename "$program")"); done
"$top/dev/ci/check_train_workflow.py" "$outdir" "$proteins" "$folds" "${labels[@]}"
echo "train workflow outputs checked"
