#!/usr/bin/env python3
"""Fails when a folder of src/ includes a folder it must not.

The house reads bottom up; a folder includes only itself and the folders
below it. Prints every include that breaks the order and exits 1. Also runs
check_sys_calls.py (no system call outside src/base), so that one command
checks both."""
import pathlib
import re
import sys

# The folders each folder may include besides itself.
BELOW = {}
ORDER = [
    ["base"],
    ["platform"],
    ["text"],
    ["codable"],
    ["fs"],
    ["zip", "config"],
    ["tracing"],
    ["store"],
    ["rules"],
    ["actions", "package"],
    ["report"],
    ["message"],
    ["factories"],
]
seen = []
for level in ORDER:
    for folder in level:
        BELOW[folder] = set(seen)
    seen.extend(level)
# The platform stand-ins are their own library: only base's headers.
BELOW["platform"] = {"base"}
# The package is the root of its action tree and every action asks its
# package for the run-time context: the two folders are one level.
BELOW["actions"].add("package")
BELOW["package"].add("actions")

# Known knots, to be cut: file -> folders it still reaches above itself.
KNOWN = {}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^/"]+)/[^"]*"')


def main():
    root = pathlib.Path(__file__).resolve().parent.parent / "src"
    if len(sys.argv) > 1:
        root = pathlib.Path(sys.argv[1])
    bad = 0
    for path in sorted(root.glob("*/*")):
        if path.suffix not in (".h", ".cpp", ".inc"):
            continue
        folder = path.parent.name
        if folder not in BELOW:
            print(f"{path}: folder '{folder}' has no place in the order", file=sys.stderr)
            bad += 1
            continue
        rel = f"{folder}/{path.name}"
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            if target == folder or target in BELOW[folder] or target in KNOWN.get(rel, ()):
                continue
            print(f"{path}:{number}: {folder}/ may not include {target}/", file=sys.stderr)
            bad += 1
    if bad:
        print(f"include order: {bad} upward include(s)", file=sys.stderr)
    else:
        print("include order: ok")
    if len(sys.argv) == 1:
        sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
        import check_sys_calls

        if check_sys_calls.main([sys.argv[0]]) != 0:
            return 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
