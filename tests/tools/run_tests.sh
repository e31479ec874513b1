#!/usr/bin/env bash
# Tests of the plot tools (quorin-curve, quorin-cv-curve, quorin-picture) and the workflows.
#
#   tests/tools/run_tests.sh
#
# Environment:
#   QUORIN_BUILD          build directory with quorin3, quorin-eval and the Python commands (default: REPO/build)
#   SNAKEMAKE             snakemake command (default: snakemake)
#   QUORIN_PYTHON         run the Python tools with this interpreter instead of their #! line
#   QUORIN_TEST_CLUSTER=1 also run the workflow through the SLURM profile with a stand-in
#                         sbatch (slow: Snakemake polls cluster jobs every few seconds)
# The last line of output is "N passed, N failed"; the exit status is 0 only when
# nothing failed.

set -u

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${QUORIN_BUILD:-$REPO/build}
SNAKEMAKE=${SNAKEMAKE:-snakemake}
PYTHON=${QUORIN_PYTHON:-}
DATA=$REPO/examples/data
CURVE=$BUILD/quorin-curve
PICTURE=$BUILD/quorin-picture
SNAKEFILE=$REPO/workflow/Snakefile

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorin-tools-tests.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# shellcheck source=testlib.sh
. "$REPO/tests/tools/testlib.sh"

tool() {  # tool PROGRAM ARGS...: a Python tool, by QUORIN_PYTHON or its #! line
  if [ -n "$PYTHON" ]; then "$PYTHON" "$@"; else "$@"; fi
}

png_height() { od -An -tu1 -j20 -N4 "$1" | awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }'; }

# result ROOT TAG EPOCH NET1 ACC1 NET2 ACC2: a result file as quorin3 train prints it.
result() {
  mkdir -p "$1/test_rst\$O\$"
  printf 'net1=%d(%7.5f) net2=%d(%7.5f) %d(%d)\n' "$4" "$5" "$6" "$7" 2705 10 \
    >"$1/test_rst\$O\$/$2$3"
}

# table LENGTH FILE: a prediction table with helix, strand and coil segments.
table() {
  awk -v n="$1" 'BEGIN {
    printf "%5d        H      E      C\n", n
    split("C C C H H H H H H H H C C E E E E E C C C C H H H H H H H H H H C E E E E", pattern, " ")
    letters = "ACDEFGHIKLMNPQRSTVWY"
    for (i = 1; i <= n; i++) {
      c = pattern[(i - 1) % 37 + 1]
      h = (c == "H") ? 0.8 : 0.1; e = (c == "E") ? 0.7 : 0.15; k = (c == "C") ? 0.9 : 0.2
      printf "%4d %c %c %6.3f %6.3f %6.3f\n", i, substr(letters, (i * 7) % 20 + 1, 1), c, h, e, k
    }
  }' >"$2"
}

# secdat TABLE FILE: the sec.dat the table would be right for.
secdat() {
  awk 'NR > 1 { printf "%d %s %d\n", $1, $2, ($3 == "H") ? 2 : ($3 == "E") ? 4 : 1 }' "$1" >"$2"
}

# ---- prerequisites ----------------------------------------------------------

for program in "$BUILD/quorin3" "$BUILD/quorin-eval"; do
  if [ ! -x "$program" ]; then
    echo "missing $program: build the project first (QUORIN_BUILD names the build directory)"
    echo "0 passed, 1 failed"
    exit 1
  fi
done

# ---- quorin-curve -----------------------------------------------------------

ROOT=$WORK/run
# Epoch 2 scored nothing (nan / -nan as printf prints them), epochs 4 and 7-9 are missing,
# epochs 3 and 5 tie for the best first stage, 5 and 6 for the best second stage.
result "$ROOT" run 1 100 0.5 90 0.45
result "$ROOT" run 2 0 nan 0 -nan
result "$ROOT" run 3 140 0.7 130 0.65
result "$ROOT" run 5 140 0.7 150 0.75
result "$ROOT" run 6 120 0.6 150 0.75
result "$ROOT" run 10 139 0.695 149 0.745
# Files of other tags, or not named TAG<positive number>, are not epochs of "run".
result "$ROOT" run 0 1 0.99 1 0.99
result "$ROOT" runx 7 1 0.99 1 0.99
cp "$ROOT/test_rst\$O\$/run1" "$ROOT/test_rst\$O\$/run01"
mkdir -p "$ROOT/WGT\$O\$" && touch "$ROOT/WGT\$O\$/run3" "$ROOT/WGT\$O\$/run5"

