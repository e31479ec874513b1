#!/usr/bin/env bash
# Makes a model of both programs from every protein structure that Debian's packages ship:
# downloads the packages below, reads their structure files into a data directory
# (quorin-dataset), cross-validates and trains both programs on it (quorin-workflow
# train), measures the models against the example model, the consensus and EMBOSS
# garnier on the held-out folds, and writes the model folder.
#
#   dev/make_bundled_model.sh [--cores N] [--stop-after STEP] WORK [MODEL_DIR]
#
# WORK holds everything made on the way (about 3 GB; the profiles take hours on 2
# cores). Given again, the command goes on where it stopped: every step keeps what a
# finished step made. MODEL_DIR (default WORK/model) receives the weights,
# MODEL.txt, the fold summaries and the learning curves; copied to
# models/debian-structures it becomes the tree's default model. STEP: packages,
# database, dataset, train, compare, representatives.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# The packages of Debian 12 whose structure files hold protein chains (found by
# listing every *.pdb, *.ent, *.cif and *.mmcif file of the archive's Contents and
# reading what they hold; packages of small molecules, crystals of salts and SGML
# entities are left out). Every structure file of these packages is read: those
# without a protein chain are dropped by the dataset builder with their reason.
packages=(
  apbs-data biosyntax-example concavity edtsurf emboss-test freesasa garlic
  libball1.5-data libcifpp-dev mustang mustang-testdata pdb2pqr-doc pymol-data
  python-biopython-doc python-mdtraj-doc python3-cctbx python3-cogent3 python3-csb
  python3-pdbfixer python3-prody-tests python3-sasview python3-simtk r-bioc-rcpi
  r-cran-bio3d r-cran-bios2cor raster3d raster3d-doc rdkit-data t-coffee-examples
  theseus-examples tm-align
)

cores=$(nproc)
stop_after=
while [ $# -gt 0 ]; do
  case $1 in
    --cores) cores=$2; shift 2 ;;
    --stop-after) stop_after=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "make_bundled_model.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: dev/make_bundled_model.sh [--cores N] [--stop-after STEP] WORK [MODEL_DIR]" >&2; exit 2; }
work=$(mkdir -p "$1" && cd "$1" && pwd)
model_dir=${2:-$work/model}
build=${QUORIN_BUILD:-$top/build}
export PATH="$build:$top/workflow:$PATH"

say() { printf '%s  %s\n' "$(date -u +%H:%M:%S)" "$*"; }
done_with() { [ "$stop_after" = "$1" ] && { say "stopped after $1 as asked"; exit 0; }; return 0; }

"$top/dev/install_deps.sh" model
for tool in quorin3 quorin6 quorin-dataset quorin-make-db quorin-eval; do
  command -v "$tool" >/dev/null || { echo "make_bundled_model.sh: $tool is not built in $build (cmake --build build)" >&2; exit 1; }
done

# 1. The packages, each unpacked into structures/<package>/ (a folder appears complete).
mkdir -p "$work/debs" "$work/structures"
missing=()
for package in "${packages[@]}"; do
  compgen -G "$work/debs/${package}_*.deb" >/dev/null || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "downloading ${#missing[@]} packages"
  (cd "$work/debs" && apt-get download "${missing[@]}" >/dev/null)
fi
: > "$work/packages.tsv.part"
for package in "${packages[@]}"; do
  deb=$(compgen -G "$work/debs/${package}_*.deb" | head -n 1)
  printf '%s\t%s\n' "$package" "$(dpkg-deb -f "$deb" Version)" >> "$work/packages.tsv.part"
  if [ ! -d "$work/structures/$package" ]; then
    rm -rf "$work/structures/.$package"
    dpkg-deb -x "$deb" "$work/structures/.$package"
    mv "$work/structures/.$package" "$work/structures/$package"
  fi
done
mv "$work/packages.tsv.part" "$work/packages.tsv"
done_with packages

# 2. The BLAST database of metastudent-data's UniProt sequences.
db=$work/db/metastudent
if [ ! -e "$db.pal" ] && [ ! -e "$db.pin" ]; then
  [ -d /usr/share/metastudent-data ] || { echo "make_bundled_model.sh: needs the Debian package metastudent-data (apt-get install metastudent-data)" >&2; exit 1; }
  say "making the BLAST database"
  quorin-make-db "$db"
fi
done_with database

# 3. The data directory: chains, labels, clusters, profiles (hours; resumes).
say "reading the structures and making profiles (quorin-dataset, $cores cores)"
quorin-dataset --db "$db" --cores "$cores" "$work/structures" "$work/data"
done_with dataset

# 4. Cross-validated training of both programs, and the final models (resumes).
say "cross-validating and training both programs (quorin-workflow train, $cores cores)"
quorin-workflow train --cores "$cores" --config proteins="$work/data/proteins.txt" outdir="$work/cv"
done_with train

# 5. Side by side on the held-out folds.
say "comparing the models on the held-out folds"
PYTHONPATH="$top/python" python3 "$top/dev/compare_models.py" "$work/cv" "$work/data" "$work/compare"
done_with compare

# 6. The same on one chain of each cluster (the chain that names it): the structures
# Debian ships are dominated by a few families, and a fold of one family teaches
# little. Trained and measured like the model of every chain, on its own folds.
representatives=$work/representatives
mkdir -p "$representatives"
if [ ! -s "$representatives/proteins.txt" ]; then
  PYTHONPATH="$top/python" python3 - "$work/data" "$representatives/proteins.txt" <<'PICK'
import os, sys
from quorin import formats, tool
data, out = sys.argv[1:]
rows = formats.read_tsv(os.path.join(data, "chains.tsv"))
tool.write_whole(out, "".join("%s %s\n" % (os.path.join(data, row["id"]), row["cluster"])
                              for row in rows if row["id"] == row["cluster"]), ".proteins.")
PICK
fi
say "cross-validating both programs on one chain of each cluster"
quorin-workflow train --cores "$cores" --config proteins="$representatives/proteins.txt" outdir="$representatives/cv"
PYTHONPATH="$top/python" python3 "$top/dev/compare_models.py" "$representatives/cv" "$work/data" "$representatives/compare"
done_with representatives

# 7. The model folder: the model of every chain, with both comparisons in its card.
mkdir -p "$model_dir"
for program in quorin3 quorin6; do
  cp "$work/cv/$program/final/model.wgt" "$model_dir/$program.wgt"
  cp "$work/cv/$program/curves.png" "$model_dir/curves-$program.png"
done
cp "$work/cv/summary.tsv" "$work/cv/folds.tsv" "$work/packages.tsv" "$work/compare/table.tsv" "$model_dir/"
PYTHONPATH="$top/python" python3 "$top/dev/write_model_card.py" "$work" "$model_dir"
say "wrote $model_dir"
