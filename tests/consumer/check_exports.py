#!/usr/bin/env python3
"""Checks the export list of the shipped libraries.

  check_exports.py LIBULVEX LIBPLATFORM FACTORY_LIST
                   [--testing LIB PLATFORM_LIB] [--plugin LIB]...

Every factory that the constant table lists is exported by libulvex; no test
hook (a *_test_* function, the fault seam sys::fault) and no instance of a
standard library template is exported by either shipped library; both carry
their SONAME; nothing runs at load time. Prints the count of exported symbols
of each.

With --testing (the *_testing variants, built from the same sources with
default visibility): they must export the hooks the shipped ones leave out
(so that the patterns above still match what they are meant to); every
`make_` factory and every C entry point they define, hooks aside, must be
exported by the shipped ones; and the shipped ones must export fewer
symbols than they do beyond the hooks (the internals are hidden).

With --plugin (a plug-in that binds to the library when it is loaded):
every symbol it takes from the library must be exported by the shipped
ones. Needs --testing, which tells the library's symbols from the system's."""
import argparse
import re
import subprocess
import sys

HOOK = re.compile(r"_test_|^_ZN3sys5fault|^_ZN3sys6record")
# Members and functions of the standard library's templates (std::,
# __gnu_cxx::) that the library instantiated for itself.
STD_TEMPLATE = re.compile(r"^_Z(NK?)?(St|9__gnu_cxx)")


def nm(lib, *flags):
    """{symbol: type letter} of the dynamic symbol table."""
    out = subprocess.run(["nm", "-D", *flags, lib], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 2:
            table[fields[-1]] = fields[-2]
    return table


def exported(lib):
    return nm(lib, "--defined-only")


def soname(lib):
    out = subprocess.run(["readelf", "-d", lib], check=True, capture_output=True, text=True).stdout
    m = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]", out)
    return m.group(1) if m else None


def is_entry_point(symbol, kind):
    """A function with C linkage: C++ functions are all mangled."""
    return kind == "T" and not symbol.startswith("_Z")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("ulvex")
    parser.add_argument("platform")
    parser.add_argument("factory_list")
    parser.add_argument("--testing", nargs=2, metavar=("LIB", "PLATFORM_LIB"))
    parser.add_argument("--plugin", action="append", default=[])
    args = parser.parse_args(argv[1:])
    if args.plugin and not args.testing:
        parser.error("--plugin needs --testing")

    bad = []
    factories = re.findall(r"^\s*ULVEX_FACTORY\((\w+)\)", open(args.factory_list).read(), re.M)
    if not factories:
        bad.append(f"{args.factory_list}: no ULVEX_FACTORY line")
    lib_symbols = exported(args.ulvex)
    for name in factories:
        if "make_" + name not in lib_symbols:
            bad.append(f"{args.ulvex}: factory make_{name} is not exported")
    shipped = {}
    for lib in (args.ulvex, args.platform):
        symbols = exported(lib)
        shipped.update(symbols)
        print(f"{lib}: {len(symbols)} exported symbols")
        for s in sorted(symbols):
            if HOOK.search(s):
                bad.append(f"{lib}: test hook {s} is exported")
            elif STD_TEMPLATE.search(s):
                bad.append(f"{lib}: standard library instance {s} is exported")
        if not soname(lib):
            bad.append(f"{lib}: no SONAME")
        statics = subprocess.run(["nm", lib], check=True, capture_output=True, text=True).stdout
        if "_GLOBAL__sub_I" in statics:
            bad.append(f"{lib}: a static constructor runs at load time")

    if args.testing:
        testing = {}
        for lib in args.testing:
            testing.update(exported(lib))
        if not any(HOOK.search(s) for s in testing):
            bad.append(f"{' '.join(args.testing)}: export no test hook; the hook patterns match nothing")
        for s, kind in sorted(testing.items()):
            if HOOK.search(s) or s in shipped:
                continue
            if s.startswith("make_"):
                bad.append(f"factory {s} is not exported by the shipped libraries")
            elif is_entry_point(s, kind):
                bad.append(f"C entry point {s} is not exported by the shipped libraries")
        inner = sum(1 for s in testing if not HOOK.search(s))
        print(f"testing variants: {len(testing)} exported symbols, {inner} of them no hook")
        if len(shipped) >= inner:
            bad.append("the shipped libraries export everything the testing ones do: internals are not hidden")
        for plugin in args.plugin:
            wanted = [s for s in nm(plugin, "--undefined-only") if s in testing]
            for s in sorted(wanted):
                if s not in shipped:
                    bad.append(f"{plugin}: takes {s} from the library, which the shipped one does not export")
            print(f"{plugin}: takes {len(wanted)} symbols from the library")

    for b in bad:
        print(b, file=sys.stderr)
    print(f"exports: {len(factories)} factories, {len(shipped)} symbols, {len(bad)} problem(s)")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
