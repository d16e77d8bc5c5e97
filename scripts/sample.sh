#!/usr/bin/env bash
# Runs the sample host on a package block that it builds from a small
# directory tree, in a temporary root with a temporary configuration (HOME
# points into the temporary directory; the super-user runs the host as
# "nobody", so that neither /etc/Corvex nor the real home is touched), and
# prints what it did. Every step checks the host's exit status, so the
# script fails when the host does something else.
#
#   bash scripts/sample.sh [path/to/ulvex_host [directory of libulvex_file_kind.so]]
set -uo pipefail
cd "$(dirname "$0")/.."
host=$(readlink -f "${1:-build/examples/ulvex_host/ulvex_host}")
[ -x "$host" ] || { echo "sample: no host program at $host (build first: bash scripts/setup.sh)" >&2; exit 1; }
plugins=$(readlink -f "${2:-$(dirname "$host")/../../plugins}")
[ -e "$plugins/libulvex_file_kind.so" ] || { echo "sample: no file kind plug-in in $plugins" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ulvex-sample.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
chmod 0755 "$tmp"

run_as() { "$@"; }
if [ "$(id -u)" -eq 0 ]; then
  # The super-user's configuration is /etc/Corvex: run as an ordinary user.
  chown 65534:65534 "$tmp"
  run_as() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; }
  # That user must reach the host, its libraries and the plug-in.
  for f in "$host" "$plugins/libulvex_file_kind.so"; do
    if ! run_as test -r "$f" || ! run_as test -x "$(dirname "$f")"; then
      echo "sample: uid 65534, which runs the host, cannot reach $f" >&2
      echo "fix: build where every user may enter (bash scripts/setup.sh does so), or clone outside /root" >&2
      exit 1
    fi
  done
fi

# Everything below runs as that user, inside $tmp.
run_as env -i PATH="$PATH" HOME="$tmp/home" TMP="$tmp" HOST="$host" \
  MORVANE_LIB_PATH="$tmp/lib" LD_LIBRARY_PATH="$plugins" bash -s <<'SAMPLE'
set -uo pipefail
cd "$TMP"
failures=0
echo "This sample builds a package block from a small tree and runs the sample host on it: verify, install"
echo "(undoable, then transactional), deliver its report, list, undo, roll back, commit, remove and the refusals,"
echo "in the endpoint $TMP (the package's root is $TMP/root; nothing outside $TMP changes)."
say() { printf '\n== %s\n' "$*"; }
# expect CODE command...: runs the host and checks its exit status.
expect() {
  local want=$1; shift
  printf '$ ulvex_host %s\n' "$*"
  "$HOST" "$@" 2>&1 | sed 's/^/  /'
  local got=${PIPESTATUS[0]}
  if [ "$got" -ne "$want" ]; then
    echo "  !! exit status $got, expected $want"; failures=$((failures + 1))
  else
    echo "  (exit status $got)"
  fi
}
snapshot() { (cd "$1" && find . -printf '%y %m %p\n' | sort && find . -type f -exec sha256sum {} + | sort -k2); }
# The root against its snapshot before the install, kept in root.$1.
root_as_before() {
  snapshot root > "root.$1"
  if cmp -s root.before "root.$1"; then echo "  the root is as it was"; else
    echo "  !! the root changed:"; diff root.before "root.$1" | sed "s/^/  /"; failures=$((failures + 1)); fi
}

say "configuration in $HOME/.zrpis/zrpis.ini"
mkdir -p "$HOME/.zrpis" product/work product/backup root lib
# The file kind plug-in, found by the libraries file in MORVANE_LIB_PATH.
echo libulvex_file_kind > lib/libs.zrp
cat > "$HOME/.zrpis/zrpis.ini" <<INI
[#MOBILE]
product_dir=$TMP/product
working_dir=$TMP/product/work
backup_dir=$TMP/product/backup
trace_level=0
file_kind_root=$TMP/root
[#GENERIC]
INI
sed 's/^/  /' "$HOME/.zrpis/zrpis.ini"
echo "  libraries file $MORVANE_LIB_PATH/libs.zrp: $(cat lib/libs.zrp)"

say "a small tree to package"
mkdir -p tree/etc tree/bin tree/share/doc
printf 'greeting=hello\n' > tree/etc/sample.conf
printf '#!/bin/sh\necho hello\n' > tree/bin/hello; chmod 0755 tree/bin/hello
head -c 200000 /dev/urandom | base64 > tree/share/doc/notes.txt
(cd tree && find . | sort | sed 's/^/  /')

say "the root before"
# Changes the sample makes to the root itself are shown as commands.
change() { printf '$ %s\n' "$*"; "$@"; }
echo "\$ printf 'keep me\\n' > root/existing.txt"
printf 'keep me\n' > root/existing.txt
snapshot root > root.before
sed 's/^/  /' root.before

say "build the block"
expect 0 build --name sample --version 1.0 tree sample.spb
unzip -l sample.spb | sed 's/^/  /'

say "verify the block"
expect 0 verify sample.spb

say "the catalogue, empty"
expect 0 list

say "install the package undoably with the file kind"
expect 0 install --undoable sample.spb
say "the root with the package"
(cd root && find . -type f | sort | sed 's/^/  /')

say "deliver the queued report to a file"
expect 0 deliver --log "$TMP/reports.log"
sed 's/^/  /' "$TMP/reports.log"
expect 0 deliver --log "$TMP/reports.log"

say "the catalogue: installed, committed, undoable"
expect 0 list

say "verify the installed package"
expect 0 verify sample.spb

say "undo the install"
expect 0 undo sample 1.0
expect 0 list
say "the root after the undo: as it was"
root_as_before undone

say "install again, verify with one of its files deleted"
expect 0 install sample.spb
expect 0 verify sample.spb
echo "  delete one of the package's files behind the library's back:"
change rm root/etc/sample.conf
expect 5 verify sample.spb
expect 0 list
echo "  put it back:"
change cp -p tree/etc/sample.conf root/etc/sample.conf
expect 0 verify sample.spb
expect 0 list

say "a committed install cannot be rolled back nor undone; remove it"
expect 5 rollback sample 1.0
expect 5 undo sample 1.0
expect 0 remove sample.spb
expect 0 list

say "a transactional install, prepared, then rolled back"
expect 0 install --transactional sample.spb
expect 0 list
expect 0 rollback sample 1.0
expect 0 list

say "a transactional install, prepared, then committed and removed"
expect 0 install --transactional sample.spb
expect 0 commit sample 1.0
expect 0 list
expect 0 remove sample.spb

say "the root at the end: as it was"
root_as_before after

say "refusals: one line and a non-zero status each"
expect 2 verify missing.spb
head -c 300 sample.spb > cut.spb
expect 2 verify cut.spb
cp sample.spb damaged.spb
size=$(stat -c %s damaged.spb)
printf 'XXXXXXXX' | dd of=damaged.spb bs=1 seek=$((size / 2)) conv=notrunc status=none
expect 2 verify damaged.spb
(mkdir -p other && cd other && printf 'not a package\n' > readme && zip -q ../other.spb readme)
expect 2 install other.spb
expect 1 --frobnicate list
expect 1 install
expect 1 dance

if [ "$failures" -ne 0 ]; then echo; echo "sample: $failures step(s) did not give the expected result"; exit 1; fi
echo; echo "sample: every step gave the expected result"
SAMPLE
