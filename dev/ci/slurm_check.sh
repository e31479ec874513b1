#!/usr/bin/env bash
# CI: the prediction and training workflows through their SLURM profile
# (workflow/profiles/slurm) on a one-node cluster of this machine
# (dev/slurm-local.sh). Checks that every job ran as a SLURM job that completed
# and left its log, and that the results equal those of a local run, byte for byte; and that slurm-local.sh refuses a machine with
# another SLURM set-up and stops only its own daemons. Stops the cluster however it
# ends.
#   dev/ci/slurm_check.sh PROTEINS LOCAL_OUTDIR
# PROTEINS is the protein list and LOCAL_OUTDIR the outdir of a local run of
# workflow/Snakefile with build/quorin3 and examples/weights/quorin3.wgt.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -eq 2 ] || { echo "usage: $0 PROTEINS LOCAL_OUTDIR" >&2; exit 2; }
proteins=$(realpath "$1")
local_out=$(realpath "$2")
[ -f "$local_out/summary.tsv" ] || { echo "slurm_check: no summary.tsv in $local_out" >&2; exit 2; }

work=$(mktemp -d)
snakemake_pid=""
decoy=""
finish() {
  local status=$?
  [ -z "$decoy" ] || kill "$decoy" 2>/dev/null || true
  if [ -n "$snakemake_pid" ] && kill -0 "$snakemake_pid" 2>/dev/null; then
    kill -INT "$snakemake_pid"   # an interrupted Snakemake cancels its SLURM jobs
    wait "$snakemake_pid" || true
  fi
  "$top/dev/slurm-local.sh" stop || status=1
  rm -rf "$work"
  exit $status
}
trap finish EXIT
trap 'echo "slurm_check: interrupted" >&2; exit 130' INT TERM

fail() { echo "slurm_check: $*" >&2; exit 1; }

# Runs SNAKEFILE through the profile in $work/NAME and checks that it submitted
# EXPECTED jobs, each of which completed in SLURM and wrote its SLURM log.
run_on_cluster() {   # NAME EXPECTED SNAKEFILE CONFIG...
  local name=$1 expected=$2 snakefile=$3 dir=$work/$1
  shift 3
  mkdir -p "$dir"
  local began=$SECONDS
  # In the background, so that a signal to this script is handled at once. On
  # SIGTERM Snakemake would wait for its running jobs; SIGINT cancels them.
  timeout -s INT -k 60 900 snakemake -s "$snakefile" --profile "$top/workflow/profiles/slurm" \
    --directory "$dir" --config "$@" > "$dir/snakemake.log" 2>&1 &
  snakemake_pid=$!
  if ! wait "$snakemake_pid"; then
    snakemake_pid=""
    tail -n 40 "$dir/snakemake.log" >&2
    fail "the $name workflow failed on the cluster (last lines of its log above)"
  fi
  snakemake_pid=""
  local ids states id
  ids=$(sed -n "s/^Submitted .* with external jobid '\([0-9]*\)'\.$/\1/p" "$dir/snakemake.log")
  [ "$(wc -w <<< "$ids")" -eq "$expected" ] ||
    fail "$name: $expected SLURM jobs expected, $(wc -w <<< "$ids") submitted"
  states=$(squeue -h -t all -o '%i %T')
  for id in $ids; do
    compgen -G "$dir/logs/slurm/*-$id.log" >/dev/null || fail "$name: SLURM job $id left no log"
    grep -qx "$id COMPLETED" <<< "$states" ||
      fail "$name: SLURM job $id is not COMPLETED: $(grep "^$id " <<< "$states")"
  done
  echo "slurm_check: $name: $expected SLURM jobs completed, each with its log" \
       "($((SECONDS - began)) s)"
}

# A directory per line; blank and '#' lines skipped, as the workflow reads the list.
chains=0 scored=0
while read -r entry; do
  case $entry in '' | '#'*) continue ;; esac
  chains=$((chains + 1))
  if [ -f "$entry/sec.dat" ]; then scored=$((scored + 1)); fi
done < "$proteins"

