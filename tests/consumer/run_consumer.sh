#!/usr/bin/env bash
# Installs the build into a fresh prefix, checks what is there and that
# every header compiles alone from it, and builds and runs the README's host
# example against it: with CMake's find_package and with pkg-config.
#   run_consumer.sh BUILD_DIR WORK_DIR SOURCE_DIR CXX GENERATOR MAKE_PROGRAM [WITH_HOST]
# WITH_HOST 0: the build has no sample host to install.
set -euo pipefail
build=$1 work=$2 source=$3 cxx=$4 generator=$5 make_program=$6 with_host=${7:-1}
example=$source/examples/host_example.cpp
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd -P)  # the file kind takes absolute roots only

# The example reads the configuration of $HOME; the super-user's is
# /etc/Corvex, so as root it runs as "nobody", in a directory of its own, on
# an install that nobody can reach.
run_as() { "$@"; }
if [ "$(id -u)" -eq 0 ]; then
  run_as() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; }
  if ! run_as test -x "$work"; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/ulvex-consumer.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    echo "(as root: the install and the example runs are in $work)"
  fi
  chmod 0755 "$work"
fi
mkdir -p "$work/run-cmake" "$work/run-pkgconfig"
[ "$(id -u)" -ne 0 ] || chown 65534:65534 "$work/run-cmake" "$work/run-pkgconfig"
prefix=$work/prefix

step() { echo "== $*"; }

step "install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
expected="include/ulvex/base/codable.h include/ulvex/ulvex_version.h include/ulvex/file_kind/file_object.h
          include/ulvex/store/cm_catalog_entry.h lib/libulvex_file_kind.so"
[ "$with_host" = 0 ] || expected="$expected bin/ulvex_host"
for f in $expected; do
  [ -e "$prefix/$f" ] || { echo "missing from the install: $f" >&2; exit 1; }
done
for f in base/sys_fault.h base/sys_calls.h fs/file_calls.h zip/zip_format.h factories/factory_table.h; do
  if [ -e "$prefix/include/ulvex/$f" ]; then echo "the internal header $f is installed" >&2; exit 1; fi
done
# ulvex/ is the one name the package adds to a consumer's include path.
top=$(ls -A "$prefix/include")
[ "$top" = ulvex ] || { echo "include/ holds more than ulvex/: $top" >&2; exit 1; }
lib=$(find "$prefix" -name 'libulvex.so.*.*' -print -quit)
[ -n "$lib" ] || { echo "libulvex.so.X.Y.Z not installed" >&2; exit 1; }
readelf -d "$lib" | grep -q 'Library soname: \[libulvex.so.0\]' \
  || { echo "$lib: SONAME is not libulvex.so.0" >&2; exit 1; }
if [ "$with_host" != 0 ]; then
  env -u LD_LIBRARY_PATH "$prefix/bin/ulvex_host" --help >"$work/host_help.txt" \
    || { echo "the installed ulvex_host does not run" >&2; exit 1; }
fi

step "the installed headers reach each other as <ulvex/...>"
headers=$(cd "$prefix/include" && find ulvex -name '*.h' | sort)
if grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' $(printf "$prefix/include/%s\n" $headers); then
  echo "installed headers with a quoted include (above)" >&2; exit 1
fi

step "every installed header compiles on its own with only $prefix/include"
printf '%s\n' $headers | xargs -P 4 -I{} sh -c \
  'printf "#include <%s>\\n" "$1" | "$2" -std=c++17 -fsyntax-only -Wall -Wextra -Werror -x c++ -I "$3/include" - \
     || { echo "$1 does not compile alone" >&2; exit 255; }' sh {} "$cxx" "$prefix"
echo "$(printf '%s\n' $headers | wc -l) headers"

step "find_package(ulvex)"
cmake -S "$source/tests/consumer/project" -B "$work/cmake" -G "$generator" \
      -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_PREFIX_PATH="$prefix" -DULVEX_EXAMPLE_SOURCE="$example" \
      -DULVEX_EXPECTED_INCLUDE="$prefix/include" >"$work/cmake.log" \
  || { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/cmake"
run_as env -u LD_LIBRARY_PATH "$work/cmake/host_example" "$work/run-cmake"

step "pkg-config ulvex"
pc_dir=$(dirname "$(find "$prefix" -name ulvex.pc -print -quit)")
export PKG_CONFIG_PATH=$pc_dir
libdir=$(pkg-config --variable=libdir ulvex)
# One include directory: the prefix's include/.
read -r -a cflags <<<"$(pkg-config --cflags ulvex)"
if [ "${#cflags[@]}" -ne 1 ] || [ "${cflags[0]#-I}" = "${cflags[0]}" ] \
   || [ "$(readlink -f "${cflags[0]#-I}")" != "$(readlink -f "$prefix/include")" ]; then
  echo "pkg-config --cflags ulvex gives '${cflags[*]}', not -I$prefix/include" >&2; exit 1
fi
# shellcheck disable=SC2046
"$cxx" -std=c++17 -o "$work/host_example_pc" "$example" $(pkg-config --cflags --libs ulvex) \
  -Wl,-rpath,"$libdir"
run_as env -u LD_LIBRARY_PATH "$work/host_example_pc" "$work/run-pkgconfig"

step "the README shows examples/host_example.cpp as it is"
python3 - "$source/README.md" "$example" <<'PY'
import sys
readme, example = (open(p).read() for p in sys.argv[1:3])
block = "```cpp\n" + example + "```\n"
if block not in readme:
    sys.exit("README.md: its host example differs from examples/host_example.cpp")
PY
echo "consumer: ok"
