#!/usr/bin/env bash
# 64-bit ARM: cross-builds both programs and the kernel tests with Debian's
# g++-aarch64-linux-gnu, runs under qemu-aarch64 the kernel tests (every ARM
# kernel set against plain loops on a table of shapes) and two-epoch training
# runs of quorin3 and quorin6 on a few example chains (short and long ones,
# some past every chunk of the summed index), and compares every
# output of those runs (result files, snapshots, standard output) byte for
# byte with the x86-64 build's. Installs what it needs when run as root.
#   dev/ci/arm_check.sh [WORK_DIR]   (default: build-arm-check/ in the checkout)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$top/build-arm-check}
toolchain=$top/cmake/aarch64-linux-gnu.cmake
sysroot=/usr/aarch64-linux-gnu
# The emulator loads the cross sysroot's ld.so; without the library path that
# ld.so also finds the multiarch libc6:arm64 (which building the arm64 Debian
# package installs) in /lib/aarch64-linux-gnu, and the two glibc builds mixed
# hang at the first thread.
emulator="qemu-aarch64 -L $sysroot -E LD_LIBRARY_PATH=$sysroot/lib"
mkdir -p "$work"

packages=(g++-aarch64-linux-gnu qemu-user googletest cmake make g++)
missing=()
for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "arm_check: missing Debian packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

echo "== building GoogleTest, the programs and the kernel tests for aarch64"
if [ ! -f "$work/gtest/lib/libgtest.a" ]; then
  cmake -S /usr/src/googletest -B "$work/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$work/gtest" >/dev/null
  cmake --build "$work/gtest-build" -j2 >/dev/null
  cmake --install "$work/gtest-build" >/dev/null
fi
cmake -S "$top" -B "$work/arm" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="${emulator// /;}" -DCMAKE_PREFIX_PATH="$work/gtest" \
  -DQUORIN_TOOLS=OFF -DQUORIN_BENCH=OFF >/dev/null
cmake --build "$work/arm" -j2 --target quorin3 quorin6 simd_tests >/dev/null
echo "== building the programs for x86-64, without tests"
cmake -S "$top" -B "$work/x86" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUORIN_TOOLS=OFF \
  -DQUORIN_BENCH=OFF >/dev/null
cmake --build "$work/x86" -j2 --target quorin3 quorin6 >/dev/null

echo "== kernel tests under qemu-aarch64"
(cd "$work/arm" && ctest -R '^KernelSets\.' --output-on-failure)
$emulator "$work/arm/quorin3" --version

# The emulator runs the programs some fifty times slower: a few chains do.
data=$work/data
rm -rf "$data" && mkdir -p "$data/bin"
printf '%s\n' 1ii7A 1cs4C 1fx2A 1tiiD 1ejgA 1lcdA 7cfnG 1adzA >"$data/bin/list_train5527"
printf '%s\n' 1a8oA 2hhbB 3v2uC >"$data/bin/list_test625"
for id in $(cat "$data/bin/list_train5527" "$data/bin/list_test625"); do ln -s "$top/examples/data/$id" "$data/$id"; done

# Trains program $2 of build $1 on those chains with kernels $3 and threads
# $4, under the emulator $6 (none for x86-64); outputs to $work/runs/$5.
train() {
  local build=$1 program=$2 kernels=$3 threads=$4 name=$5 runner=$6
  local out=$work/runs/$name
  rm -rf "$out" && mkdir -p "$out/test_rst\$O\$" "$out/WGT\$O\$"
  (cd "$out" && QUORIN_DATA_ROOT="$data/" QUORIN_TRAIN_OUT_ROOT="$out/" QUORIN_NEPOCH=2 \
    QUORIN_KERNELS=$kernels OMP_NUM_THREADS=$threads $runner "$build/$program" train ci >stdout)
}

echo "== two-epoch training runs, aarch64 against x86-64"
failed=0
for program in quorin3 quorin6; do
  train "$work/x86" "$program" auto 2 "$program-x86" ""
  for run in "neon 1" "neon 2" "generic 2"; do
    set -- $run
    start=$(date +%s)
    train "$work/arm" "$program" "$1" "$2" "$program-arm-$1-$2" "$emulator"
    if diff -r "$work/runs/$program-x86" "$work/runs/$program-arm-$1-$2" >/dev/null; then
      verdict=identical
    else
      verdict=DIFFERENT
      failed=1
    fi
    echo "$program, $1, $2 thread(s): $verdict to the x86-64 run's outputs ($(($(date +%s) - start)) s)"
  done
done
exit $failed