begin "curve: first epoch reaching the best of each stage, gaps and nan epochs"
run tool "$CURVE" --out "$WORK/curve" --title "run 'one'" "$ROOT" run
check "exit status $status, expected 0" status_is 0
check "best first stage should be epoch 3" contains "$WORK/stdout" \
  "best first stage: epoch 3, accuracy 0.70000, snapshot '$ROOT/WGT\$O\$/run3'"
check "best second stage should be epoch 5" contains "$WORK/stdout" \
  "best second stage: epoch 5, accuracy 0.75000, snapshot '$ROOT/WGT\$O\$/run5'"
# Pasted into a shell, the printed path names the snapshot.
printed=$(sed -n 's/^best first stage: .*, snapshot //p' "$WORK/stdout")
check "the shell does not find the printed snapshot $printed" eval "[ -f $printed ]"
check "a best epoch before the last drew a warning" lacks "$WORK/stderr" "the run's last"
check "missing epoch 4 not reported" contains "$WORK/stderr" "epoch 4 "
check "missing epochs 7-9 not reported" contains "$WORK/stderr" "epoch 7-9 "
check "curve.png is not a PNG" is_png "$WORK/curve.png"
check "curve.svg is not an SVG" is_svg "$WORK/curve.svg"
end

begin "curve --tsv: epochs in numeric order, accuracies as written, no picture"
(cd "$WORK" && run tool "$CURVE" --tsv "$ROOT" run; echo "$status" >"$WORK/status")
status=$(cat "$WORK/status")
printf 'epoch\tnet1\tnet2\n1\t0.50000\t0.45000\n2\tnan\t-nan\n3\t0.70000\t0.65000\n5\t0.70000\t0.75000\n6\t0.60000\t0.75000\n10\t0.69500\t0.74500\n' \
  >"$WORK/expected.tsv"
check "exit status $status, expected 0" status_is 0
check "table differs: $(diff "$WORK/expected.tsv" "$WORK/stdout" | tr '\n' ' ')" \
  cmp -s "$WORK/expected.tsv" "$WORK/stdout"
check "--tsv without --out drew a picture" absent "$WORK/run-curve.png"
end

begin "curve: a best epoch that is the run's last is said"
result "$WORK/rising" r 1 100 0.5 100 0.5
result "$WORK/rising" r 2 110 0.55 90 0.45
run tool "$CURVE" --out "$WORK/rising-curve" "$WORK/rising" r
check "exit status $status, expected 0" status_is 0
check "no warning for the first stage" contains "$WORK/stderr" \
  "the best first-stage epoch is the run's last, 2"
check "a warning for the second stage, best at epoch 1" lacks "$WORK/stderr" "second-stage epoch"
end

begin "curve: a run without any scored residue has no best epoch"
result "$WORK/empty" e 1 0 nan 0 nan
result "$WORK/empty" e 2 0 -nan 0 -nan
run tool "$CURVE" --out "$WORK/empty-curve" "$WORK/empty" e
check "exit status $status, expected 0" status_is 0
check "no 'none' for the second stage" contains "$WORK/stdout" "best second stage: none"
check "empty-curve.png is not a PNG" is_png "$WORK/empty-curve.png"
end

# Broken runs: each case is a tag under $BAD whose epoch 2 is good and whose epoch 1
# holds CONTENT; the message must name the file and show EXPECTED.
BAD=$WORK/bad
while IFS='|' read -r tag content expected; do
  begin "curve: malformed result file ($tag) is an error naming the file"
  result "$BAD" "$tag" 2 1 0.5 1 0.5
  printf '%b' "$content" >"$BAD/test_rst\$O\$/${tag}1"
  run tool "$CURVE" --out "$WORK/bad-$tag" "$BAD" "$tag"
  check "exit status $status, expected 1" status_is 1
  check "message does not name the file" contains "$WORK/stderr" "test_rst\$O\$/${tag}1"
  check "message does not show '$expected'" contains "$WORK/stderr" "$expected"
  check "a picture was drawn" absent "$WORK/bad-$tag.png"
  end
