#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks (when run as root) and builds everything.
set -euo pipefail
cd "$(dirname "$0")/.."

# locales: the sources of other locales, for the tests that build a comma locale.
packages=(cmake ninja-build g++ clang libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libisal-dev
          python3 zip unzip libclang-rt-14-dev libgdbm-dev pkg-config util-linux binutils locales)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    # The package manager's output goes to a log; on failure its end is shown.
    log=/var/log/ulvex-setup-packages.log
    echo "installing ${#missing[@]} missing package(s): ${missing[*]} (apt-get's output in $log)"
    if ! { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"; } \
         </dev/null >"$log" 2>&1; then
      tail -20 "$log" >&2
      echo "setup: apt-get failed; its whole output is in $log" >&2
      exit 1
    fi
    tr -d '\r' <"$log" | sed -n 's/^Setting up \([^ :]*\).* (\([^)]*\)) \.\.\.$/\1/p' | sort -u |
      awk '{ line = line (NR > 1 ? " " : "") $1 }
           END { printf "installed %d package(s), those and what they need (versions in the log):\n%s\n", NR, line }' |
      fold -s -w 116 | sed '2,$s/^/  /'
  else
    echo "missing packages (run as root to install): ${missing[*]}" >&2
  fi
fi

source scripts/build_dirs.sh
cmake -S . -B "$(build_dir build)" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
ninja -C build ${ULVEX_JOBS:+-j "$ULVEX_JOBS"}

# The sample host on a block built from a small tree, in a temporary root.
bash scripts/sample.sh build/examples/ulvex_host/ulvex_host
