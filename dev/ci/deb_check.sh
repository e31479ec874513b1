#!/usr/bin/env bash
# The Debian package: builds quorin_*.deb from debian/ for amd64 and, with
# Debian's g++-aarch64-linux-gnu, for arm64; checks both with lintian (no
# errors); installs the amd64 one with apt into a clean bookworm root made by
# debootstrap, so that apt resolves its dependencies, and runs there the
# README's prediction and quorin-predict (dev/ci/deb_installed_check.sh).
# The arm64 programs are listed, identified with `file` and, where
# qemu-aarch64 exists, run on an example chain against the amd64 table.
# Installs what it needs when run as root.
#   dev/ci/deb_check.sh [WORK_DIR]   (default: build-deb/ in the checkout)
# The bookworm root and the packages apt fetched into it are kept in
# $QUORIN_DEB_ROOT (default /var/cache/quorin-deb-root), so a second run
# needs neither debootstrap nor downloads; every run installs into a fresh
# copy of that root.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$top/build-deb}
cache=${QUORIN_DEB_ROOT:-/var/cache/quorin-deb-root}
release=bookworm
mkdir -p "$work"
work=$(cd "$work" && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "deb_check: needs root (debootstrap, chroot, apt-get)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
packages=(dpkg-dev lintian debootstrap file g++-aarch64-linux-gnu)
missing=()
for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# dpkg-shlibdeps reads the arm64 libraries' symbols from dpkg's database: the
# arm64 package needs them installed, through multiarch.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then dpkg --add-architecture arm64; fi
if ! dpkg -s libc6:arm64 libstdc++6:arm64 libgcc-s1:arm64 >/dev/null 2>&1; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends libc6:arm64 libstdc++6:arm64 libgcc-s1:arm64 >/dev/null
fi
# The build dependencies, as debian/control names them.
if ! (cd "$top" && dpkg-checkbuilddeps -P nocheck 2>/dev/null); then
  apt-get update -qq
  apt-get build-dep -y -qq --no-install-recommends -P nocheck "$top" >/dev/null
fi

# The package's version is the project's.
project_version=$(sed -n 's/^project(quorin VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
package_version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
if [ "${package_version%-*}" != "$project_version" ]; then
  echo "deb_check: debian/changelog has $package_version, CMakeLists.txt $project_version" >&2
  exit 1
fi

# Builds in a copy of the tree (its tracked and new files, not the ignored or
# deleted ones), so that neither debhelper's files nor the build land in the
# checkout.
# $1: architecture; further arguments go to dpkg-buildpackage.
build() {
  local arch=$1 src=$work/$1/src
  shift
  rm -rf "$work/$arch" && mkdir -p "$src"
  (cd "$top" && git ls-files -z --cached --others --exclude-standard |
     tar -cf - --null --no-recursion --ignore-failed-read -T - 2>/dev/null) | tar -xf - -C "$src"
  (cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" \
     dpkg-buildpackage -us -uc -b "$@" >"$work/$arch/build.log" 2>&1) || {
    tail -40 "$work/$arch/build.log" >&2
    echo "deb_check: the $arch build failed; log: $work/$arch/build.log" >&2
    exit 1
  }
  rm -rf "$src"
}

# lintian's findings, the errors failing the run.
check_lint() {
  echo "== lintian $(basename "$1")"
  lintian --fail-on error --tag-display-limit 0 "$1"
}

echo "== building the package for amd64"
start=$(date +%s)
build amd64
deb=$(ls "$work"/amd64/quorin_*_amd64.deb)
echo "$(basename "$deb"): $(du -k "$deb" | cut -f1) KiB ($(($(date +%s) - start)) s)"
check_lint "$deb"

echo "== cross-building the package for arm64"
start=$(date +%s)
build arm64 -a arm64 -Pcross,nocheck
arm_deb=$(ls "$work"/arm64/quorin_*_arm64.deb)
echo "$(basename "$arm_deb"): $(du -k "$arm_deb" | cut -f1) KiB ($(($(date +%s) - start)) s)"
check_lint "$arm_deb"
dpkg-deb -c "$arm_deb" | awk '$6 ~ /^\.\/usr\/bin\//' 
rm -rf "$work/arm64/tree" && dpkg-deb -x "$arm_deb" "$work/arm64/tree"
for program in quorin3 quorin6 quorin-eval quorin-gendata; do
  file -b "$work/arm64/tree/usr/bin/$program" | grep -q 'ARM aarch64' || {
    echo "deb_check: $program of the arm64 package is not an aarch64 program" >&2; exit 1; }
done
file "$work/arm64/tree/usr/bin/quorin3" | cut -d, -f1-2

echo "== a clean $release root"
base=$cache/$release
mkdir -p "$cache"
if [ ! -x "$base/usr/bin/apt-get" ]; then
  rm -rf "$base.new"
  debootstrap --variant=minbase "$release" "$base.new" http://deb.debian.org/debian >"$cache/debootstrap.log" 2>&1 || {
    tail -20 "$cache/debootstrap.log" >&2; exit 1; }
  # The same package sources as this machine.
  rm -f "$base.new/etc/apt/sources.list"
  find /etc/apt -maxdepth 2 \( -name sources.list -o -path '*/sources.list.d/*.list' \
    -o -path '*/sources.list.d/*.sources' \) -exec cp --parents {} "$base.new" \;
  mv "$base.new" "$base"
fi
root=$cache/run
mkdir -p "$cache/archives/partial"
unmount_root() {
  local m
  for m in var/cache/apt/archives dev/shm proc; do
    if mountpoint -q "$root/$m"; then umount "$root/$m"; fi
  done
}
trap unmount_root EXIT
unmount_root
rm -rf --one-file-system "$root"
cp -a "$base" "$root"
mount -t proc proc "$root/proc"
# debootstrap made the device nodes; POSIX shared memory needs /dev/shm.
mkdir -p "$root/dev/shm" && mount -t tmpfs tmpfs "$root/dev/shm"
mount --bind "$cache/archives" "$root/var/cache/apt/archives"
cp "$deb" "$root/tmp/"
cp "$top/dev/ci/deb_installed_check.sh" "$root/usr/local/bin/"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# apt resolves the package's dependencies; of its recommendations only those the
# checks below use (psiblast, gnuplot and its font): all of them bring Snakemake's
# some 500 packages, minutes of CI time that test nothing of quorin's.
echo "== apt-get install ./$(basename "$deb") in the $release root"
start=$(date +%s)
chroot "$root" env DEBIAN_FRONTEND=noninteractive sh -c \
  "apt-get update -qq && cd /tmp &&
   apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-unsafe-io \
     ./$(basename "$deb") ncbi-blast+ gnuplot-nox fonts-dejavu-core" >"$work/install.log" 2>&1 || {
  tail -30 "$work/install.log" >&2; exit 1; }