done <<'EOF'
cut|net1=1894(0.70018) net2=1843 2705(10)\n|net1=1894(0.70018) net2=1843 2705(10)
word|net1=1894(0.70018) net2=1843(high) 2705(10)\n|net2=1843(high)
above1|net1=1894(1.70018) net2=1843(0.68133) 2705(10)\n|1.70018
twolines|net1=1(0.50000) net2=1(0.50000) 2(1)\nnet1=1(0.50000) net2=1(0.50000) 2(1)\n|2 lines
empty||empty result file
EOF

while IFS='|' read -r label expected_status expected args; do
  begin "curve: $label"
  # shellcheck disable=SC2086
  run tool "$CURVE" --out "$WORK/curve-error" $args
  check "exit status $status, expected $expected_status" status_is "$expected_status"
  check "message lacks '$expected'" contains "$WORK/stderr" "$expected"
  end
done <<EOF
no result directory|1|$WORK/nowhere/test_rst\$O\$|$WORK/nowhere run
no file of the tag|1|no result files other<epoch>|$ROOT other
tag with a slash|2|TAG must be|$ROOT a/b
missing TAG|2|usage:|$ROOT
EOF

# Runs "mix" (12 epochs) and "mix1" (12 epochs) in one directory: mix110 to mix112
# are epochs of mix1, not of mix; mix11 and mix12 were written by both.
MIX=$WORK/mix
for e in 1 2 3 4 5 6 7 8 9 10 11 12; do
  result "$MIX" mix "$e" 100 0.5 100 0.5
  result "$MIX" mix1 "$e" 100 0.6 100 0.6
done
for tag in mix mix1; do
  begin "curve: tag $tag, ambiguous with another run in the directory, is refused"
  run tool "$CURVE" --out "$WORK/mix-$tag" "$MIX" "$tag"
  check "exit status $status, expected 1" status_is 1
  check "message does not list the tags found" contains "$WORK/stderr" "(tags found: mix, mix1)"
  check "a picture was drawn" absent "$WORK/mix-$tag.png"
  end
done

begin "curve: a missing gnuplot is an error"
GNUPLOT=$WORK/no-gnuplot run tool "$CURVE" --out "$WORK/no-gnuplot" "$ROOT" run
check "exit status $status, expected 1" status_is 1
check "message lacks 'gnuplot not found'" contains "$WORK/stderr" "gnuplot not found"
end

# ---- quorin-cv-curve --------------------------------------------------------

CV_CURVE=$BUILD/quorin-cv-curve
mkdir -p "$WORK/cv/fold1" "$WORK/cv/fold2" "$WORK/cv/fold3"
printf 'epoch\tnet1\tnet2\n1\t0.5\t0.40000\n2\t0.6\t0.70000\n3\t0.6\t0.70000\n4\t0.6\t0.65000\n' \
  >"$WORK/cv/fold1/curve.tsv"
printf 'epoch\tnet1\tnet2\n1\tnan\tnan\n2\t0.6\t0.50000\n3\t0.6\t0.60000\n4\t0.6\t0.55000\n' \
  >"$WORK/cv/fold2/curve.tsv"
printf 'epoch\tnet1\tnet2\n1\tnan\t-nan\n2\t0.6\tnan\n' >"$WORK/cv/fold3/curve.tsv"

begin "cv-curve: every run's first best epoch, runs without a scored epoch, --final"
run tool "$CV_CURVE" --out "$WORK/cv-curve" --final 3 "$WORK"/cv/fold*/curve.tsv
check "exit status $status, expected 0" status_is 0
printf 'fold1: best second stage epoch 2, accuracy 0.70000\nfold2: best second stage epoch 3, accuracy 0.60000\nfold3: no scored epoch\n' \
  >"$WORK/expected-cv"
check "best epochs differ: $(tr '\n' '|' <"$WORK/stdout")" cmp -s "$WORK/expected-cv" "$WORK/stdout"
check "no PNG" is_png "$WORK/cv-curve.png"
check "the SVG lacks the final epoch" contains "$WORK/cv-curve.svg" "final model: epoch 3"
end

while IFS='|' read -r label content expected; do
  begin "cv-curve: malformed table ($label) is an error naming file and line"
  mkdir -p "$WORK/cv-bad/$label"
  printf '%b' "$content" >"$WORK/cv-bad/$label/curve.tsv"
  run tool "$CV_CURVE" --out "$WORK/cv-bad-$label" "$WORK/cv-bad/$label/curve.tsv"
  check "exit status $status, expected 1" status_is 1
  check "message lacks '$expected'" contains "$WORK/stderr" "$expected"
  check "a picture was drawn" absent "$WORK/cv-bad-$label.png"
  end
