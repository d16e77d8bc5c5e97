#!/usr/bin/env python3
"""Prints the figures of the engine's shape, for a before-and-after note.

    python3 scripts/engine_figures.py [checkout] [--list]

checkout defaults to the tree this script lies in. The figures:
  1. functions over 80 lines in src/package and src/actions (a definition
     starting at column 0 to its closing brace at column 0), listed;
  2. cm_package's non-static data members (src/package/cm_package.h);
  3. assignments `result_code =` and `error_type =` in src/package outside
     the files named operation_run.*;
  4. bare phase, mode, result and action numbers in src/ and tests/, by
     pattern (--list prints every line found);
  5. the headers the file kind plug-in compiles against (the compiler's -MM
     output on plugins/file_kind/*.cpp; $CXX, else c++).
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

# The one blanking of comments and literals, shared with the system-call check.
sys.dont_write_bytecode = True
from check_sys_calls import blank_out as strip_comments  # noqa: E402

LONG = 80


NOT_FUNCTION = re.compile(r"^(namespace|class|struct|enum|union|extern|typedef|using|#|static_assert)\b")


def long_functions(root):
    """(file, line, name, length) of every definition over LONG lines."""
    found = []
    for folder in ("src/package", "src/actions"):
        for path in sorted((root / folder).glob("*.cpp")):
            lines = strip_comments(path.read_text(errors="replace")).split("\n")
            i = 0
            while i < len(lines):
                line = lines[i]
                if not line or line[0] in " \t}" or NOT_FUNCTION.match(line):
                    i += 1
                    continue
# The head runs to the first '{' or ';'.
                head, j = "", i
                while j < len(lines):
                    head += lines[j] + "\n"
                    if "{" in lines[j] or ";" in lines[j]:
                        break
                    j += 1
                before = head.split("{")[0]
                if "{" not in head or ";" in before or "(" not in before or "=" in before.split("(")[0]:
                    i = j + 1
                    continue
                end = j
                if not re.search(r"\}\s*;?\s*$", lines[j]) or lines[j].count("{") != lines[j].count("}"):
                    end = j + 1
                    while end < len(lines) and not lines[end].startswith("}"):
                        end += 1
                length = end - i + 1
                name = re.findall(r"([~\w:]+(?:operator\s*\S+?)?)\s*\(", before)
                if length > LONG:
                    found.append((path.relative_to(root), i + 1, name[0] if name else "?", length))
                i = end + 1
    return found


def split_top(text, sep):
    parts, depth, cur = [], 0, ""
    for c in text:
        if c in "(<[{":
            depth += 1
        elif c in ")>]}":
            depth -= 1
        if c == sep and depth == 0:
            parts.append(cur)
            cur = ""
        else:
            cur += c
    parts.append(cur)
    return parts


def data_members(header, cls):
    """The non-static data members declared in the body of class `cls`."""
    text = strip_comments(header.read_text(errors="replace"))
    m = re.search(r"\bclass\s+(?:\w+\s+)*" + cls + r"\b[^;{]*\{", text)
    if not m:
        return []
    i, depth, stmt, members = m.end(), 1, "", []
    body_of = None  # the statement a body at depth 2 belongs to
    while i < len(text) and depth > 0:
        c = text[i]
        if c == "{":
            if depth == 1:
                body_of = stmt
                head = stmt.strip()
                if "(" not in head and not re.match(r"^(class|struct|enum|union)\b", head):
                    # a brace initializer: a member with its default
                    stmt += " "
                    members_from(head, members)
                    body_of = "init"
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 1:
                kind = body_of.strip() if body_of else ""
                if kind == "init" or re.match(r"^(class|struct|enum|union)\b", kind):
                    stmt = "\x00skip"  # ends at its ';'
                else:
                    stmt = ""  # an inline function body
        elif depth == 1:
            if c == ";":
                if not stmt.startswith("\x00"):
                    members_from(stmt.strip(), members)
                stmt = ""
            else:
                stmt += c
                stmt = re.sub(r"^\s*(public|private|protected)\s*:", "", stmt)
        i += 1
    return members


def members_from(stmt, members):
    stmt = re.sub(r"\s+", " ", stmt).strip()
    if not stmt or re.match(r"^(static|using|typedef|friend|enum|class|struct|union|template|static_assert)\b",
                            stmt):
        return
    if "(" in stmt and not re.search(r"\(\s*\*", stmt):
        return  # a function, or a deleted or defaulted one
    for part in split_top(stmt, ","):
        name = re.findall(r"(\w+)\s*(?:\[[^\]]*\])*\s*(?:=.*)?$", part.strip())
        if name:
            members.append(name[0])


def assignments(root):
    """{name: [(file, line)]} of `result_code =` and `error_type =`."""
    found = {"result_code": [], "error_type": []}
    for path in sorted((root / "src/package").glob("*")):
        if path.suffix not in (".cpp", ".h") or path.stem == "operation_run":
            continue
        text = strip_comments(path.read_text(errors="replace"))
        for number, line in enumerate(text.split("\n"), 1):
            for name in found:
                if re.search(r"(?<![\w.>])" + name + r"\s*=(?!=)", line):
                    found[name].append((path.relative_to(root), number))
    return found


# A number in a place where it can only be a phase, mode, result or action.
OPS = r"(?:execute|can_execute|do_execute|initialize_execute|check_execute|execute_package|make_backup)"
NUM = r"(?:0x[0-9a-fA-F]+|\d+)"
HEX = r"0x[0-9a-fA-F]+"
MODE_TEXT = r"(?:not-transactional|transactional|auto-commit|undoable|auto-accept|reboot|preview-only|force|repair)"
PATTERNS = [
    ("action as a number: execute(<digit>, ...", re.compile(r"\b" + OPS + r"\(\s*[12]\s*[,)]")),
    ("mode or phase as a number: execute(a, <number>", re.compile(r"\b" + OPS + r"\(\s*[\w.>:-]+\s*,\s*" + NUM
                                                                  + r"\s*[,)]")),
    ("mode as a number: p.rollback/undo/accept/commit(<number>, ...), verify(l, <number>, ...)",
     re.compile(r"(?:\.|->)(?:rollback|undo|accept|commit)\(\s*" + NUM + r"\s*,\s*\w+\s*\)|verify\(\s*\w+\s*,\s*"
                + NUM + r"\s*,")),
    ("mode as 0x..: mode |= 0x.., m & 0x.., install(c, 0x..), set_mode(0x..), a 0x.. beside a mode's text",
     re.compile(r"\b(?:mode|m)\s*(?:[|&]?=|[|&]|==|!=)\s*" + HEX + r"|"
                r"\b(?:install|execute_block|host_\w+|removal|set_operation_option|set_mode|set_operation_mode|"
                r"set_default_cmop_mode|" + OPS[3:-1] + r")\([^;]*?\b" + HEX + r"|"
                r"\{\s*" + HEX + r"[^,]*,\s*\"[^\"]*" + MODE_TEXT)),
    ("result as a number: EXPECT/ASSERT(<number>, an operation's return)", re.compile(
        r"(?:EXPECT|ASSERT)_(?:EQ|NE)\(\s*(?:\d|10)\s*,\s*[^;]*?(?:\b(?:install|removal|host_\w+)\(|"
        r"(?:\.|->)(?:execute|rollback|undo|accept|commit|verify)\((?![)\s]|zp|zq)|\bundo\(catalog)")),
    ("result or error type as a number: EXPECT/ASSERT(<number>, error type / a getter)", re.compile(
        r"(?:EXPECT|ASSERT)_(?:EQ|NE)\(\s*\d+\s*,\s*(?:error_type|"
        r"[\w.>-]*(?:get_error_type|get_result|get_current_result|get_operation_result|"
        r"get_last_action)\(\))\s*\)")),
    ("an entry's or report's action, mode or result set as a number", re.compile(
        r"\bset_(?:last_action|current_result|operation_result|mode|operation_mode|last_result)\(\s*" + NUM
        + r"\s*\)")),
    ("phase compared as a number", re.compile(r"\bphase\s*[!=<>]=?\s*\d+|\b\d+\s*[!=<>]=?\s*phase\b")),
    ("result or error type assigned a number", re.compile(
        r"(?<![\w.>])(?:result_code|error_type)\s*=\s*\d+\s*;")),
]
# Folders where `mode` is a file's mode, not an operation's.
FILE_MODE = ("src/fs", "tests/fs", "src/platform", "tests/platform")


def bare_numbers(root):
    found = []
    for folder in ("src", "tests", "bench"):
        base = root / folder
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in (".cpp", ".h") or path.name == "operation_vocabulary.h":
                continue
            rel = path.relative_to(root)
            if str(rel).startswith(FILE_MODE):
                continue
            raw = path.read_text(errors="replace").split("\n")
            text = strip_comments("\n".join(raw)).split("\n")
            for number, line in enumerate(text, 1):
                # The mode texts live in strings: look at those in the raw line.
                for label, pattern in PATTERNS:
                    if pattern.search(line) or ("text" in label and pattern.search(raw[number - 1])):
                        found.append((label, rel, number, raw[number - 1].strip()))
                        break
    return found


def file_kind_headers(root):
    """The headers of the checkout that the file kind's sources include."""
    sources = sorted((root / "plugins/file_kind").glob("*.cpp"))
    if not sources:
        return None
    cxx = os.environ.get("CXX") or shutil.which("c++") or "g++"
    with tempfile.TemporaryDirectory() as generated:
        version = root / "cmake/ulvex_version.h.in"
        if version.exists():  # a stand-in for the configured header
            pathlib.Path(generated, "ulvex_version.h").write_text(
                re.sub(r"@[A-Za-z_]+@", "0", version.read_text()))
        headers = set()
        for src in sources:
            cmd = [cxx, "-std=c++17", "-MM", "-I", str(root / "src"), "-I", generated, "-I", str(src.parent),
                   str(src)]
            out = subprocess.run(cmd, capture_output=True, text=True)
            if out.returncode != 0:
                print(out.stderr, file=sys.stderr)
                return None
            for dep in out.stdout.replace("\\\n", " ").split()[2:]:
                p = pathlib.Path(dep).resolve()
                if p.suffix == ".h" and root.resolve() in p.parents:
                    headers.add(p.relative_to(root.resolve()))
    return sorted(headers)


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    listing = "--list" in argv
    root = pathlib.Path(args[0] if args else pathlib.Path(__file__).resolve().parent.parent).resolve()

    longs = long_functions(root)
    print(f"functions over {LONG} lines in src/package and src/actions: {len(longs)}")
    for path, line, name, length in sorted(longs, key=lambda f: -f[3]):
        print(f"  {length:4d}  {path}:{line}  {name}")

    members = data_members(root / "src/package/cm_package.h", "cm_package")
    print(f"cm_package's non-static data members: {len(members)}")

    found = assignments(root)
    for name, where in found.items():
        files = {}
        for path, _ in where:
            files[str(path)] = files.get(str(path), 0) + 1
        detail = ", ".join(f"{pathlib.Path(f).name} {c}" for f, c in sorted(files.items()))
        print(f"'{name} =' in src/package outside operation_run.*: {len(where)}" + (f" ({detail})" if detail else ""))

    bare = bare_numbers(root)
    print(f"bare phase, mode, result and action numbers: {len(bare)}")
    for label, _ in PATTERNS:
        per = {}
        for l, path, _, _ in bare:
            if l == label:
                top = path.parts[0]
                per[top] = per.get(top, 0) + 1
        total = sum(per.values())
        split = ", ".join(f"{k} {v}" for k, v in sorted(per.items()))
        print(f"  {total:4d}  {label}" + (f" ({split})" if split else ""))
    if listing:
        for label, path, line, text in bare:
            print(f"    {path}:{line}: {text}")

    headers = file_kind_headers(root)
    if headers is None:
        print("headers the file kind compiles against: (cannot be found)")
    else:
        folders = {}
        for h in headers:
            folders[h.parts[1] if h.parts[0] == "src" else h.parts[0]] = folders.get(
                h.parts[1] if h.parts[0] == "src" else h.parts[0], 0) + 1
        split = ", ".join(f"{k} {v}" for k, v in sorted(folders.items()))
        print(f"headers the file kind compiles against: {len(headers)} ({split})")
        if listing:
            for h in headers:
                print(f"    {h}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
