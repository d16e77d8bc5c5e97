#!/usr/bin/env bash
# Builds and runs every test: the include order, the normal build, the
# crash harness of the sample host, the sanitizer build, and a short fuzz run. Ends with one line,
# "tests: N passed, N failed", in which every failed step counts too; the
# exit status is 0 only when that line says 0 failed.
#
#   --power-variants N   the power-loss tests try N random states of each kind
#                        per cut rather than 2 (a long run)
set -uo pipefail
while [ $# -gt 0 ]; do
  case $1 in
    --power-variants) export ULVEX_POWER_VARIANTS=${2:?--power-variants needs a number}; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 1 ;;
  esac
done
cd "$(dirname "$0")/.."
root_dir=$PWD
source scripts/build_dirs.sh
# At most 8 jobs on the shared machine; ULVEX_JOBS sets another number.
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
jobs=${ULVEX_JOBS:-$jobs}
summary=$(mktemp)
failed_steps=()
trap 'rm -f "$summary"' EXIT

# step NAME CMD...: runs CMD; a failure is counted under NAME. After every
# step the guarded configuration paths must still be absent.
step() {
  local name=$1 rc=0
  shift
  "$@" || { echo "step failed: $name" >&2; failed_steps+=("$name"); rc=1; }
  if ! check_untouched; then
    echo "step failed: untouched configuration after $name" >&2
    failed_steps+=("untouched configuration after $name")
    rc=1
  fi
  return $rc
}