done <<'EOF'
header|epoch\tnet2\n1\t0.5\n|curve.tsv:1: expected the header
order|epoch\tnet1\tnet2\n2\t0.5\t0.5\n1\t0.5\t0.5\n|curve.tsv:3: expected 'EPOCH NET1 NET2'
above1|epoch\tnet1\tnet2\n1\t0.5\t1.5\n|curve.tsv:2:
empty|epoch\tnet1\tnet2\n|no epoch
EOF

# ---- quorin-picture ---------------------------------------------------------

table 37 "$WORK/short.txt"
table 600 "$WORK/long.txt"
secdat "$WORK/long.txt" "$WORK/long-sec.dat"

begin "picture: short and 600-residue tables, with and without sec.dat"
run tool "$PICTURE" --out "$WORK/short" "$WORK/short.txt"
check "short: exit status $status, expected 0" status_is 0
check "short.png is not a PNG" is_png "$WORK/short.png"
check "short.svg is not an SVG" is_svg "$WORK/short.svg"
run tool "$PICTURE" --out "$WORK/long" --secdat "$WORK/long-sec.dat" "$WORK/long.txt"
check "long: exit status $status, expected 0" status_is 0
check "long.png is not a PNG" is_png "$WORK/long.png"
check "long.svg is not an SVG" is_svg "$WORK/long.svg"
check "the title lacks Q3 100.00%" contains "$WORK/long.svg" "Q3 against sec.dat: 100.00% of 600"
# 600 residues in rows of 100: six panels, so far taller than the one-row picture.
check "600 residues are not wrapped into rows" \
  [ "$(png_height "$WORK/long.png")" -gt $((4 * $(png_height "$WORK/short.png"))) ]
end

begin "picture: standard input, quotes in the title, the png terminal, default prefix"
cp "$WORK/short.txt" "$WORK/copy.table"
run tool "$PICTURE" "$WORK/copy.table"
check "default prefix: exit status $status" status_is 0
check "copy.png not written next to the table" is_png "$WORK/copy.png"
run tool "$PICTURE" --out "$WORK/stdin" --title "it's \"quoted\"" - <"$WORK/short.txt"
check "stdin: exit status $status, expected 0" status_is 0
check "stdin.svg lacks the quoted title" contains "$WORK/stdin.svg" "it's"
QUORIN_PNG_TERMINAL=png run tool "$PICTURE" --out "$WORK/gd" --width 20 "$WORK/short.txt"
check "png terminal: exit status $status, expected 0" status_is 0
check "gd.png is not a PNG" is_png "$WORK/gd.png"
end

begin "picture: a last row that ends before its first tic, and a table of no residue"
table 101 "$WORK/t101.txt"
run tool "$PICTURE" --out "$WORK/t101" "$WORK/t101.txt"
check "101 residues: exit status $status, expected 0" status_is 0
check "t101.png is not a PNG" is_png "$WORK/t101.png"
printf '    0        H      E      C\n' >"$WORK/none.txt"
run tool "$PICTURE" --out "$WORK/none" "$WORK/none.txt"
check "no residue: exit status $status, expected 0" status_is 0
check "none.svg lacks the residue count" contains "$WORK/none.svg" "$(basename "$WORK"): 0 residues"
end

# Malformed tables: label | how to make it from short.txt | text the message must hold.
while IFS='|' read -r label edit expected; do
  begin "picture: malformed table ($label) is an error naming file and line"
  sed "$edit" "$WORK/short.txt" >"$WORK/broken.txt"
  run tool "$PICTURE" --out "$WORK/broken" "$WORK/broken.txt"
  check "exit status $status, expected 1" status_is 1
  check "message lacks '$expected'" contains "$WORK/stderr" "$expected"
  check "a picture was drawn" absent "$WORK/broken.png"
  end
done <<EOF
header|1s/.*/   37  H  E/|broken.txt:1:
skipped number|5d|broken.txt:5: expected residue number 4
class X|3s/ C  / X  /|broken.txt:3: expected the predicted class H, E or C, found 'X'
score text|4s/0.900/0.9x0/|broken.txt:4: expected a number between 0 and 1 for the
short row|6s/ [^ ]*\$//|broken.txt:6: expected a row 'NUMBER LETTER CLASS
fewer rows|\$d|gives 37 residues, found only 36 rows
more rows|1s/37/30/|broken.txt:32: the header (line 1) gives 30 residues, found a further row
empty|d|found an empty file
EOF