echo "installed with $(grep -c '^Setting up' "$work/install.log") packages ($(($(date +%s) - start)) s)"

echo "== the installed package, run as an ordinary user"
chroot --userspec=65534:65534 "$root" env HOME=/tmp PATH=/usr/local/bin:/usr/bin:/bin \
  deb_installed_check.sh /tmp/quorin-check
table=$root/tmp/quorin-check/1cs4B.quorin3.table
if [ -x "$top/build/quorin3" ]; then
  (cd "$top/examples/data/1cs4B" && "$top/build/quorin3" "$top/examples/weights/quorin3.wgt" -) >"$work/1cs4B.build.table"
  cmp "$table" "$work/1cs4B.build.table"
  echo "the package's quorin3 gives the same bytes as build/quorin3"
fi
# The library path keeps the cross sysroot's ld.so from mixing with the multiarch
# libc6:arm64 installed above for dpkg-shlibdeps: mixed, they hang at the first thread.
if command -v qemu-aarch64 >/dev/null; then
  (cd "$top/examples/data/1cs4B" &&
     qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib \
       "$work/arm64/tree/usr/bin/quorin3" "$top/examples/weights/quorin3.wgt" -) >"$work/1cs4B.arm64.table"
  cmp "$table" "$work/1cs4B.arm64.table"
  echo "the arm64 package's quorin3 under qemu-aarch64 gives the same bytes as the amd64 one"
fi

unmount_root
rm -rf --one-file-system "$root" "$work/arm64/tree"
echo "deb_check: passed"
