# Sourced by setup.sh and test.sh, in the clone's top directory.
#
# As root, the scripts run some of the build's programs as uid 65534
# ("nobody"): the sample host, the crash harness's and the host tests' host,
# the unit tests once more, the fuzz targets. The test programs name their
# plug-ins by the build's absolute paths, so that user must be able to reach
# the build trees themselves, not a copy. In a clone that user cannot enter
# (under /root, mode 0700) the trees live under /var/tmp/ulvex-builds, and
# build, build-asan and build-fuzz in the clone are links to them.

# nobody_can CMD...: CMD's status when run as uid 65534.
nobody_can() { setpriv --reuid 65534 --regid 65534 --clear-groups -- "$@" >/dev/null 2>&1; }

# closed_to_nobody PATH: the first directory on the way to PATH that uid 65534
# cannot enter (empty when there is none).
closed_to_nobody() {
  local p=/ part rest
  rest=${1#/}
  nobody_can test -x / || { echo /; return; }
  while [ -n "$rest" ]; do
    part=${rest%%/*}
    [ "$part" = "$rest" ] && rest= || rest=${rest#*/}
    [ -z "$part" ] && continue
    p=${p%/}/$part
    [ -d "$p" ] || return 0
    nobody_can test -x "$p" || { echo "$p"; return; }
  done
}

# Stops the script: one line on why and one on what to do.
unreachable() {
  echo "$1" >&2
  echo "fix: $2" >&2
  exit 1
}

build_home=$PWD
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null 2>&1 ||
    unreachable "setpriv is missing: the scripts run some steps as uid 65534 with it" \
      "install util-linux (apt-get install util-linux)"
  closed=$(closed_to_nobody "$PWD")
  if [ -n "$closed" ]; then
    build_home=/var/tmp/ulvex-builds/$(printf '%s' "$PWD" | sha256sum | cut -c1-16)
    for d in /var/tmp/ulvex-builds "$build_home"; do
      [ -e "$d" ] || mkdir -m 0755 "$d" || exit 1
      # A world-writable /var/tmp: use only a directory that root owns.
      if [ -L "$d" ] || [ ! -d "$d" ] || [ "$(stat -c %u "$d")" != 0 ]; then
        unreachable "$d is not a directory of root's" "remove it (rm -rf $d) and run again"
      fi
      chmod 0755 "$d"
    done
    still=$(closed_to_nobody "$build_home")
    [ -z "$still" ] ||
      unreachable "uid 65534 cannot enter $still, on the way to $build_home" \
        "let every user enter $still (chmod o+x $still), or clone where every user may enter (e.g. /srv)"
    echo "uid 65534, which runs some steps, cannot enter $closed (mode $(stat -c %a "$closed")):" \
      "the builds are in $build_home, linked from build, build-asan and build-fuzz here"
  fi
  tmp_closed=$(closed_to_nobody "${TMPDIR:-/tmp}")
  if [ -n "$tmp_closed" ] || ! nobody_can test -w "${TMPDIR:-/tmp}"; then
    unreachable "uid 65534 cannot write in the temporary directory ${TMPDIR:-/tmp}" \
      "unset TMPDIR, or point it to a directory every user may write in (e.g. /tmp)"
  fi
fi

# build_dir NAME: the real path of build tree NAME, ready to configure.
build_dir() {
  local name=$1
  if [ "$build_home" = "$PWD" ]; then
    # A link of ours from when the clone was closed to that user.
    case $(readlink "$name" 2>/dev/null) in /var/tmp/ulvex-builds/*) rm -f "$name" ;; esac
    echo "$PWD/$name"
    return 0
  fi
  if [ -e "$name" ] && [ ! -L "$name" ]; then
    echo "$PWD/$name was configured here, where uid 65534 cannot reach it" >&2
    echo "fix: remove it (rm -rf $PWD/$name) and run again" >&2
    return 1
  fi
  mkdir -p "$build_home/$name"
  ln -sfn "$build_home/$name" "$name"
  echo "$build_home/$name"
}