begin "picture: unusable inputs and options"
head -n 30 "$WORK/long-sec.dat" >"$WORK/short-sec.dat"
run tool "$PICTURE" --out "$WORK/x" --secdat "$WORK/short-sec.dat" "$WORK/short.txt"
check "sec.dat of another length: exit status $status, expected 1" status_is 1
check "message lacks the sec.dat name" contains "$WORK/stderr" "short-sec.dat has 30 residues, the table 37"
run tool "$PICTURE" --out "$WORK/x" "$WORK/no-such-table"
check "missing table: exit status $status, expected 1" status_is 1
check "message lacks the table name" contains "$WORK/stderr" "no-such-table"
run tool "$PICTURE" --width 5 "$WORK/short.txt"
check "--width 5: exit status $status, expected 2" status_is 2
check "no picture must be drawn" absent "$WORK/x.png"
end

# ---- workflow ---------------------------------------------------------------

# Three small chains, copied so that the test can damage one and check that
# the workflow leaves the protein directories alone; 1ii7A has no sec.dat.
mkdir -p "$WORK/data"
for id in 1a8oA 1ejgA 1ii7A; do cp -r "$DATA/$id" "$WORK/data/$id"; done
rm "$WORK/data/1ii7A/sec.dat"
printf '%s\n' "$WORK/data/1a8oA" "# a comment" "" "$WORK/data/1ejgA" "$WORK/data/1ii7A" >"$WORK/proteins.txt"
awk 'BEGIN { for (i = 0; i < 161970; i++) print "0.0" }' >"$WORK/zero.wgt"
ls -lR --time-style=+%s.%N "$WORK/data" >"$WORK/data-before"

# workflow DIR LIST [ARGS...]: runs the Snakefile in DIR on LIST with the zero weights.
workflow() {
  local directory=$1 list=$2
  shift 2
  mkdir -p "$directory"
  run "$SNAKEMAKE" -s "$SNAKEFILE" --directory "$directory" --cores 2 "$@" \
    --config weights="$WORK/zero.wgt" program="$BUILD/quorin3" eval="$BUILD/quorin-eval" \
    proteins="$list" outdir=out
}

begin "workflow: three proteins end to end with --cores 2"
workflow "$WORK/wf" "$WORK/proteins.txt"
check "exit status $status, expected 0" status_is 0
OUT=$WORK/wf/out
for id in 1a8oA 1ejgA 1ii7A; do
  check "$id: no table" [ -s "$OUT/proteins/$id/table.txt" ]
  check "$id: no PNG" is_png "$OUT/proteins/$id/picture.png"
  check "$id: no SVG" is_svg "$OUT/proteins/$id/picture.svg"
done
check "the protein without sec.dat was scored" absent "$OUT/proteins/1ii7A/eval.tsv"
check "eval.txt lacks the ALL block" contains "$OUT/eval.txt" "== ALL (2 proteins) =="
check "the protein without sec.dat is in eval.txt" lacks "$OUT/eval.txt" "1ii7A"
check "a protein directory was changed" \
  diff <(ls -lR --time-style=+%s.%N "$WORK/data") "$WORK/data-before"
# summary.tsv: the counts come from the tables, Q3 and SOV from quorin-eval.
"$BUILD/quorin-eval" --tsv "$OUT/proteins/1a8oA/table.txt" "$WORK/data/1a8oA/sec.dat" \
  | awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i }
                NR == 2 { print $col["Q3"] "\t" $col["SOV"] }' >"$WORK/q3-sov"
awk -F'\t' -v dir="$WORK/data" '
  NR == 1 { ok = ($0 == "protein\tlength\tpred_H\tpred_E\tpred_C\tQ3\tSOV\tdirectory") }
  NR > 1 && $1 != "ALL" && $3 + $4 + $5 != $2 { ok = 0 }
  $1 == "1a8oA" { ok = ok && $2 == 70 && $8 == dir "/1a8oA"; q3sov = $6 "\t" $7 }
  $1 == "1ii7A" { ok = ok && $2 == 43 && $6 == "-" && $7 == "-" }
  $1 == "ALL" { ok = ok && $2 == 70 + 46 + 43 && NR == 5 }
  END { print q3sov >"/dev/stderr"; exit !(ok && NR == 5) }' "$OUT/summary.tsv" 2>"$WORK/summary-q3"
