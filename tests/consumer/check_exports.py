#!/usr/bin/env python3
"""Checks the export list of the shipped libraries.

  check_exports.py LIBULVEX LIBPLATFORM FACTORY_LIST
                   [--testing LIB PLATFORM_LIB] [--plugin LIB]... [--program EXE]...
                   [--headers DIR]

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
ones. Needs --testing, which tells the library's symbols from the system's.
With --program (an in-tree program that links the shipped libraries, such as
the sample host): the same for what it takes.

The plain functions and data of the library's external interface (message
binding, status conversions, dependency and version tests, the time stamp,
the message catalogue and the package signatures) are exported.

With --headers (the installed header tree, include/ulvex): every exported
symbol of libulvex but the factories belongs to a class, namespace or
function that those headers name, or to one of which a --plugin or --program
takes a symbol; so what is exported shrinks and grows with what is installed.
(libulvex_platform exports the framework's functions, whose headers are the
framework's.)"""
import argparse
import os
import re
import subprocess
import sys

HOOK = re.compile(r"_test_|^_ZN3sys5fault|^_ZN3sys6record")
# Members and functions of the standard library's templates (std::,
# __gnu_cxx::) that the library instantiated for itself.
STD_TEMPLATE = re.compile(r"^_Z(NK?)?(St|9__gnu_cxx)")
# The plain functions and data that hosts are promised.
INTERFACE = ["zrp_msg_new", "zrp_msg_bind", "get_MsgId", "zrp_ep_kol_vmar",
             "cmstatus_to_dbstatus", "current_result_to_dbstatus", "lastaction_to_dbstatus",
             "dbstatus_to_cmstatus", "dbstatus_to_lastaction", "dbstatus_to_long", "dbstatus_to_str",
             "get_time_stamp", "spcatalog", "sp_signatures", "spb_signatures"]
INTERFACE_CXX = ["is_valid_dependency", "get_check_dependency_style", "sp_check_version", "sp_split_name",
                 "compare_versions_zrp"]
SPECIAL = re.compile(r"^(vtable for |typeinfo for |typeinfo name for |VTT for |construction vtable for "
                     r"|non-virtual thunk to |virtual thunk to |covariant return thunk to |guard variable for )+")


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


def demangled(symbols):
    """{symbol: demangled name}."""
    names = sorted(symbols)
    out = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True,
                         text=True).stdout.splitlines()
    return dict(zip(names, out))


def strip_templates(text):
    out, depth = [], 0
    for c in text:
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif depth == 0:
            out.append(c)
    return "".join(out)


def owner(name):
    """The class, namespace or free function a demangled symbol belongs to."""
    name = SPECIAL.sub("", name)
    head = strip_templates(name).split("(")[0].strip()
    if "::" not in head and head.startswith("operator"):
        # a free operator belongs to the type of its first operand
        args = strip_templates(name)[len(head):].strip("()")
        first = re.findall(r"[A-Za-z_]\w*", args.split(",")[0].replace("const", ""))
        return first[-1] if first else head
    return head.split("::")[0].split()[-1]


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
    parser.add_argument("--program", action="append", default=[])
    parser.add_argument("--headers")
    args = parser.parse_args(argv[1:])
    if (args.plugin or args.program) and not args.testing:
        parser.error("--plugin and --program need --testing")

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

    names = demangled(shipped)
    cxx_free = {owner(n) for s, n in names.items() if s.startswith("_Z")}
    for name in INTERFACE:
        if name not in shipped:
            bad.append(f"{name} of the external interface is not exported")
    for name in INTERFACE_CXX:
        if name not in cxx_free:
            bad.append(f"{name} of the external interface is not exported")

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
        users = set()
        for user in args.plugin + args.program:
            wanted = [s for s in nm(user, "--undefined-only") if s in testing]
            for s in sorted(wanted):
                if s not in shipped:
                    bad.append(f"{user}: takes {s} from the library, which the shipped one does not export")
            # and the vague-linkage objects (vtables, type information) that
            # it holds a copy of and shares with the library
            shared = [s for s, kind in nm(user).items() if kind in ("V", "W") and s in testing]
            users.update(owner(n) for n in demangled(wanted + shared).values())
            print(f"{user}: takes {len(wanted)} symbols from the library")

        if args.headers:
            words = set()
            for root, _, files in os.walk(args.headers):
                for f in files:
                    if f.endswith(".h"):
                        words.update(re.findall(r"[A-Za-z_]\w*", open(os.path.join(root, f)).read()))
            inner_only = 0
            # libulvex only: libulvex_platform exports the framework's own
            # functions, which a host may take from the real framework instead.
            for s, n in sorted(demangled(lib_symbols).items()):
                if s.startswith("make_"):
                    continue  # factories are looked up by name
                if s.startswith("__odr_asan"):
                    continue  # the address sanitizer's marks of exported globals
                o = owner(n)
                if o in words:
                    continue
                if o in users:
                    inner_only += 1
                    continue
                bad.append(f"exported {n} belongs to {o}, which no installed header names")
            print(f"{inner_only} exported symbols belong to what only in-tree plug-ins and programs use")

    for b in bad:
        print(b, file=sys.stderr)
    print(f"exports: {len(factories)} factories, {len(shipped)} symbols, {len(bad)} problem(s)")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