# A process named like a SLURM daemon, which slurm-local.sh did not start.
cp "$(command -v sleep)" "$work/slurmd"
start_decoy() { "$work/slurmd" 600 & decoy=$!; }
stop_decoy() { kill "$decoy"; wait "$decoy" 2>/dev/null || true; decoy=""; }

refused() {   # WHEN PATTERN [VAR=VALUE...]: start must fail, saying PATTERN
  local when=$1 pattern=$2
  shift 2
  if env "$@" "$top/dev/slurm-local.sh" start > "$work/refusal" 2>&1; then
    fail "slurm-local.sh start did not refuse $when"
  fi
  grep -q "$pattern" "$work/refusal" ||
    fail "slurm-local.sh start failed $when, but without refusing: $(cat "$work/refusal")"
}

start_decoy
refused "while a SLURM daemon it did not start runs" "did not start are running"
stop_decoy
echo "ClusterName=elsewhere" > "$work/elsewhere.conf"
refused "with SLURM_CONF naming another configuration" "nothing was changed" \
  SLURM_CONF="$work/elsewhere.conf"

began=$SECONDS
"$top/dev/slurm-local.sh" start
echo "slurm_check: cluster up ($((SECONDS - began)) s)"
refused "a second time" "already running"

# One prediction, one picture and one conversion per chain, one score per
# chain with sec.dat.
run_on_cluster predict $((3 * chains + scored)) "$top/workflow/Snakefile" \
  weights="$top/examples/weights/quorin3.wgt" program="$top/build/quorin3" \
  proteins="$proteins" outdir="$work/predict/result"
if ! cmp -s "$local_out/summary.tsv" "$work/predict/result/summary.tsv"; then
  diff "$local_out/summary.tsv" "$work/predict/result/summary.tsv" >&2 || true
  fail "predict: summary.tsv differs from the local run's (local <, cluster >)"
fi
# pairs.txt names the output directory, which differs by design.
diff -r -x pairs.txt "$local_out" "$work/predict/result" >&2 ||
  fail "predict: outputs differ from the local run's"
echo "slurm_check: predict: summary.tsv and every output equal the local run's"

# The training workflow on 9 training chains: 3 folds, quorin3, 2 epochs. Each
# fold's training, each fold's prediction and the final model are SLURM jobs
# (3 + 3 + 1); the rest runs on this host. Training is deterministic, so the
# summary must equal that of a local run.
"$top/workflow/make-protein-list" --limit 9 "$top/examples/data" list_train5527 > "$work/train-proteins.txt"
train_config=(proteins="$work/train-proteins.txt" folds=3 epochs=2 programs="$top/build/quorin3")
snakemake -s "$top/workflow/train.smk" --cores 2 --quiet --directory "$work/train-local" \
  --config "${train_config[@]}" outdir="$work/train-local/cv" > "$work/train-local.log" 2>&1 ||
  { tail -n 40 "$work/train-local.log" >&2; fail "the training workflow failed locally"; }
run_on_cluster train 7 "$top/workflow/train.smk" "${train_config[@]}" outdir="$work/train/cv"
"$top/dev/ci/check_train_workflow.py" "$work/train/cv" "$work/train-proteins.txt" 3 quorin3 >/dev/null ||
  fail "train: the cluster run's outputs do not pass the workflow's checks"
cmp -s "$work/train-local/cv/summary.tsv" "$work/train/cv/summary.tsv" ||
  { diff "$work/train-local/cv/summary.tsv" "$work/train/cv/summary.tsv" >&2; fail "train: summary.tsv differs from the local run's"; }
echo "slurm_check: train: summary.tsv equals the local run's"

start_decoy
"$top/dev/slurm-local.sh" stop
kill -0 "$decoy" 2>/dev/null || fail "slurm-local.sh stop ended a process it did not start"
stop_decoy
if pgrep -x slurmctld >/dev/null || pgrep -x slurmd >/dev/null; then
  fail "SLURM daemons still run after slurm-local.sh stop"
fi
echo "slurm_check: slurm-local.sh refused other set-ups and stopped only its own daemons"
