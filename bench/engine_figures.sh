#!/usr/bin/env bash
# System calls per file and peak memory of the main job through the sample
# host, beside `unzip -q` and `rm -rf` on the same tree: for each size, a
# tree of that many small files (200 to 2,000 bytes, 100 to a directory) is
# built into a block by the host, then installed, removed, installed
# undoably and undone, installed transactionally, committed and removed,
# once under `strace -f -c` (calls per file) and once under
# `/usr/bin/time -v` (peak resident set, wall time). The anchors unzip the
# block into an empty root and rm -rf what they made.
#
#   bash bench/engine_figures.sh [path/to/ulvex_host [plug-in directory [sizes...]]]
#
# Defaults: build-rel/examples/ulvex_host/ulvex_host, its ../../plugins,
# sizes 10000 50000. The work lies under $TMPDIR (or /tmp); its file system
# is printed. The super-user runs everything as "nobody".
set -uo pipefail
cd "$(dirname "$0")/.."
host=$(readlink -f "${1:-build-rel/examples/ulvex_host/ulvex_host}")
[ -x "$host" ] || { echo "engine_figures: no host program at $host" >&2; exit 1; }
plugins=$(readlink -f "${2:-$(dirname "$host")/../../plugins}")
[ -e "$plugins/libulvex_file_kind.so" ] || { echo "engine_figures: no file kind plug-in in $plugins" >&2; exit 1; }
shift $(($# < 2 ? $# : 2))
sizes=${*:-10000 50000}
for tool in strace unzip /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "engine_figures: $tool is missing (apt-get install strace unzip time)" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ulvex-figures.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
chmod 0755 "$tmp"
echo "work under $tmp: $(df -T "$tmp" | awk 'NR==2 {print $2 " (" $1 ")"}')"

run_as() { "$@"; }
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$tmp"
  run_as() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; }
fi

run_as env -i PATH="$PATH" HOME="$tmp/home" TMP="$tmp" HOST="$host" SIZES="$sizes" \
  MORVANE_LIB_PATH="$tmp/lib" LD_LIBRARY_PATH="$plugins" bash -s <<'FIGURES'
set -uo pipefail
cd "$TMP"
mkdir -p "$HOME/.zrpis" product/work product/backup root lib out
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

# n files in tree.n, as the benchmarks lay them out.
make_tree() {
  local n=$1 i d pad
  pad=$(printf '%2000s' '' | tr ' ' x)
  rm -rf "tree.$n"
  for ((i = 0; i < n; ++i)); do
    d="tree.$n/d$((i / 100))"
    ((i % 100 == 0)) && mkdir -p "$d"
    printf '%s%d\n' "${pad:0:$((200 + (i * 37) % 1800))}" "$i" > "$d/file$i.txt"
  done
}

# The calls of a `strace -c` summary.
calls() { awk '$NF == "total" {print $4}' "$1"; }
# The peak resident set in KB and the wall time of a `time -v` record.
peak() { awk -F': ' '/Maximum resident set size/ {print $2}' "$1"; }
wall() { awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$1"; }

# The steps in order, each: label, then the command.
steps() {
  local n=$1
  echo "install|$HOST --no-report install block.$n.spb"
  echo "remove|$HOST --no-report remove block.$n.spb"
  echo "undoable_install|$HOST --no-report install --undoable block.$n.spb"
  echo "undo|$HOST --no-report undo bench $n"
  echo "transactional_install|$HOST --no-report install --transactional block.$n.spb"
  echo "commit|$HOST --no-report commit bench $n"
  echo "remove_after_commit|$HOST --no-report remove block.$n.spb"
  echo "unzip|unzip -q -o block.$n.spb -d root"
  echo "rm|rm -rf root"
}

failures=0
for n in $SIZES; do
  make_tree "$n"
  "$HOST" build --name bench --package-version "$n" "tree.$n" "block.$n.spb" > /dev/null ||
    { echo "engine_figures: the host cannot build the block of $n files" >&2; exit 1; }
  for pass in strace time; do
    rm -rf root product/work/* product/backup/*; mkdir -p root
    while IFS='|' read -r label cmd; do
      [ "$label" = unzip ] && { rm -rf root; mkdir -p root; }
      if [ "$pass" = strace ]; then
        strace -f -c -o "out/$label.$n.strace" $cmd > /dev/null 2>&1
      else
        /usr/bin/time -v -o "out/$label.$n.time" $cmd > /dev/null 2>&1
      fi || { echo "engine_figures: $label of $n files failed ($pass)" >&2; failures=$((failures + 1)); }
      sync -f .
    done < <(steps "$n")
  done
  echo
  echo "== $n files"
  printf '%-22s %10s %9s %11s %9s %10s\n' step calls per_file peak_rss_KB KB/file wall
  while IFS='|' read -r label cmd; do
    c=$(calls "out/$label.$n.strace"); p=$(peak "out/$label.$n.time")
    printf '%-22s %10s %9.2f %11s %9.3f %10s\n' "$label" "$c" "$(echo "$c / $n" | bc -l)" "$p" \
      "$(echo "$p / $n" | bc -l)" "$(wall "out/$label.$n.time")"
    echo "$n $label $c $p" >> out/summary
  done < <(steps "$n")
  echo "the calls that come once a file or more (calls per file, call):"
  for label in install remove undo commit unzip rm; do
    printf '  %-8s' "$label"
    awk -v n="$n" '$NF != "total" && $4 + 0 >= n / 2 {printf " %.2f %s", $4 / n, $NF}' "out/$label.$n.strace"
    echo
  done
done

# The memory a file adds: the growth of the peak between the two largest sizes.
set -- $SIZES
if [ $# -ge 2 ]; then
  a=${@: -2:1}; b=${@: -1}
  echo
  echo "peak growth per file from $a to $b files (KB):"
  for label in install remove undoable_install undo transactional_install commit unzip rm; do
    pa=$(awk -v n="$a" -v l="$label" '$1 == n && $2 == l {print $4}' out/summary)
    pb=$(awk -v n="$b" -v l="$label" '$1 == n && $2 == l {print $4}' out/summary)
    printf '  %-22s %.3f\n' "$label" "$(echo "($pb - $pa) / ($b - $a)" | bc -l)"
  done
fi
exit $((failures != 0))
FIGURES
