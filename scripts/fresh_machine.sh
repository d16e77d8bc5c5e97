#!/usr/bin/env bash
# A maintainer's check, not part of the test command: the two commands of the
# README as a newcomer meets them, in a minimal Debian 12 bootstrapped into
# DIR, as root, with the clone in root's home (mode 0700) and no stdin.
#
#   sudo bash scripts/fresh_machine.sh DIR [REVISION [JOBS]]
#
# REVISION (default HEAD) is taken from this clone. The first run
# debootstraps DIR (a few minutes) and keeps the pristine system as
# DIR.base.tgz; every run starts from that copy, so it is never a machine the
# scripts have already set up. The logs are DIR.setup.log and DIR.test.log;
# the closing lines and the times are printed at the end.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 DIR [REVISION [JOBS]]" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "$0: must run as root (debootstrap, chroot, mounts)" >&2; exit 2; }
dir=$(readlink -m "$1")
rev=${2:-HEAD}
jobs=${3:-6}
repo=$(cd "$(dirname "$0")/.." && pwd)
base=$dir.base.tgz
# The archive this machine's own package manager uses, unless DEBIAN_MIRROR names one.
apt_archives() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" || $1 == "URIs:" {
           for (i = 2; i <= NF; i++) if ($i ~ /^(https?|ftp|file):/) { print $i; break } }' "$f"
  done
}
mirror=${DEBIAN_MIRROR:-$(apt_archives | { grep -v security || true; } | head -1)}
[ -n "$mirror" ] || { echo "$0: no Debian archive in /etc/apt: set DEBIAN_MIRROR" >&2; exit 2; }

case $dir in "$repo" | "$repo"/*) echo "$0: DIR must lie outside the clone" >&2; exit 2 ;; esac
commit=$(git -C "$repo" rev-parse --verify "$rev^{commit}")

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
mount_in() {  # mount_in TARGET mount-args...
  local target=$dir$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

if [ ! -e "$base" ]; then
  command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap
  rm -rf "$dir.boot"
  echo "debootstrap bookworm into $dir.boot (log $dir.debootstrap.log)"
  debootstrap --variant=minbase --include=git,ca-certificates bookworm "$dir.boot" "$mirror" \
    >"$dir.debootstrap.log" 2>&1
  tar -C "$dir.boot" -czf "$base.part" .
  mv "$base.part" "$base"
  rm -rf "$dir.boot"
fi

# A pristine system each time.
if [ -e "$dir" ]; then
  if grep -q " $dir/" /proc/mounts; then echo "$0: something is still mounted under $dir" >&2; exit 1; fi
  rm -rf "$dir"
fi
mkdir -p "$dir"
tar -C "$dir" -xzf "$base"
cp /etc/resolv.conf "$dir/etc/resolv.conf"

# The revision as a clone in root's home, which only root may enter.
# (A bundle needs a ref: a temporary one names the revision.)
ref=refs/fresh-machine/$$
git -C "$repo" update-ref "$ref" "$commit"
git -C "$repo" bundle create "$dir/root/libulvex.bundle" "$ref" 2>/dev/null || true
git -C "$repo" update-ref -d "$ref"
chroot "$dir" sh -ec "git init -q -b main /root/libulvex; cd /root/libulvex
  git fetch -q /root/libulvex.bundle $ref; git checkout -q -B main $commit"
rm -f "$dir/root/libulvex.bundle"
chmod 0700 "$dir/root"

mount_in /proc -t proc proc
mount_in /sys -t sysfs sysfs
mount_in /dev --bind /dev
mount_in /dev/pts --bind /dev/pts
mount_in /dev/shm -t tmpfs -o mode=1777 shm

run() {  # run NAME COMMAND: as a root login shell would, no stdin, timed
  local log=$dir.$1.log start rc
  start=$(date +%s)
  set +e
  chroot "$dir" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 ULVEX_JOBS="$jobs" bash -c "cd /root/libulvex && $2" </dev/null >"$log" 2>&1
  rc=$?
  set -e
  printf '%s: exit status %d after %d s; last line: %s\n' "$2" "$rc" $(($(date +%s) - start)) "$(tail -1 "$log")"
}
echo "revision $commit in $dir/root/libulvex"
run setup "bash scripts/setup.sh"
run test "bash scripts/test.sh"