summary_ok=$?
check "summary.tsv rows or counts are wrong: $(tr '\n' '|' <"$OUT/summary.tsv")" [ $summary_ok -eq 0 ]
check "summary Q3/SOV of 1a8oA differ from quorin-eval" cmp -s "$WORK/q3-sov" "$WORK/summary-q3"
end

begin "workflow: a protein that cannot be predicted fails the workflow"
cp -r "$WORK/data/1ejgA" "$WORK/data/broken"
head -c 300 "$WORK/data/1ejgA/mtx" >"$WORK/data/broken/mtx"
printf '%s\n' "$WORK/data/1a8oA" "$WORK/data/broken" >"$WORK/broken-list.txt"
workflow "$WORK/wf-broken" "$WORK/broken-list.txt"
check "exit status $status, expected non-zero" [ "$status" -ne 0 ]
check "quorin3's message is not shown" contains "$WORK/stderr" "quorin3: cannot predict"
check "a table of the broken protein was left" absent "$WORK/wf-broken/out/proteins/broken/table.txt"
check "a summary was written" absent "$WORK/wf-broken/out/summary.tsv"
end

while IFS='|' read -r label lines expected; do
  begin "workflow: bad protein list ($label) stops before any job"
  printf '%b' "$lines" >"$WORK/list-$label.txt"
  workflow "$WORK/wf-$label" "$WORK/list-$label.txt"
  check "exit status $status, expected non-zero" [ "$status" -ne 0 ]
  check "message lacks '$expected'" contains "$WORK/stderr" "$expected"
  check "output written" absent "$WORK/wf-$label/out"
  end
done <<EOF
duplicate|$WORK/data/1a8oA\n$DATA/1a8oA\n|protein name 1a8oA is used twice
missing|$WORK/data/1a8oA\n$WORK/data/nothing\n|list-missing.txt:2: protein directory
empty|# nothing\n\n|names no protein directory
EOF

begin "workflow: the SLURM profile is valid Snakemake configuration (dry run)"
workflow "$WORK/wf-profile" "$WORK/proteins.txt" --dry-run --profile "$REPO/workflow/profiles/slurm"
check "exit status $status, expected 0" status_is 0
check "dry run lacks the predict jobs" contains "$WORK/stdout" "predict"
end

if [ "${QUORIN_TEST_CLUSTER:-0}" = 1 ]; then
  begin "workflow: cluster run through the SLURM profile with a stand-in sbatch"
  mkdir -p "$WORK/fakebin"
  cat >"$WORK/fakebin/sbatch" <<'EOF'
#!/usr/bin/env bash
# Stand-in for sbatch: runs the job script in the background and prints a job id.
echo "$*" >>"$FAKE_SBATCH_LOG"
id=$((RANDOM + 1))
bash "${@: -1}" >"logs/slurm/fake-$id.log" 2>&1 &
echo "$id"
EOF
  chmod +x "$WORK/fakebin/sbatch"
  PATH=$WORK/fakebin:$PATH FAKE_SBATCH_LOG=$WORK/sbatch.log \
    workflow "$WORK/wf-cluster" "$WORK/proteins.txt" --profile "$REPO/workflow/profiles/slurm" \
    --latency-wait 5
  check "exit status $status, expected 0" status_is 0
  check "no job went through sbatch" contains "$WORK/sbatch.log" "--job-name=quorin-predict"
  check "no summary" [ -s "$WORK/wf-cluster/out/summary.tsv" ]
  end
fi

# ---- training workflow -------------------------------------------------------

TRAIN_SNAKEFILE=$REPO/workflow/train.smk
TRAIN_CONFIG=()

# train_workflow DIR LIST [ARGS...]: runs train.smk in DIR on LIST with this
# build and the settings in TRAIN_CONFIG.
train_workflow() {
  local directory=$1 list=$2
  shift 2
  mkdir -p "$directory"
  run "$SNAKEMAKE" -s "$TRAIN_SNAKEFILE" --directory "$directory" --cores 2 "$@" \
    --config proteins="$list" eval="$BUILD/quorin-eval" outdir=out "${TRAIN_CONFIG[@]}"
}

