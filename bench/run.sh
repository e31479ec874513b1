#!/usr/bin/env bash
# Prints the speed figures of quorin3 and quorin6 on this machine:
#   1. training epochs of a generated set of 120 + 20 proteins, against a build
#      of an earlier revision, with one and two threads, and whether every
#      output (result files, snapshots, standard output) is byte-identical;
#   2. full-size training (5527 + 625 generated proteins): seconds per epoch,
#      200 epochs extrapolated, peak memory;
#   3. the first-stage forward and gradient kernels beside the register-only
#      peak of separate multiplies and adds;
#   4. what reading the proteins costs within a full-size epoch;
#   5. a prediction of a 1000-residue protein, files in to table out.
# Timings are wall-clock unless marked; run it on a machine that is otherwise idle.
#
# Usage: bench/run.sh
# Settings (environment): QUORIN_BENCH_BASELINE  revision to compare with (default dac0390)
#                         QUORIN_BENCH_EPOCHS     epochs per training run (default 2)
#                         QUORIN_BENCH_DIR        scratch directory (default: a new temporary one,
#                                                 removed at the end; it needs about 2.5 GB)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
baseline=${QUORIN_BENCH_BASELINE:-dac0390}
epochs=${QUORIN_BENCH_EPOCHS:-2}
if [ -n "${QUORIN_BENCH_DIR:-}" ]; then
  work=$QUORIN_BENCH_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# ---------------------------------------------------------------- builds
# This tree's programs take the bench's directories and epochs from the
# environment; the earlier revision has them built in.
build=${QUORIN_BUILD:-$top/build}
echo "building (this tree in $build, $baseline, and the benchmarks) ..."
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target quorin3 quorin6 quorin3_bench quorin6_bench quorin3_read_bench \
  quorin6_read_bench quorin3_compute_bench quorin6_compute_bench quorin-gendata >/dev/null
rm -rf "$work/then-src" && mkdir -p "$work/then-src"
git -C "$top" archive "$baseline" | tar -x -C "$work/then-src"
cmake -S "$work/then-src" -B "$work/then" -DCMAKE_BUILD_TYPE=Release -DQUORIN_DATA_ROOT="$work/data/" \
  -DQUORIN_TRAIN_OUT_ROOT="$work/out/" -DQUORIN_NEPOCH="$epochs" -DQUORIN_TOOLS=OFF -DQUORIN_BENCH=OFF >/dev/null
cmake --build "$work/then" -j2 --target quorin3 quorin6 >/dev/null
export QUORIN_DATA_ROOT="$work/data/" QUORIN_TRAIN_OUT_ROOT="$work/out/" QUORIN_NEPOCH="$epochs"
# The programs let waiting threads sleep unless told otherwise; so do the benchmarks.
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}

# ---------------------------------------------------------------- machine
echo
echo "== machine"
lscpu | sed -n 's/^Model name: *//p' | sed 's/^/processor: /'
echo "cores: $(nproc)   vector sets: $(grep -o -w -E 'avx512f|avx2' /proc/cpuinfo | sort -u | tr '\n' ' ')"
for v in quorin3 quorin6; do "$build/$v" --version; done

# ---------------------------------------------------------------- data
gen() { "$build/quorin-gendata" "$@" >/dev/null; }
[ -d "$work/gen120" ] || gen --train 120 --test 20 "$work/gen120"
[ -d "$work/genfull" ] || gen --train 5527 --test 625 "$work/genfull"
[ -d "$work/p1000" ] || gen --train 1 --test 0 --min-len 1000 --max-len 1000 "$work/p1000"

# Trains program $5 of build $1 with threads $2 on data set $3; outputs to $work/runs/$4.
# Prints the seconds per epoch.
train() {
  local build=$1 threads=$2 data=$3 name=$4 program=$5
  rm -rf "$work/out" "$work/runs/$name" && mkdir -p "$work/out/test_rst\$O\$" "$work/out/WGT\$O\$" "$work/runs"
  ln -sfn "$data" "$work/data"
  local start
  start=$(now)
  (cd "$work" && OMP_NUM_THREADS=$threads /usr/bin/time -f %M -o "$work/out/peak-kb" \
    "$build/$program" train run >"$work/out/stdout")
  awk -v s="$(since "$start")" -v e="$epochs" 'BEGIN { printf "%.3f", s / e }'
  mv "$work/out" "$work/runs/$name"
}
same() { diff -r -q -x peak-kb "$work/runs/$1" "$work/runs/$2" >/dev/null && echo identical || echo DIFFERENT; }

