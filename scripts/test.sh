#!/usr/bin/env bash
# Builds and runs every test: the normal build, the sanitizer build, and a short fuzz run.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
status=0

# Tests write only inside their own temporary directories; the configuration
# of the user running them must stay untouched.
guarded=(/etc/Corvex "${HOME:-/}/.zrpis")
absent=()
for d in "${guarded[@]}"; do [ -e "$d" ] || absent+=("$d"); done
check_untouched() {
  for d in "${absent[@]}"; do
    if [ -e "$d" ]; then echo "a test wrote outside its temporary directory: $d" >&2; status=1; fi
  done
}

# A folder includes only the folders below it.
python3 scripts/check_includes.py || status=1

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
ninja -C build || exit 1
summary=$(mktemp)
(cd build && ctest --output-on-failure -j "$jobs") | tee -a "$summary"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
check_untouched

# The crash harness of the sample host, a short run (--trials 1000 for a long one).
python3 scripts/crash_harness.py --host build/examples/ulvex_host/ulvex_host --trials 60 || status=1
check_untouched

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DULVEX_SANITIZE=ON -DULVEX_BENCH=OFF >/dev/null || exit 1
ninja -C build-asan || exit 1
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs") | tee -a "$summary"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
check_untouched

if command -v clang++ >/dev/null 2>&1 && [ -d fuzz ] && ls fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DULVEX_FUZZ=ON -DULVEX_BENCH=OFF -DULVEX_TESTS=OFF >/dev/null || exit 1
  ninja -C build-fuzz || exit 1
  for target in build-fuzz/fuzz/*_fuzz; do
    name=$(basename "$target" _fuzz)
    corpus=$(mktemp -d)
    [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
    echo "fuzzing $name for 20 s"
    "$target" -max_total_time=20 -print_final_stats=0 "$corpus" >"build-fuzz/$name.log" 2>&1 \
      || { tail -50 "build-fuzz/$name.log"; status=1; }
    rm -rf "$corpus"
  done
fi

# One closing line for both test runs: "tests: N passed, N failed".
awk '/tests passed, [0-9]+ tests failed out of/ {
       for (i = 1; i <= NF; i++) if ($i == "out") { total += $(i + 2); failed += $(i - 3) } }
     END { printf "tests: %d passed, %d failed\n", total - failed, failed }' "$summary"
rm -f "$summary"
exit $status
