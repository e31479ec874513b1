#!/bin/sh
# Run inside a clean Debian root where the quorin package was installed with
# apt: the README's prediction from the installed example chain and weights,
# then quorin-predict on a few sequences against a small database that
# quorin-make-db builds from a stand-in for metastudent-data (three sets of
# overlapping sequences, as that package ships them). Prints the table and
# the summary; exits non-zero on any failure.
#   deb_installed_check.sh WORK_DIR
set -eu
work=$1
share=/usr/share/quorin
mkdir -p "$work"

echo "== the README's prediction from $share"
(cd "$share/examples/data/1cs4B" && quorin3 "$share/weights/quorin3.wgt" -) >"$work/1cs4B.quorin3.table"
head -4 "$work/1cs4B.quorin3.table"

# The residues of an installed example chain, from its "freqccwG" file: a
# count line, then one residue a line with the letter in column 2.
sequence() {
  awk 'NR == 1 { n = $1; next } NR <= n + 1 { printf "%s", $2 } END { print "" }' \
    "$share/examples/data/$1/freqccwG"
}

echo "== quorin-make-db and quorin-predict"
for set in BPO CCO MFO; do mkdir -p "$work/metastudent/$set"; done
{ echo ">P1|GO:0006200"; sequence 1a8oA; echo ">P2|GO:0008033"; sequence 1viiA; } >"$work/metastudent/BPO/in.fasta"
{ echo ">Q1|GO:0005737"; sequence 1a8oA; echo ">P3|GO:0005634"; sequence 2sdfA; } >"$work/metastudent/CCO/in.fasta"
{ echo ">P4|GO:0005524"; sequence 1ejgA; } >"$work/metastudent/MFO/in.fasta"
for set in BPO CCO MFO; do
  makeblastdb -in "$work/metastudent/$set/in.fasta" -dbtype prot \
    -out "$work/metastudent/$set/goasp.fasta" >/dev/null
done
quorin-make-db --source "$work/metastudent" "$work/db/small"

for chain in 1a8oA 1ejgA 2sdfA; do echo ">$chain"; sequence $chain; done >"$work/seqs.fasta"
quorin-predict --db "$work/db/small" --program both --jobs 2 "$work/seqs.fasta" "$work/out"
cat "$work/out/summary.tsv"
for chain in 1a8oA 1ejgA 2sdfA; do
  for program in quorin3 quorin6; do
    for kind in table ss2 horiz fasta png svg; do
      test -s "$work/out/$chain/$chain.$program.$kind" || { echo "missing: $chain.$program.$kind" >&2; exit 1; }
    done
  done
done
test "$(awk -F'\t' 'NR > 1 && $4 != "done"' "$work/out/summary.tsv")" = "" || {
  echo "quorin-predict: not every sequence is done" >&2; exit 1; }
echo "installed package: prediction and quorin-predict passed"
