#!/usr/bin/env bash
# Installs this build into a temporary prefix, moves the prefix elsewhere (the
# tools find share/quorin from their own place), and runs from there: a
# prediction with the installed example weights, a training run with run-time
# paths and epochs, and, when gnuplot and Snakemake are there, the curve tool
# and both workflows through quorin-workflow.
#
#   tests/tools/install_test.sh      (QUORIN_BUILD: build directory, default REPO/build)
set -u
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${QUORIN_BUILD:-$REPO/build}
# The installation runs as a user runs it, with no variable: its own programs, not the build's.
unset QUORIN_BUILD
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorin-install-test.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
# shellcheck source=testlib.sh
. "$REPO/tests/tools/testlib.sh"

P=$WORK/moved/prefix
SHARE=$P/share/quorin

begin "install into a prefix that is then moved"
run cmake --install "$BUILD" --prefix "$WORK/prefix"
check "cmake --install: exit status $status" status_is 0
mkdir -p "$WORK/moved" && mv "$WORK/prefix" "$P"
for file in bin/quorin3 bin/quorin6 bin/quorin-eval bin/quorin-gendata bin/quorin-curve \
            bin/quorin-cv-curve bin/quorin-picture bin/quorin-workflow bin/quorin-profile \
            bin/quorin-label bin/quorin-convert bin/quorin-make-db bin/quorin-predict \
            bin/quorin-server; do
  check "$file is not an executable" [ -x "$P/$file" ]
done
for file in workflow/Snakefile workflow/train.smk workflow/profiles/slurm/config.yaml \
            weights/quorin3.wgt weights/quorin6.wgt examples/data/1cs4B/sec.dat \
            python/quorin/server/templates/job.html python/quorin/server/static/quorin.js; do
  check "share/quorin/$file is missing" [ -f "$SHARE/$file" ]
done
check "quorin-workflow path weights: $("$P/bin/quorin-workflow" path weights)" \
  [ "$("$P/bin/quorin-workflow" path weights)" = "$SHARE/weights" ]
end

begin "installed programs predict with the installed weights, as the build does"
for program in quorin3 quorin6; do
  (cd "$SHARE/examples/data/1cs4B" &&
     "$P/bin/$program" "$SHARE/weights/$program.wgt" "$WORK/$program.installed" &&
     "$BUILD/$program" "$REPO/examples/weights/$program.wgt" "$WORK/$program.built")
  check "$program: the tables differ" cmp -s "$WORK/$program.installed" "$WORK/$program.built"
done
run "$P/bin/quorin-eval" "$WORK/quorin3.installed" "$SHARE/examples/data/1cs4B/sec.dat"
check "quorin-eval: Q3 of 1cs4B is not 75.26" contains "$WORK/stdout" "Q3                   75.26"
run "$P/bin/quorin-convert" --to ss2 "$WORK/quorin3.installed" "$WORK/1cs4B.ss2"
check "quorin-convert: exit status $status, expected 0" status_is 0
run "$P/bin/quorin-profile" --help
check "quorin-profile does not find its modules under share/quorin" status_is 0
end

if command -v psiblast >/dev/null && command -v gnuplot >/dev/null; then
  begin "installed quorin-predict runs the installed programs with the installed weights"
  letters=$(awk 'NR > 1 { printf "%s", $2 }' "$SHARE/examples/data/1a8oA/freqccwG")
  printf '>1a8oA\n%s\n' "$letters" >"$WORK/one.fasta"
  makeblastdb -in "$WORK/one.fasta" -dbtype prot -out "$WORK/one" >/dev/null
  run "$P/bin/quorin-predict" --db "$WORK/one" "$WORK/one.fasta" "$WORK/predicted"
  check "quorin-predict: exit status $status, expected 0" status_is 0
  (cd "$WORK/predicted/1a8oA" && "$BUILD/quorin3" "$REPO/examples/weights/quorin3.wgt" "$WORK/1a8oA.built")
  check "quorin-predict's table differs from the program's" \
    cmp -s "$WORK/predicted/1a8oA/1a8oA.quorin3.table" "$WORK/1a8oA.built"
  end
fi

begin "installed program trains with run-time directories and epochs"
mkdir -p "$WORK/data/bin" "$WORK/out/test_rst\$O\$" "$WORK/out/WGT\$O\$"
for id in 1ii7A 1ejgA 1lcdA 1a8oA; do ln -s "$SHARE/examples/data/$id" "$WORK/data/$id"; done
printf '1ii7A\n1ejgA\n1lcdA\n' >"$WORK/data/bin/list_train5527"
echo 1a8oA >"$WORK/data/bin/list_test625"
(cd "$WORK" && QUORIN_DATA_ROOT=data QUORIN_TRAIN_OUT_ROOT=out QUORIN_NEPOCH=3 \
   run "$P/bin/quorin6" train t)
check "exit status $status, expected 0" status_is 0
check "no third epoch's snapshot" [ -s "$WORK/out/WGT\$O\$/t3" ]
check "a fourth epoch" absent "$WORK/out/WGT\$O\$/t4"
(cd "$SHARE/examples/data/1a8oA" && "$P/bin/quorin6" "$WORK/out/WGT\$O\$/t3" "$WORK/t3.table")
check "the snapshot does not predict" [ "$(wc -l <"$WORK/t3.table")" -eq 71 ]
end

if command -v gnuplot >/dev/null; then
  begin "installed quorin-curve finds its modules under share/quorin"
  run "$P/bin/quorin-curve" --out "$WORK/curve" "$WORK/out" t
  check "exit status $status, expected 0" status_is 0
  check "no best second-stage line" contains "$WORK/stdout" "best second stage: epoch"
  check "no picture" is_png "$WORK/curve.png"
  end
fi

if command -v snakemake >/dev/null && command -v gnuplot >/dev/null; then
  begin "installed prediction workflow uses the installed programs"
  printf '%s\n' "$SHARE/examples/data/1a8oA" "$SHARE/examples/data/1ejgA" >"$WORK/two.txt"
  run "$P/bin/quorin-workflow" predict --cores 2 --printshellcmds --directory "$WORK/wf" \
    --config weights="$SHARE/weights/quorin3.wgt" proteins="$WORK/two.txt" outdir=out
  check "exit status $status, expected 0" status_is 0
  # quorin3 runs inside the workflow, quorin-eval by a shell command; both are found in
  # the same place, the installed quorin-eval next to the installed quorin3. Snakemake's
  # output, the commands it ran among it, goes to the log in the output directory.
  check "not the installed quorin3" contains "$WORK/wf/out/snakemake.log" "$P/bin/quorin-eval "
  check "no summary" [ -s "$WORK/wf/out/summary.tsv" ]
  end

  begin "installed training workflow: 3 folds of 6 chains, 2 epochs"
  printf "$SHARE/examples/data/%s\n" 1a8oA 1ejgA 1ii7A 1lcdA 1adzA 2mi7A >"$WORK/six.txt"
  run "$P/bin/quorin-workflow" train --cores 2 --printshellcmds --directory "$WORK/cv" \
    --config proteins="$WORK/six.txt" folds=3 epochs=2 programs=quorin6 outdir=out
  check "exit status $status, expected 0" status_is 0
  check "not the installed quorin6" contains "$WORK/cv/out/snakemake.log" "--program $P/bin/quorin6 "
  check "no model card" [ -s "$WORK/cv/out/quorin6/final/MODEL.txt" ]
  check "no fold picture" is_png "$WORK/cv/out/quorin6/curves.png"
  end
else
  echo "skipped: the workflows from the installation (no snakemake or gnuplot)"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
