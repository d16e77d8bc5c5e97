#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds and runs the README's
# host example against it: with CMake's find_package and with pkg-config.
#   run_consumer.sh BUILD_DIR WORK_DIR SOURCE_DIR CXX GENERATOR MAKE_PROGRAM
set -euo pipefail
build=$1 work=$2 source=$3 cxx=$4 generator=$5 make_program=$6
example=$source/examples/host_example.cpp
rm -rf "$work"
mkdir -p "$work/run-cmake" "$work/run-pkgconfig"
prefix=$work/prefix

step() { echo "== $*"; }

step "install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for f in include/ulvex/base/codable.h include/ulvex/ulvex_version.h; do
  [ -f "$prefix/$f" ] || { echo "missing from the install: $f" >&2; exit 1; }
done
if [ -e "$prefix/include/ulvex/base/sys_fault.h" ]; then
  echo "the test-only header base/sys_fault.h is installed" >&2; exit 1
fi
lib=$(find "$prefix" -name 'libulvex.so.*.*' -print -quit)
[ -n "$lib" ] || { echo "libulvex.so.X.Y.Z not installed" >&2; exit 1; }
readelf -d "$lib" | grep -q 'Library soname: \[libulvex.so.0\]' \
  || { echo "$lib: SONAME is not libulvex.so.0" >&2; exit 1; }

step "every installed header compiles on its own"
headers=$(cd "$prefix/include/ulvex" && find . -name '*.h' | sort)
printf '%s\n' $headers | xargs -P 4 -I{} \
  "$cxx" -std=c++17 -fsyntax-only -Wall -Wextra -x c++ -I "$prefix/include/ulvex" "$prefix/include/ulvex/{}"
echo "$(printf '%s\n' $headers | wc -l) headers"

step "find_package(ulvex)"
cmake -S "$source/tests/consumer/project" -B "$work/cmake" -G "$generator" \
      -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_PREFIX_PATH="$prefix" -DULVEX_EXAMPLE_SOURCE="$example" >"$work/cmake.log" \
  || { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/cmake"
"$work/cmake/host_example" "$work/run-cmake"

step "pkg-config ulvex"
pc_dir=$(dirname "$(find "$prefix" -name ulvex.pc -print -quit)")
export PKG_CONFIG_PATH=$pc_dir
libdir=$(pkg-config --variable=libdir ulvex)
# shellcheck disable=SC2046
"$cxx" -std=c++17 -o "$work/host_example_pc" "$example" $(pkg-config --cflags --libs ulvex) \
  -Wl,-rpath,"$libdir"
"$work/host_example_pc" "$work/run-pkgconfig"

step "the README shows examples/host_example.cpp as it is"
python3 - "$source/README.md" "$example" <<'PY'
import sys
readme, example = (open(p).read() for p in sys.argv[1:3])
block = "```cpp\n" + example + "```\n"
if block not in readme:
    sys.exit("README.md: its host example differs from examples/host_example.cpp")
PY
echo "consumer: ok"
