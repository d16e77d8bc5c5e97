#!/usr/bin/env python3
"""Fails when code outside src/base makes a system call itself.

Every call that opens, reads, writes, names or describes files goes through
the library's one system-call layer (src/base/sys_calls.h, namespace sys),
which adds close-on-exec, makes interrupted calls again and lets tests fail
the Nth call. This reads src/ (but base/) and plugins/ and prints every
`::name(`, `std::name(` or plain `name(` of such a function, with the sys::
call to use; exits 1 when there is one. Comments and literals do not count.

  check_sys_calls.py [ROOT...]   (default: src and plugins of the repository)"""
import pathlib
import re
import sys

# The direct call -> what to call instead.
CALLS = {name: f"sys::{name}" for name in (
    "open", "openat", "read", "write", "pread", "pwrite", "fsync", "fdatasync", "rename",
    "renameat", "ftruncate", "close", "fopen", "unlink", "unlinkat", "rmdir", "mkdir",
    "mkdirat", "linkat", "symlinkat", "readlink", "readlinkat", "stat", "lstat", "fstat",
    "fstatat", "lseek", "opendir", "fdopendir", "syncfs", "chmod", "fchmod", "chown",
    "fchown", "utime", "access", "readdir", "closedir", "dup", "statvfs")}
CALLS.update({
    "open64": "sys::open", "creat": "sys::open", "freopen": "sys::fopen", "tmpfile": "sys::open",
    "mkstemp": "sys::replace_atomically or sys::open with O_EXCL",
    "mkostemp": "sys::replace_atomically or sys::open with O_EXCL",
    "mkdtemp": "sys::mkdir", "remove": "sys::unlink or sys::rmdir",
    "truncate": "sys::ftruncate", "link": "sys::linkat", "symlink": "sys::symlinkat",
    "renameat2": "sys::renameat", "dup2": "sys::dup", "dup3": "sys::dup",
    "fcntl": "sys::dup or sys::fcntl_lock", "flock": "sys::fcntl_lock",
    "fstatvfs": "sys::statvfs", "lchown": "sys::chown", "fchmodat": "sys::chmod",
    "fchownat": "sys::chown", "utimes": "sys::utime", "utimensat": "sys::utime",
    "futimens": "sys::utime", "faccessat": "sys::access", "fsyncdir": "sys::sync_directory",
    "sleep": "sys::pause_us", "usleep": "sys::pause_us", "nanosleep": "sys::pause_us",
})
# Names that the library's own classes use for members (channels read and
# write, files open and close...): only their qualified forms are calls of
# the system's functions.
MEMBER_NAMES = {"open", "read", "write", "close", "remove", "truncate"}

NAMES = "|".join(sorted(CALLS, key=len, reverse=True))
# `::name(` or `std::name(` that is not a member of some other scope.
QUALIFIED = re.compile(r"(?<![\w:])(?:std)?::(" + NAMES + r")\s*\(")
# A plain `name(` that is no member access, qualified name or declaration.
PLAIN = re.compile(r"(?<![\w.:>~])(" + NAMES + r")\s*\(")
DECLARATION = re.compile(r"\b(?:int|void|ssize_t|FILE\s*\*|DIR\s*\*|struct\s+\w+\s*\*?|virtual|"
                         r"static|unsigned|char\s*\*?|bool|auto|off_t)\s*&?\s*$")


def blank_out(text):
    """The text with comments, string and character literals turned into
    blanks (newlines kept, so that line numbers stay)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            m = re.match(r'R"([^(\s]*)\(', text[i - 1:]) if c == '"' and i > 0 and text[i - 1] == "R" else None
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                j = n if end < 0 else end + len(m.group(1)) + 2
            else:
                j = i + 1
                while j < n and text[j] != c and text[j] != "\n":
                    j += 2 if text[j] == "\\" else 1
                j = min(j + 1, n)
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + (c if j - 1 > i else ""))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def direct_calls(path):
    """(line, name) of each direct system call in the file."""
    code = blank_out(path.read_text(errors="replace"))
    found = []
    for number, line in enumerate(code.splitlines(), 1):
        if re.match(r"\s*#", line):
            continue
        for m in QUALIFIED.finditer(line):
            found.append((number, m.group(1)))
        for m in PLAIN.finditer(line):
            name = m.group(1)
            if name in MEMBER_NAMES or DECLARATION.search(line[:m.start()]):
                continue
            found.append((number, name))
    return found


def sources(roots):
    for root in roots:
        for path in sorted(root.rglob("*")):
            if path.suffix not in (".h", ".hpp", ".cpp", ".cc", ".c", ".inc") or not path.is_file():
                continue
            if "base" in path.relative_to(root).parts[:1] and root.name == "src":
                continue
            yield path


def main(argv):
    repo = pathlib.Path(__file__).resolve().parent.parent
    roots = [pathlib.Path(a) for a in argv[1:]] or [repo / "src", repo / "plugins"]
    bad = 0
    for path in sources(roots):
        for number, name in direct_calls(path):
            print(f"{path}:{number}: direct {name}(): call {CALLS[name]} (src/base/sys_calls.h)",
                  file=sys.stderr)
            bad += 1
    if bad:
        print(f"system calls: {bad} direct call(s) outside src/base", file=sys.stderr)
        return 1
    print("system calls: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
