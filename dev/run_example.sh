#!/usr/bin/env bash
# Builds both programs and predicts a bundled real chain with the bundled
# example weights, printing each prediction table and its accuracy against the
# chain's known structure.   Usage: dev/run_example.sh [CHAIN]   (default 1a8oA)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
chain=${1:-1a8oA}
[ -d "$top/examples/data/$chain" ] || { echo "no example chain '$chain' in examples/data" >&2; exit 2; }

"$top/dev/install_deps.sh" build
echo "Building quorin3, quorin6, quorin-eval and the Python commands in build/ (about 2 minutes the first time) ..."
started=$SECONDS
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ -t 1 ]; then
  # CMake's progress on one line that keeps being rewritten.
  cmake --build "$top/build" -j2 --target quorin3 quorin6 quorin-eval python-package |
    while IFS= read -r line; do
      case $line in "["*"%]"*) printf '\r\033[K  %.70s' "$line" ;; esac
    done
  printf '\r\033[K'
else
  cmake --build "$top/build" -j2 --target quorin3 quorin6 quorin-eval python-package >/dev/null
fi
echo "Built in $((SECONDS - started)) s."
echo

tables=$(mktemp -d)
trap 'rm -rf "$tables"' EXIT
cd "$top/examples/data/$chain"  # the programs read the profile files of the working directory
for program in quorin3 quorin6; do
  echo "== $program on $chain, example weights examples/weights/$program.wgt =="
  "$top/build/$program" "$top/examples/weights/$program.wgt" "$tables/$program.table"
  cat "$tables/$program.table"
  "$top/build/quorin-eval" "$tables/$program.table" sec.dat | sed -n 's/^\(Q3\|SOV.99 overall\) */\1: /p'
  echo
done