# Nine chains: two groups of (pretended) homologs and five chains of their own.
printf "$DATA/%s\n" 1a8oA 1ejgA 1ii7A 1lcdA 1adzA 2mi7A 1d3zA 1civA 1cih_ |
  paste -d ' ' - <(printf '%s\n' ga ga gb gb gb '' '' '' '') >"$WORK/grouped.txt"

begin "train workflow: grouped folds end to end, outputs and the consensus checked"
run "$REPO/dev/ci/train_workflow_check.sh" --proteins "$WORK/grouped.txt" --folds 3 \
  --epochs 2 --programs "$BUILD/quorin3,$BUILD/quorin6" --outdir "$WORK/cv-grouped"
check "exit status $status, expected 0: $(grep problem "$WORK/stdout" | head -n 3)" status_is 0
check "group gb is split over folds" \
  [ "$(awk -F'\t' '$2 == "gb" { print $3 }' "$WORK/cv-grouped/assignment.tsv" | sort -u | wc -l)" -eq 1 ]
check "no fold picture" is_png "$WORK/cv-grouped/quorin3/curves.png"
end

begin "train workflow: the seed fixes the folds, which are balanced"
ls -d "$DATA"/*/ | grep -v '/bin/$' >"$WORK/all.txt"
TRAIN_CONFIG=(folds=5)
train_workflow "$WORK/split-a" "$WORK/all.txt" out/assignment.tsv
train_workflow "$WORK/split-b" "$WORK/all.txt" out/assignment.tsv
TRAIN_CONFIG=(folds=5 seed=2)
train_workflow "$WORK/split-c" "$WORK/all.txt" out/assignment.tsv
check "exit status $status, expected 0" status_is 0
check "the same seed gave other folds" \
  cmp -s "$WORK/split-a/out/assignment.tsv" "$WORK/split-b/out/assignment.tsv"
check "another seed gave the same folds" \
  differ "$WORK/split-a/out/assignment.tsv" "$WORK/split-c/out/assignment.tsv"
sizes=$(tail -n +2 "$WORK/split-a/out/assignment.tsv" | cut -f3 | sort | uniq -c |
          awk '{ print $1 }' | sort -rn | tr '\n' ' ')
check "51 chains in 5 folds of $sizes, expected 11 10 10 10 10" [ "$sizes" = "11 10 10 10 10 " ]
end

printf "$DATA/%s\n" 1a8oA 1ejgA 1ii7A >"$WORK/three.txt"
# A program whose name the consensus of the programs takes.
mkdir -p "$WORK/named"
ln -s "$BUILD/quorin6" "$WORK/named/consensus"
while IFS='|' read -r label list settings expected; do
  begin "train workflow: $label stops before any job"
  read -r -a TRAIN_CONFIG <<<"$settings"
  train_workflow "$WORK/cv-${label// /-}" "$list"
  check "exit status $status, expected non-zero" [ "$status" -ne 0 ]
  check "message lacks '$expected'" contains "$WORK/stderr" "$expected"
  check "output written" absent "$WORK/cv-${label// /-}/out"
  end
done <<EOF
two folds|$WORK/three.txt|folds=2|'folds' must be a whole number of at least 3
more folds than groups|$WORK/grouped.txt|folds=7|7 folds need at least 7 groups of proteins, the list has 6
no sec.dat|$WORK/proteins.txt|folds=3|missing: $WORK/data/1ii7A/sec.dat
zero epochs|$WORK/three.txt|folds=3 epochs=0|'epochs' must be a whole number of at least 1
one program twice|$WORK/three.txt|folds=3 programs=$BUILD/quorin3,quorin3|two programs are named quorin3
a program named consensus|$WORK/three.txt|folds=3 programs=$BUILD/quorin3,$WORK/named/consensus|a program may not be named consensus
EOF

begin "train workflow: the SLURM profile makes cluster jobs of the trainings (dry run)"
TRAIN_CONFIG=(folds=3)
train_workflow "$WORK/cv-profile" "$WORK/grouped.txt" --dry-run --profile "$REPO/workflow/profiles/slurm"
check "exit status $status, expected 0" status_is 0
check "dry run lacks the fold trainings" contains "$WORK/stdout" "train_fold"
check "dry run lacks the final models" contains "$WORK/stdout" "final"
end

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