# configure NAME CMAKE-ARGS...: configures build tree NAME (see build_dirs.sh).
configure() {
  local dir
  dir=$(build_dir "$1") || return 1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

# The tests must not touch the configuration of the user running them
# ("/etc/Corvex" for the super-user, "$HOME/.zrpis" otherwise). As root they
# run in a private mount namespace where /etc is a copy-on-write overlay and
# "/etc/Corvex" and the home are empty tmpfs directories: the real ones are
# out of reach whatever a test does. Elsewhere HOME is a scratch directory
# and the check that the guarded paths stayed absent, run after every step,
# is the guard; steps that run as root then run the programs that read the
# configuration as uid 65534 where they can (the fuzz targets).
scratch_home=$(mktemp -d)
trap 'rm -f "$summary"; rm -rf "$scratch_home"' EXIT
isolation=guard
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1 && unshare -m true 2>/dev/null; then
  isolation=namespace
fi
guarded=(/etc/Corvex "${HOME:-/}/.zrpis")
absent=()
for d in "${guarded[@]}"; do [ -e "$d" ] || absent+=("$d"); done
check_untouched() {
  local bad=0
  for d in "${absent[@]}"; do
    if [ -e "$d" ]; then echo "a test wrote outside its temporary directory: $d" >&2; bad=1; fi
  done
  return $bad
}
isolated() {
  if [ "$isolation" = namespace ]; then
    unshare -m bash -c '
      set -e
      mount --make-rprivate /
      box=$1; shift
      mount -t tmpfs -o mode=0755 ulvex-tests "$box"
      mkdir -p "$box/etc-upper" "$box/etc-work" "$box/home"
      mount -t overlay -o lowerdir=/etc,upperdir="$box/etc-upper",workdir="$box/etc-work" ulvex-etc /etc
      mkdir -p /etc/Corvex
      mount -t tmpfs -o mode=0755 ulvex-corvex /etc/Corvex
      export HOME=$box/home
      set +e
      exec "$@"' isolated "$scratch_home" "$@"
  else
    HOME=$scratch_home "$@"
  fi
}
# The namespace needs tmpfs and overlay mounts too: without them, the guard.
if [ "$isolation" = namespace ] && ! isolated test -w /etc/Corvex 2>/dev/null; then
  isolation=guard
fi
echo "isolation of the test runs: $isolation"

# ctest_run DIR ENV...: the suite of one build, its counts into the summary.
# A run that fails without a failed case (ctest itself failed, or printed no
# result line) counts as one failure of its own in `uncounted`.
uncounted=0
ctest_run() {
  local dir=$1 rc cases
  shift
  (cd "$dir" && isolated env "$@" ctest --output-on-failure -j "$jobs" ${ctest_only:+-R "$ctest_only"}) |
    tee "$summary.one"
  rc=${PIPESTATUS[0]}
  cases=$(awk '/tests passed, [0-9]+ tests failed out of/ {
                 for (i = 1; i <= NF; i++) if ($i == "out") print $(i - 3) }' "$summary.one")
  if [ -z "$cases" ]; then
    echo "no ctest result line from $dir" >&2
    rc=1
    cases=0
  fi
  cat "$summary.one" >>"$summary"
  rm -f "$summary.one"
  [ "$rc" -ne 0 ] && [ "$cases" -eq 0 ] && uncounted=$((uncounted + 1))
  [ "$rc" -eq 0 ]
}

# A folder includes only the folders below it, and no system call is made
# outside src/base (check_includes.py runs check_sys_calls.py too).
step "include order" python3 scripts/check_includes.py

# The unit tests once more as an ordinary user (uid 65534), when the script
# runs as root: each test program directly (the build stays root's), with a
# scratch home and temporary directory of that user. Failed cases count in
# the closing line like those of ctest.
as_nobody_failed=0
as_nobody() {
  local scratch t out n bad=0
  scratch=$(mktemp -d)
  chmod 1777 "$scratch"
  # By the real path, from the scratch directory: that user may not be able
  # to enter the clone (see build_dirs.sh).
  for t in "$(readlink -f build)"/tests/ulvex_*_tests; do
    out=$(cd "$scratch" && isolated setpriv --reuid 65534 --regid 65534 --clear-groups \
            env HOME="$scratch" TMPDIR="$scratch" "$t" --gtest_brief=1 2>&1)
    if [ $? -ne 0 ]; then
      echo "$out" | tail -30
      n=$(echo "$out" | sed -n 's/^ *\([0-9][0-9]*\) FAILED TESTS\{0,1\}$/\1/p' | tail -1)
      as_nobody_failed=$((as_nobody_failed + ${n:-1}))
      bad=1
    fi
  done
  echo "unit tests as uid 65534: $as_nobody_failed failed"
  rm -rf "$scratch"
  return $bad
}
if step "configure build" configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
   step "build build" ninja -C build -j "$jobs"; then
  step "tests of build" ctest_run build
  # The crash harness of the sample host, a short run (--trials 1000 for a long one).
  step "crash harness" isolated python3 scripts/crash_harness.py --host build/examples/ulvex_host/ulvex_host --trials 150
  if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null 2>&1; then
    step "unit tests as uid 65534" as_nobody
  fi
fi

if step "configure build-asan" configure build-asan -DCMAKE_BUILD_TYPE=Debug -DULVEX_SANITIZE=ON -DULVEX_BENCH=OFF &&
   step "build build-asan" ninja -C build-asan -j "$jobs"; then
  step "tests of build-asan" ctest_run build-asan ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
fi

# Where ISA-L inflates, the zip tests once more over zlib's inflate, the
# fallback of a build without it.
if grep -q '^ULVEX_HAVE_ISAL:INTERNAL=1' build/CMakeCache.txt 2>/dev/null &&
   step "configure build-zlib" configure build-zlib -DULVEX_WITH_ISAL=OFF -DULVEX_BENCH=OFF &&
   step "build build-zlib" ninja -C build-zlib -j "$jobs" ulvex_zip_tests; then
  ctest_only='^(CompressingChannels|DecompressingChannels|Compressor|Decompressor|CRC32|ZipEntry|ZipFile|ZipReader|ForeignArchives|ZipWriter)\.'
  step "zip tests of build-zlib" ctest_run build-zlib
  ctest_only=
fi

# Each target starts from its corpus in fuzz/corpus/<name>, and what the run
# finds that adds coverage is merged back there; crashes and other artefacts
# go to build-fuzz/artifacts/. The targets read the configuration: as root
# they run as uid 65534, on a copy of the corpus in a directory of that
# user's, with a home of its own there.
fuzz_one() {
  local target name corpus work log rc=0
  target=$(readlink -f "$1")
  name=$(basename "$target" _fuzz)
  corpus=$root_dir/fuzz/corpus/$name
  log=$root_dir/build-fuzz/$name.log
  mkdir -p "$corpus" "$root_dir/build-fuzz/artifacts"
  work=$(mktemp -d)
  mkdir "$work/corpus" "$work/new" "$work/artifacts" "$work/home"
  cp -R "$corpus/." "$work/corpus/"
  local as=(env HOME="$work/home")
  if [ "$(id -u)" -eq 0 ]; then
    chown -R 65534:65534 "$work"
    chmod 0755 "$work"
    as=(setpriv --reuid 65534 --regid 65534 --clear-groups -- "${as[@]}")
  fi
  echo "fuzzing $name for 20 s"
  if ! (cd "$work" && isolated "${as[@]}" "$target" -max_total_time=20 -print_final_stats=0 \
          -artifact_prefix="$work/artifacts/$name-" new corpus) >"$log" 2>&1; then
    tail -50 "$log"
    rc=1
  elif ! (cd "$work" && isolated "${as[@]}" "$target" -merge=1 -artifact_prefix="$work/artifacts/$name-" \
            corpus new) >>"$log" 2>&1; then
    tail -20 "$log"
    rc=1
  else
    cp -R "$work/corpus/." "$corpus/"
  fi
  find "$work/artifacts" -type f -exec cp {} "$root_dir/build-fuzz/artifacts/" \;
  rm -rf "$work"
  return $rc
}
if command -v clang++ >/dev/null 2>&1 && ls fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  if step "configure build-fuzz" configure build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
          -DCMAKE_CXX_COMPILER=clang++ -DULVEX_FUZZ=ON -DULVEX_BENCH=OFF -DULVEX_TESTS=OFF &&
     step "build build-fuzz" ninja -C build-fuzz -j "$jobs"; then
    for target in build-fuzz/fuzz/*_fuzz; do
      step "fuzz $(basename "$target")" fuzz_one "$target"
    done
  fi
fi

# One closing line for everything: the failed test cases of both runs plus
# every failed step that is not already counted by them.
read -r passed failed < <(awk '/tests passed, [0-9]+ tests failed out of/ {
       for (i = 1; i <= NF; i++) if ($i == "out") { total += $(i + 2); failed += $(i - 3) } }
     END { printf "%d %d\n", total - failed, failed }' "$summary")
other=$((uncounted + as_nobody_failed))
for s in ${failed_steps[@]+"${failed_steps[@]}"}; do
  case $s in "tests of "* | "unit tests as uid 65534") ;; *) other=$((other + 1)) ;; esac
done
total_failed=$((failed + other))
if [ ${#failed_steps[@]} -gt 0 ]; then
  echo "failed steps: $(IFS=,; echo "${failed_steps[*]}" | sed 's/,/, /g')"
fi
echo "tests: $passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ] && [ ${#failed_steps[@]} -eq 0 ]
