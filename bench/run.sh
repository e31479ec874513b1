#!/usr/bin/env bash
# Prints the speed figures of quorin3 and quorin6 on this machine, for every
# kernel set the processor runs:
#   1. the peak: separate single-precision multiplies and adds with operands
#      in registers, on one core and on every core, beside the processor's name;
#   2. the first-stage forward and gradient kernels on one core, against
#      that core's peak of their vector width;
#   3. whole full-size training epochs (5527 + 625 generated proteins, every
#      core) against the all-core peak measured just before each, and the
#      minutes of a 200-epoch run;
#   4. both cores: epochs on two threads against one, at full size and on a
#      set of 120 + 20 generated proteins;
#   5. epochs of the 120 + 20 set against the plain residue-by-residue loops
#      (QUORIN_KERNELS=reference) on one thread, every kernel set on one and
#      on two threads;
#   6. a prediction of a 1000-residue protein, files in to table out;
#   7. where the threads' time goes in one full-size epoch (QUORIN_TEAM_TIMES).
# The runs alternate (peak, epoch, ... one set after another, one thread
# after two), since a shared machine's speed drifts from minute to minute;
# every output of every training run must be byte-identical to the first's.
#
# Usage: bench/run.sh
# Settings (environment): QUORIN_BENCH_ROUNDS  alternating rounds of sections 3 to 5 (default 2)
#                         QUORIN_BENCH_DIR     scratch directory (default: a new temporary one,
#                                              removed at the end; it needs about 2.5 GB)
#                         QUORIN_BUILD         build directory (default: build/ of this tree)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rounds=${QUORIN_BENCH_ROUNDS:-2}
if [ -n "${QUORIN_BENCH_DIR:-}" ]; then
  work=$QUORIN_BENCH_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }

build=${QUORIN_BUILD:-$top/build}
echo "building in $build ..."
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target quorin3 quorin6 quorin3_bench quorin6_bench quorin3_compute_bench \
  quorin6_compute_bench peak_bench quorin-gendata >/dev/null
programs=(quorin3 quorin6)
cores=$(nproc)

echo
echo "== machine"
"$build/bench/peak_bench" | head -1
sets=()
for s in avx512 avx2 neon generic; do
  QUORIN_KERNELS=$s "$build/quorin3" --version >/dev/null 2>&1 && sets+=("$s")
done
echo "kernel sets: ${sets[*]} (auto: $("$build/quorin3" --version | sed 's/.*kernels: \([a-z0-9]*\).*/\1/'))"

gen() { "$build/quorin-gendata" "$@" >/dev/null; }
[ -d "$work/gen120" ] || gen --train 120 --test 20 "$work/gen120"
[ -d "$work/genfull" ] || gen --train 5527 --test 625 "$work/genfull"
[ -d "$work/p1000" ] || gen --train 1 --test 0 --min-len 1000 --max-len 1000 "$work/p1000"

echo
echo "== 1. peak of separate multiplies and adds (best of five runs each)"
"$build/bench/peak_bench" | tail -n +2 | tee "$work/peaks"
# Every core together should give about `cores` times one core's peak; less
# means other programs hold part of the cores, and the threads' figures below
# are not those of a quiet machine. With autogroup scheduling
# (/proc/sys/kernel/sched_autogroup_enabled) a job of another session takes
# an equal share of the cores however low its nice value.
awk -v cores="$cores" '$3 == "one" && $9 < 0.75 * cores * $5 { shared = 1 }
  END { if (shared) print "note: all cores together gave less than 3/4 of " cores " times one core: the cores are shared" }' \
  "$work/peaks"

echo
echo "== 2. first-stage kernels on one core, 200 residues (per CPU second), against the one-core peak"
for v in "${programs[@]}"; do
  "$build/bench/${v}_bench" --benchmark_min_time=0.5 --benchmark_filter='^(forward|gradient)/' 2>/dev/null |
    awk -v v="$v" '/^(forward|gradient)\// {
      gf = ""; pct = "";
      for (i = 1; i <= NF; i++) { if ($i ~ /^GFLOPs=/) gf = $i; if ($i ~ /^of_peak=/) pct = $i }
      sub(/GFLOPs=/, "", gf); sub(/\/s$/, "", gf); sub(/of_peak=/, "", pct); sub(/\/s$/, "", pct)
      printf "%s %-17s %7.1f GFLOP/s  %3.0f %% of peak\n", v, $1, gf, pct }'
done

# Trains program $1 on data set $2 for $3 epochs with kernels $4 and threads
# $5; keeps the outputs in $work/runs/$6 and checks them against the first
# run of the same program and data. Prints the seconds per epoch.
train() {
  local program=$1 data=$2 epochs=$3 kernels=$4 threads=$5 name=$6
  local out=$work/runs/$name
  rm -rf "$out" && mkdir -p "$out/test_rst\$O\$" "$out/WGT\$O\$"
  local start
  start=$(now)
  (cd "$out" && QUORIN_DATA_ROOT="$data/" QUORIN_TRAIN_OUT_ROOT="$out/" QUORIN_NEPOCH=$epochs \
    QUORIN_KERNELS=$kernels OMP_NUM_THREADS=$threads "$build/$program" train run >stdout)
  awk -v s="$(since "$start")" -v e="$epochs" 'BEGIN { printf "%.3f", s / e }'
  local first=$work/runs/first-$program-$(basename "$data")-$epochs
  if [ ! -d "$first" ]; then
    cp -r "$out" "$first"
  elif ! diff -r -q "$first" "$out" >/dev/null; then
    echo " OUTPUTS DIFFER from $first" >&2
    touch "$work/runs/differ"
  fi
  rm -rf "$out"
}
rm -rf "$work/runs" && mkdir -p "$work/runs"

