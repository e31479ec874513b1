#!/usr/bin/env bash
# Installs the Debian packages quorin needs when they are missing.
#   install_deps.sh build   compiler, CMake, GoogleTest, Google Benchmark, and pip with
#                           setuptools and wheel, which build the Python package
#   install_deps.sh all     and gnuplot, Snakemake, pytest, psiblast (ncbi-blast+), mkdssp
#                           (dssp) and mmseqs (mmseqs2) for the companion tools, FastAPI,
#                           uvicorn and itsdangerous (its signed login) for quorin-server,
#                           headless Chromium with Selenium for its page test, and FUSE for
#                           Python (python3-fusepy, fuse3) for the test on a file system
#                           whose reads fail, and gemmi (python3-gemmi) for the benchmark of
#                           the structure reader
#   install_deps.sh fuzz    build, and clang with libFuzzer for the fuzz targets
#   install_deps.sh model   build, the dataset builder's and the training's tools, and the
#                           UniProt sequences of metastudent-data and EMBOSS (garnier)
set -euo pipefail
packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev python3-pip python3-setuptools python3-wheel)
case "${1:-all}" in
  all) packages+=(gnuplot-nox fonts-dejavu-core snakemake python3 python3-pytest ncbi-blast+ dssp
                 mmseqs2 python3-fastapi python3-uvicorn python3-itsdangerous chromium chromium-driver
                 python3-selenium python3-fusepy fuse3 python3-gemmi) ;;
  model) packages+=(gnuplot-nox fonts-dejavu-core snakemake python3 ncbi-blast+ dssp mmseqs2
                   metastudent-data emboss) ;;
  fuzz) packages+=(clang libclang-rt-14-dev libomp-dev) ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