echo
echo "== 1. training epoch, 120 + 20 generated proteins, $epochs epochs ($baseline: one thread)"
for v in quorin3 quorin6; do
  t0=$(train "$work/then" 1 "$work/gen120" "$v-then" "$v")
  t1=$(train "$build" 1 "$work/gen120" "$v-1" "$v")
  t2=$(train "$build" 2 "$work/gen120" "$v-2" "$v")
  echo "$v: $baseline $t0 s/epoch; now 1 thread $t1 s ($(ratio "$t0" "$t1")x), 2 threads $t2 s ($(ratio "$t0" "$t2")x);" \
    "outputs: 1 thread $(same "$v-then" "$v-1"), 2 threads $(same "$v-then" "$v-2")"
done

echo
echo "== 2. full size, 5527 + 625 generated proteins, $epochs epochs, all cores"
declare -A full
for v in quorin3 quorin6; do
  full[$v]=$(train "$build" "$(nproc)" "$work/genfull" "$v-full" "$v")
  echo "$v: ${full[$v]} s/epoch, 200 epochs about $(awk -v t="${full[$v]}" 'BEGIN { printf "%.1f", t * 200 / 60 }') min," \
    "peak memory $(awk '{ printf "%.0f", $1 / 1024 }' "$work/runs/$v-full/peak-kb") MB"
done

echo
echo "== 3. first-stage kernels on one core, 200 residues (rates per CPU second)"
for v in quorin3 quorin6; do
  path=$("$build/$v" --version | sed 's/.*kernels: \([a-z0-9]*\).*/\1/')
  "$build/bench/${v}_bench" --benchmark_min_time=0.5 --benchmark_filter="^(peak|forward|gradient)/$path\$" 2>/dev/null |
    awk -v v="$v" '/^(peak|forward|gradient)\// {
      name = $1; gf = ""; pct = "";
      for (i = 1; i <= NF; i++) { if ($i ~ /^GFLOPs=/) gf = $i; if ($i ~ /^of_peak=/) pct = $i }
      sub(/GFLOPs=/, "", gf); sub(/\/s$/, "", gf); sub(/of_peak=/, "", pct); sub(/\/s$/, "", pct)
      printf "%s %-16s %7.1f GFLOP/s%s\n", v, name, gf, pct == "" ? "" : sprintf("  %.0f %% of peak", pct) }'
done

echo
echo "== 4. reading at full size: what the reads of an epoch add to it (all cores)"
# Two ways: the reads alone, as the run does them, against the epoch; and the
# epoch against the computing alone (every protein held in memory, the same
# passes on the same threads), which also counts what reading costs the
# computing around it (caches, the threads' hand-overs).
for v in quorin3 quorin6; do
  r=$("$build/bench/${v}_read_bench" "$work/genfull" | sed -n 's/^ *\([0-9.]*\) s per epoch.*/\1/p')
  c=$("$build/bench/${v}_compute_bench" "$work/genfull" 2 | sed -n 's/.*threads: \([0-9.]*\) s per epoch.*/\1/p')
  awk -v v="$v" -v e="${full[$v]}" -v r="$r" -v c="$c" 'BEGIN {
    printf "%s: epoch %.2f s; reading alone %.2f s = %.1f %% of it; computing alone %.2f s, so reading adds %.2f s = %.1f %% of it\n",
      v, e, r, 100 * r / e, c, e - c, 100 * (e - c) / e }'
done

echo
echo "== 5. prediction of a 1000-residue protein (weight file included), median of 11 runs"
for v in quorin3 quorin6; do
  times=()
  for i in $(seq 11); do
    start=$(now)
    (cd "$work/p1000/g0001A" && "$build/$v" "$top/examples/weights/$v.wgt" "$work/table.txt")
    times+=("$(since "$start")")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v v="$v" 'NR == 6 { printf "%s: %.1f ms\n", v, $1 * 1000 }'
done