echo
echo "== 3. full-size epochs (5527 + 625 generated proteins, $cores threads) against the all-core peak just before"
declare -A operations
for v in "${programs[@]}"; do
  line=$(OMP_NUM_THREADS=$cores "$build/bench/${v}_compute_bench" "$work/genfull" 1)
  operations[$v]=$(sed -n 's/^first-stage operations per epoch: //p' <<<"$line")
  echo "$(head -1 <<<"$line"); first-stage operations per epoch $(awk -v f="${operations[$v]}" 'BEGIN { printf "%.0f G", f / 1e9 }')"
done
for round in $(seq "$rounds"); do
  for s in "${sets[@]}"; do
    for v in "${programs[@]}"; do
      peak=$("$build/bench/peak_bench" "$s")
      t=$(train "$v" "$work/genfull" 1 "$s" "$cores" "$v-full-$s")
      awk -v v="$v" -v s="$s" -v t="$t" -v p="$peak" -v f="${operations[$v]}" -v r="$round" 'BEGIN {
        printf "round %d %s %-7s epoch %6.2f s = %5.1f GFLOP/s, %4.1f %% of the all-core peak %6.1f GFLOP/s; 200 epochs %5.1f min\n",
          r, v, s, t, f / t / 1e9, 100 * f / t / 1e9 / p, p, t * 200 / 60 }'
    done
  done
done

echo
echo "== 4. both cores: epochs on 2 threads against 1 ($("$build/quorin3" --version | sed 's/.*kernels: \([a-z0-9]*\).*/\1/'))"
for round in $(seq "$rounds"); do
  for v in "${programs[@]}"; do
    for data in "genfull 1" "gen120 5"; do
      set -- $data
      one=$(train "$v" "$work/$1" "$2" auto 1 "$v-$1-1")
      two=$(train "$v" "$work/$1" "$2" auto 2 "$v-$1-2")
      awk -v v="$v" -v d="$1" -v a="$one" -v b="$two" -v r="$round" 'BEGIN {
        printf "round %d %s %-7s 1 thread %6.3f s/epoch, 2 threads %6.3f s/epoch: %.2f times\n", r, v, d, a, b, a / b }'
    done
  done
done

echo
echo "== 5. epochs of the 120 + 20 set against the plain loops (QUORIN_KERNELS=reference, one thread), whole processes"
for round in $(seq "$rounds"); do
  for v in "${programs[@]}"; do
    plain=$(train "$v" "$work/gen120" 2 reference 1 "$v-gen120-plain")
    for s in "${sets[@]}"; do
      one=$(train "$v" "$work/gen120" 2 "$s" 1 "$v-gen120-$s-1")
      two=$(train "$v" "$work/gen120" 2 "$s" 2 "$v-gen120-$s-2")
      # The computing alone, with no file read: what the ratio would be if
      # reading cost nothing.
      alone=$(QUORIN_KERNELS=$s OMP_NUM_THREADS=1 "$build/bench/${v}_compute_bench" "$work/gen120" 5 |
        sed -n 's/.* threads: \([0-9.]*\) s per epoch.*/\1/p')
      awk -v v="$v" -v s="$s" -v p="$plain" -v a="$one" -v b="$two" -v c="$alone" -v r="$round" 'BEGIN {
        printf "round %d %s %-7s plain loops %6.2f s/epoch; 1 thread %6.3f s: %5.1f times, 2 threads %6.3f s: %5.1f times; computing alone on 1 thread %6.3f s: %5.1f times\n",
          r, v, s, p, a, p / a, b, p / b, c, p / c }'
    done
  done
done
identical=yes
[ -e "$work/runs/differ" ] && identical=no
echo "every training output identical across kernel sets and threads: $identical"

echo
echo "== 6. prediction of a 1000-residue protein (weight file included), median of 11 runs"
for v in "${programs[@]}"; do
  times=()
  for i in $(seq 11); do
    start=$(now)
    (cd "$work/p1000/g0001A" && "$build/$v" "$top/examples/weights/$v.wgt" "$work/table.txt")
    times+=("$(since "$start")")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v v="$v" 'NR == 6 { printf "%s: %.1f ms\n", v, $1 * 1000 }'
done

echo
echo "== 7. where the threads' time goes in one full-size epoch ($cores threads, QUORIN_TEAM_TIMES=1)"
for v in "${programs[@]}"; do
  echo "$v:"
  out=$work/runs/times-$v
  rm -rf "$out" && mkdir -p "$out/test_rst\$O\$" "$out/WGT\$O\$"
  (cd "$out" && QUORIN_TEAM_TIMES=1 QUORIN_DATA_ROOT="$work/genfull/" QUORIN_TRAIN_OUT_ROOT="$out/" QUORIN_NEPOCH=1 \
    OMP_NUM_THREADS=$cores "$build/$v" train run 2>&1 >/dev/null) | sed 's/^/  /'
  rm -rf "$out"
done
[ "$identical" = yes ]
