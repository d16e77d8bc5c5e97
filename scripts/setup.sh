#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks (when run as root) and builds everything.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libisal-dev
          python3 zip unzip libclang-rt-14-dev libgdbm-dev pkg-config util-linux binutils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  else
    echo "missing packages (run as root to install): ${missing[*]}" >&2
  fi
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
ninja -C build

# The sample host on a block built from a small tree, in a temporary root.
bash scripts/sample.sh build/examples/ulvex_host/ulvex_host
