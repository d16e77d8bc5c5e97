#!/usr/bin/env python3
"""Checks the export list of the shipped libraries.

  check_exports.py LIBULVEX LIBPLATFORM FACTORY_LIST [TESTING_LIB]

Every factory that the constant table lists is exported by libulvex; no test
hook (a *_test_* function, the fault seam sys::fault) is exported by either
shipped library; both carry their SONAME; nothing runs at load time. With
TESTING_LIB, that library must export the hooks the shipped ones leave out
(so that the patterns above still match what they are meant to)."""
import re
import subprocess
import sys

HOOK = re.compile(r"_test_|^_ZN3sys5fault")


def exported(lib):
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True,
                         capture_output=True, text=True).stdout
    return {line.split()[-1] for line in out.splitlines() if line.strip()}


def soname(lib):
    out = subprocess.run(["readelf", "-d", lib], check=True, capture_output=True, text=True).stdout
    m = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]", out)
    return m.group(1) if m else None


def main(argv):
    if len(argv) not in (4, 5):
        print(__doc__, file=sys.stderr)
        return 2
    ulvex, platform, factory_list = argv[1:4]
    bad = []
    factories = re.findall(r"^\s*ULVEX_FACTORY\((\w+)\)", open(factory_list).read(), re.M)
    if not factories:
        bad.append(f"{factory_list}: no ULVEX_FACTORY line")
    lib_symbols = exported(ulvex)
    for name in factories:
        if "make_" + name not in lib_symbols:
            bad.append(f"{ulvex}: factory make_{name} is not exported")
    total = 0
    for lib in (ulvex, platform):
        symbols = exported(lib)
        total += len(symbols)
        print(f"{lib}: {len(symbols)} exported symbols")
        for s in sorted(symbols):
            if HOOK.search(s):
                bad.append(f"{lib}: test hook {s} is exported")
        if not soname(lib):
            bad.append(f"{lib}: no SONAME")
        statics = subprocess.run(["nm", lib], check=True, capture_output=True, text=True).stdout
        if "_GLOBAL__sub_I" in statics:
            bad.append(f"{lib}: a static constructor runs at load time")
    if len(argv) == 5:
        if not any(HOOK.search(s) for s in exported(argv[4])):
            bad.append(f"{argv[4]}: exports no test hook; the hook patterns match nothing")
    for b in bad:
        print(b, file=sys.stderr)
    print(f"exports: {len(factories)} factories, {total} symbols, {len(bad)} problem(s)")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
