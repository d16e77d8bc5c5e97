#!/usr/bin/env python3
"""Tests of the sample host program (examples/ulvex_host), run by CTest:
the block it builds checked by Python's zipfile and unzip, damaged and
mismatched blocks refused before anything is written, a locked or missing
catalogue, the progress line on a terminal only, delivery that fails and is
retried without loss, the one-line refusals and the command line.

  python3 tests/host/host_test.py path/to/ulvex_host path/to/host_catalog_fixture
"""
import fcntl
import os
import pty
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from host_env import HostEnv  # noqa: E402

HOST = None
FIXTURE = None


def lock_file_of(path, directory):
    """The lock file of the library's semaphore named by `path` in `directory`:
    eight digits of the name's hash ((h << 1) ^ unit over its 16-bit units)."""
    h = 0
    for unit in struct.unpack("<%dH" % len(path), path.encode("utf-16-le")):
        h = ((h << 1) ^ unit) & 0xFFFFFFFF
    return os.path.join(directory, "%08u.sem" % (h % 100000000))


class HostTest(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="ulvex-host-test.")
        self.tree = os.path.join(self.base, "tree")
        self.files = {
            "a.txt": b"alpha\n",
            "sub/b.bin": os.urandom(70000),
            "sub/deeper/c": b"",
        }
        for name, data in self.files.items():
            path = os.path.join(self.tree, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        os.makedirs(os.path.join(self.tree, "empty"))
        self.e = HostEnv(HOST, self.base)
        self.block = os.path.join(self.base, "p.spb")

    def tearDown(self):
        shutil.rmtree(self.base, ignore_errors=True)

    def refuse(self, want, args):
        rc, out, err = self.e.run(args)
        self.assertEqual(want, rc, (out, err))
        lines = err.splitlines()
        self.assertEqual(1, len(lines), err)
        self.assertTrue(lines[0].startswith("ulvex_host: "), err)
        return lines[0]

    def build(self, *extra):
        rc, out, err = self.e.run(["build", "--name", "p", "--version", "2.1"] + list(extra) + [self.tree, self.block])
        self.assertEqual(0, rc, err)
        return out

    def state(self):
        """Every file of the endpoint (configuration, catalogue, queue, root)
        with its bytes: what a refused run must leave as it was."""
        files = {}
        for top in ("product", "root"):
            for d, _, fs in os.walk(os.path.join(self.base, top)):
                for f in fs:
                    path = os.path.join(d, f)
                    with open(path, "rb") as g:
                        files[os.path.relpath(path, self.base)] = g.read()
        return files

    def damaged_copy(self, name, change):
        """A copy of the block as bytes changed by change(bytearray, infos)."""
        with open(self.block, "rb") as f:
            data = bytearray(f.read())
        with zipfile.ZipFile(self.block) as z:
            infos = z.infolist()
        change(data, infos)
        path = os.path.join(self.base, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o644)
        return path

    def rewritten_copy(self, name, change):
        """The block written again by Python's zipfile, its members
        (name, bytes) in the order change(members) gives."""
        path = os.path.join(self.base, name)
        with zipfile.ZipFile(self.block) as z, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
            for member, data in change([(i.filename, z.read(i)) for i in z.infolist()]):
                out.writestr(member, data)
        os.chmod(path, 0o644)
        return path

    def unzip_accepts(self, path):
        return subprocess.run(["unzip", "-tq", path], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def test_help_names_every_command(self):
        rc, out, err = self.e.run(["--help"])
        self.assertEqual(0, rc)
        for word in ("build", "verify", "install", "remove", "commit", "rollback", "undo", "accept", "list",
                     "deliver"):
            self.assertIn("  " + word + " ", out)

    def test_block_is_a_zip_that_outside_tools_accept(self):
        self.build()
        with zipfile.ZipFile(self.block) as z:
            self.assertIsNone(z.testzip())
            names = z.namelist()
            self.assertEqual("SoftwarePackage", names[0])
            self.assertIn(b"CORVEX Software Package v4.2 - SP", z.read("SoftwarePackage"))
            for name, data in self.files.items():
                self.assertEqual(data, z.read(name))
            # Directories are actions without data: no member.
            self.assertEqual(["SoftwarePackage", "a.txt", "sub/b.bin", "sub/deeper/c"], names)
            # One add action with a file object per directory and file.
            self.assertEqual(6, z.read("SoftwarePackage").count(b"com.corvex.zq.cmObjects.CmFile"))
        subprocess.run(["unzip", "-tq", self.block], check=True, stdout=subprocess.DEVNULL)
        rc, out, err = self.e.run(["verify", self.block])
        self.assertEqual(0, rc, err)
        self.assertIn("package p 2.1, 6 actions, 3 members", out)

    def test_without_the_file_kind_plug_in(self):
        self.build()
        os.unlink(os.path.join(self.base, "lib", "libs.zrp"))
        self.assertIn("plug-in", self.refuse(2, ["verify", self.block]))
        self.assertIn("file kind is not available", self.refuse(5, ["build", self.tree, self.block + "2"]))
        self.assertFalse(os.path.exists(self.block + "2"))

    def test_failed_build_keeps_the_old_block(self):
        self.build()
        with open(self.block, "rb") as f:
            before = f.read()
        os.symlink("/etc/passwd", os.path.join(self.tree, "link"))
        line = self.refuse(5, ["build", self.tree, self.block])
        self.assertIn("neither a regular file nor a directory", line)
        with open(self.block, "rb") as f:
            self.assertEqual(before, f.read())
        self.assertEqual([], [n for n in os.listdir(self.base) if n.startswith(".p.spb")])

    def test_locked_catalogue_is_refused_promptly_also_by_list(self):
        self.build()
        # A catalogue file to list: the install makes it.
        self.assertEqual(0, self.e.run(["install", self.block])[0])
        catalog = os.path.join(self.e.work, "catalog.pht")
        holder = open(lock_file_of(catalog, self.e.work), "a+")
        try:
            os.chmod(holder.name, 0o666)
            fcntl.lockf(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
            t = time.monotonic()
            line = self.refuse(3, ["--wait", "1", "install", self.block])
            self.assertIn("locked", line)
            self.assertLess(time.monotonic() - t, 30)
            # Not listed half-way through another process's change.
            self.assertIn("locked by another process", self.refuse(3, ["--wait", "1", "list"]))
        finally:
            holder.close()
        rc, out, err = self.e.run(["--wait", "1", "remove", self.block])
        self.assertEqual(0, rc, err)

    def test_progress_line_only_on_a_terminal(self):
        out = self.build()
        self.assertNotIn("\r", out)
        status, seen = self.pty_run(["build", self.tree, self.block])
        self.assertEqual(0, status)
        self.assertIn(b"\rbuilding: 3 of 3 members", seen)

    def test_failed_delivery_is_kept_and_delivered_once_later(self):
        self.build()
        self.assertEqual(0, self.e.run(["--dist-id", "d-1", "install", self.block])[0])
        bad_log = os.path.join(self.base, "missing-dir", "r.log")
        rc, out, err = self.e.run(["deliver", "--log", bad_log])
        self.assertEqual(0, rc, err)
        self.assertIn("1 loaded, 0 finished, 1 pending", out)
        log = os.path.join(self.base, "r.log")
        for _ in range(2):
            self.assertEqual(0, self.e.run(["deliver", "--log", log])[0])
        with open(log) as f:
            lines = f.read().splitlines()
        self.assertEqual(1, len(lines))
        self.assertIn("dist_id=d-1 name=p version=2.1", lines[0])
        self.assertEqual([], [n for n in os.listdir(self.e.queue) if n.startswith("MS")])

    def test_crash_harness_finds_the_faults_made_on_purpose(self):
        harness = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "crash_harness.py")
        for fault, pattern in (("loss", "is lost"), ("repeat", "delivered again"),
                               ("disk", "files right|of the files")):
            p = subprocess.run([sys.executable, harness, "--host", HOST, "--trials", "30",
                                "--inject", fault], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            out = p.stdout.decode(errors="replace")
            self.assertEqual(1, p.returncode, out)
            self.assertRegex(out, pattern)

    def test_listing_shows_each_entry_with_its_five_letters(self):
        catalog = os.path.join(self.e.work, "catalog.pht")
        p = subprocess.run([FIXTURE, catalog, "zeta", "2.0", "IC---", "alpha", "1.0", "RC---", "alpha", "0.9",
                            "IP--E"], stdout=subprocess.PIPE, check=True)
        self.e.give_away()
        stored = [l.split() for l in p.stdout.decode().splitlines()]
        self.assertEqual(["IC---", "RC---", "IP--E"], [s[2] for s in stored])
        rc, out, err = self.e.run(["list"])
        self.assertEqual(0, rc, err)
        rows = [l.split() for l in out.splitlines()[1:]]
        self.assertEqual([[s[2], s[0], s[1]] for s in sorted(stored)], rows)
        self.assertIn("3 packages", out.splitlines()[0])
        # A damaged catalogue is refused, not listed as empty.
        with open(catalog, "r+b") as f:
            f.write(b"XYZ")
        self.assertIn("cannot be loaded", self.refuse(3, ["list"]))

    def test_entry_operations_run_the_engine(self):
        self.build()
        rc, out, err = self.e.run(["verify", self.block])
        self.assertEqual(0, rc, err)
        self.assertIn("not installed", out)
        self.assertEqual(0, self.e.run(["install", self.block])[0])
        listing = lambda: self.e.run(["list"])[1].splitlines()[1:]
        self.assertEqual(0, self.e.run(["verify", self.block])[0])
        installed = os.path.join(self.base, "root", "a.txt")
        os.unlink(installed)
        self.assertIn("1 failing action", self.refuse(5, ["verify", self.block]))
        self.assertEqual(["IC--E", "p", "2.1"], listing()[0].split())
        with open(installed, "wb") as f:
            f.write(self.files["a.txt"])
        os.chmod(installed, 0o644)
        if self.e.root:
            os.chown(installed, 65534, 65534)
        rc, out, err = self.e.run(["verify", self.block])
        self.assertEqual(0, rc, (out, err))
        self.assertEqual(["IC---", "p", "2.1"], listing()[0].split())
        # A committed install: neither rolled back, committed again nor
        # undone (it kept no undo package).
        self.refuse(5, ["rollback", "p", "2.1"])
        self.refuse(5, ["commit", "p", "2.1"])
        self.refuse(5, ["undo", "p", "2.1"])
        self.assertEqual(["IC---", "p", "2.1"], listing()[0].split())
        self.assertEqual(self.files["a.txt"], open(installed, "rb").read())
        self.assertEqual(0, self.e.run(["remove", self.block])[0])
        # Prepared, then rolled back: nothing left under the root.
        self.assertEqual(0, self.e.run(["install", "--transactional", self.block])[0])
        self.assertEqual(["IP---", "p", "2.1"], listing()[0].split())
        self.assertEqual(0, self.e.run(["rollback", "p", "2.1"])[0])
        self.assertEqual([], listing())
        # The file kind's prepare leaves the directory "sub" behind after the
        # rollback (a fault of the file kind): only files are checked here.
        left = [f for _, _, fs in os.walk(os.path.join(self.base, "root")) for f in fs]
        self.assertEqual([], left)

    def test_undoable_install_and_undo(self):
        self.build()
        # A file the package replaces, and one of its own.
        os.makedirs(os.path.join(self.base, "root"), exist_ok=True)
        old = os.path.join(self.base, "root", "a.txt")
        with open(old, "wb") as f:
            f.write(b"the old a\n")
        self.e.give_away()
        listing = lambda: self.e.run(["list"])[1].splitlines()[1:]
        rc, out, err = self.e.run(["install", "--undoable", self.block])
        self.assertEqual(0, rc, err)
        self.assertEqual(["ICU--", "p", "2.1"], listing()[0].split())
        self.assertEqual(self.files["a.txt"], open(old, "rb").read())
        rc, out, err = self.e.run(["undo", "p", "2.1"])
        self.assertEqual(0, rc, err)
        self.assertIn("undo of p 2.1: success", out)
        self.assertEqual([], listing())
        self.assertEqual(b"the old a\n", open(old, "rb").read())
        left = sorted(os.path.relpath(os.path.join(d, f), os.path.join(self.base, "root"))
                      for d, _, fs in os.walk(os.path.join(self.base, "root")) for f in fs)
        self.assertEqual(["a.txt"], left)
        self.assertIn("not in the catalogue", self.refuse(5, ["undo", "p", "2.1"]))

    def test_refusals(self):
        self.build()
        self.assertIn("no block", self.refuse(2, ["install", os.path.join(self.base, "nothing.spb")]))
        cut = os.path.join(self.base, "cut.spb")
        with open(self.block, "rb") as f, open(cut, "wb") as g:
            g.write(f.read()[:200])
        self.assertIn("damaged", self.refuse(2, ["remove", cut]))
        foreign = os.path.join(self.base, "foreign.spb")
        with zipfile.ZipFile(foreign, "w") as z:
            z.writestr("readme", "hello")
        self.assertIn("refused", self.refuse(2, ["install", foreign]))
        self.assertIn("not in the catalogue", self.refuse(5, ["commit", "p", "2.1"]))
        self.refuse(1, ["--wait", "soon", "list"])
        self.refuse(1, ["--bogus"])
        self.refuse(1, ["undo", "p"])
        self.refuse(1, [])


    def installed_other_package(self):
        """An endpoint with another package installed: a catalogue, a
        profile and files that a refused run must leave alone."""
        other = os.path.join(self.base, "other-tree")
        os.makedirs(other)
        with open(os.path.join(other, "kept.txt"), "wb") as f:
            f.write(b"kept\n")
        other_block = os.path.join(self.base, "other.spb")
        self.assertEqual(0, self.e.run(["build", "--name", "other", other, other_block])[0])
        self.assertEqual(0, self.e.run(["install", "--no-report", other_block])[0])

    def assert_refused_untouched(self, block, word):
        """verify and install refuse the block (exit 2, one line naming it
        `word`), and the install writes nothing anywhere."""
        before = self.state()
        for command in ("verify", "install"):
            line = self.refuse(2, [command, block])
            self.assertIn(word, line)
            self.assertIn(block, line)
        self.assertEqual(before, self.state(), block)

    def test_damaged_end_record_or_central_directory_is_refused(self):
        self.build()
        self.installed_other_package()

        def flip(where):
            def change(data, infos):
                data[where(data, infos)] ^= 0x01
            return change

        def end(data):
            return len(data) - 22

        def cen(data):
            return struct.unpack_from("<I", data, end(data) + 16)[0]

        def cen_record(data, n):
            at = cen(data)
            for _ in range(n):
                at += 46 + sum(struct.unpack_from("<HHH", data, at + 28))
            return at

        def cut(data, infos):
            del data[-5:]

        # (what, change, whether unzip -t finds it too: it takes a member's
        # compressed size from its local header and checks no descriptor)
        cases = [
            ("cut end record", cut, True),
            ("end record signature", flip(lambda d, i: end(d)), True),
            ("end record count", flip(lambda d, i: end(d) + 10), True),
            ("both end record counts", lambda d, i: [flip(lambda d, i: end(d) + k)(d, i) for k in (8, 10)], True),
            ("end record directory size", flip(lambda d, i: end(d) + 12), True),
            ("end record directory offset", flip(lambda d, i: end(d) + 16), True),
            ("second directory record signature", flip(lambda d, i: cen_record(d, 1)), True),
            ("last directory record signature", flip(lambda d, i: cen_record(d, 3)), True),
            ("directory name", flip(lambda d, i: cen_record(d, 1) + 46), True),
            ("directory CRC-32", flip(lambda d, i: cen_record(d, 2) + 16), True),
            ("directory compressed size", flip(lambda d, i: cen_record(d, 2) + 20), False),
            ("directory local header offset", flip(lambda d, i: cen_record(d, 3) + 42), True),
            ("local header signature", flip(lambda d, i: i[2].header_offset), True),
            ("local header name", flip(lambda d, i: i[1].header_offset + 30), True),
            ("data descriptor CRC-32", flip(lambda d, i: i[2].header_offset - 12), False),
        ]
        for what, change, unzip_finds in cases:
            with self.subTest(what):
                damaged = self.damaged_copy("damaged.spb", change)
                self.assertEqual(not unzip_finds, self.unzip_accepts(damaged), what)
                self.assert_refused_untouched(damaged, "damaged")

    def test_block_whose_members_are_not_the_actions_is_refused(self):
        self.build()
        self.installed_other_package()
        with open(self.block, "rb") as f:
            whole = f.read()

        def renamed(data, infos):
            # In the local header and the directory alike: a sound zip.
            data[:] = data.replace(b"sub/b.bin", b"sub/b.bim")

        cases = [
            ("one name byte flipped", "refused", self.damaged_copy("flipped.spb", renamed)),
            ("members renamed to ../name", "unsafe", self.rewritten_copy(
                "climbing.spb", lambda ms: ms[:1] + [("../" + n, d) for n, d in ms[1:]])),
            ("an absolute member name", "unsafe", self.rewritten_copy(
                "absolute.spb", lambda ms: ms[:1] + [("/etc/" + ms[1][0], ms[1][1])] + ms[2:])),
            ("an extra member in front", "refused", self.rewritten_copy(
                "extra.spb", lambda ms: ms[:1] + [("extra", b"x")] + ms[1:])),
            ("a member missing", "refused", self.rewritten_copy(
                "missing.spb", lambda ms: [m for m in ms if m[0] != "sub/b.bin"])),
            ("two members swapped", "refused", self.rewritten_copy(
                "swapped.spb", lambda ms: ms[:1] + [ms[2], ms[1]] + ms[3:])),
            ("another first member", "refused", self.rewritten_copy(
                "foreign-first.spb", lambda ms: [("readme", b"hello")] + ms)),
        ]
        for what, word, block in cases:
            with self.subTest(what):
                self.assertTrue(self.unzip_accepts(block), what)
                self.assert_refused_untouched(block, word)
        with open(self.block, "rb") as f:
            self.assertEqual(whole, f.read())

        # Written by another zip writer (no data descriptors), or with a
        # member behind the last one the actions read: sound, and installed.
        for name, change in (("python.spb", lambda ms: ms),
                             ("trailing.spb", lambda ms: ms + [("notes/readme", b"not read")])):
            with self.subTest(name):
                block = self.rewritten_copy(name, change)
                rc, out, err = self.e.run(["verify", block])
                self.assertEqual(0, rc, err)
                rc, out, err = self.e.run(["install", block])
                self.assertEqual(0, rc, err)
                with open(os.path.join(self.base, "root", "sub", "b.bin"), "rb") as f:
                    self.assertEqual(self.files["sub/b.bin"], f.read())
                self.assertEqual(0, self.e.run(["remove", block])[0])

    def test_member_whose_data_is_damaged(self):
        self.build()

        def damage(data, infos):
            i = [i for i in infos if i.filename == "sub/b.bin"][0]
            data[i.header_offset + 30 + len(i.filename) + i.compress_size // 2] ^= 0xFF

        damaged = self.damaged_copy("damaged.spb", damage)
        root = os.path.join(self.base, "root")
        listing = lambda: [l.split() for l in self.e.run(["list"])[1].splitlines()[1:]]
        files = lambda: sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)
        # verify reads every member: the damage is found before anything.
        self.assertIn("member sub/b.bin does not check", self.refuse(2, ["verify", damaged]))
        # The install reads the data once: its walk fails at the member and
        # the engine cleans up as far as the mode lets it.
        for mode in ("--transactional", "--undoable"):
            with self.subTest(mode):
                line = self.refuse(5, ["install", mode, damaged])
                self.assertIn("failure (result 9, error type", line)
                self.assertEqual([], listing())
                self.assertEqual([], files())
        # A plain install keeps what it did and its record in error; a
        # repair with the sound block completes it.
        line = self.refuse(5, ["install", damaged])
        self.assertIn("error type 20: the walk failed in the do phase", line)
        self.assertEqual([["IC--E", "p", "2.1"]], listing())
        rc, out, err = self.e.run(["install", "--repair", self.block])
        self.assertEqual(0, rc, err)
        self.assertEqual([["IC---", "p", "2.1"]], listing())
        self.assertEqual(sorted(self.files), files())

    def test_list_of_a_missing_catalogue(self):
        # A file not made yet: an empty catalogue.
        rc, out, err = self.e.run(["list"])
        self.assertEqual(0, rc, err)
        self.assertIn(": 0 packages", out)
        line = self.refuse(3, ["--catalog", os.path.join(self.base, "no-such-dir", "catalog.pht"), "list"])
        self.assertIn("no-such-dir is not there", line)

    def pty_run(self, args):
        """(exit status, all bytes) of one run on a terminal."""
        pid, fd = pty.fork()
        if pid == 0:
            self.e.drop()
            os.chdir(self.base)
            os.execve(self.e.host, [self.e.host] + args, self.e.env)
        seen = b""
        while True:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status), seen

    def test_error_after_a_progress_line_has_a_line_of_its_own(self):
        self.build()

        def damage(data, infos):
            i = [i for i in infos if i.filename == "sub/b.bin"][0]
            data[i.header_offset + 30 + len(i.filename) + i.compress_size // 2] ^= 0xFF

        rc, seen = self.pty_run(["verify", self.damaged_copy("damaged.spb", damage)])
        self.assertEqual(2, rc, seen)
        self.assertIn(b"\rverifying: 1 of 3 members", seen)
        at = seen.index(b"ulvex_host: ")
        self.assertTrue(seen[:at].endswith(b"\r\x1b[K"), seen)

    def test_outcomes_name_results_and_error_types(self):
        self.build()
        self.assertEqual(0, self.e.run(["install", self.block])[0])
        line = self.refuse(5, ["rollback", "p", "2.1"])
        self.assertRegex(line, r"rollback of p 2\.1: failure \(result 9, error type \d+: \w")
        rc, out, err = self.e.run(["remove", self.block])
        self.assertEqual(0, rc, err)
        self.assertIn("remove of p 2.1: success (result 0)", out)

    def test_command_line_conventions(self):
        rc, out, err = self.e.run(["--version"])
        self.assertEqual((0, ""), (rc, err))
        self.assertRegex(out, r"^ulvex_host \d+\.\d+\.\d+\n$")
        rc, out, err = self.e.run(["-h"])
        self.assertEqual(0, rc, err)
        self.assertIn("--package-version", out)
        # Values after '=', the package's version by its name or by the old
        # spelling, and "--" before a block whose name starts with '-'.
        odd = os.path.join(self.base, "-odd.spb")
        for version_option in (["--package-version=3.0"], ["--package-version", "3.0"], ["--version", "3.0"],
                               ["--version=3.0"]):
            with self.subTest(version_option):
                rc, out, err = self.e.run(["build", "--name=q"] + version_option + ["--", self.tree, odd])
                self.assertEqual(0, rc, err)
                self.assertIn("package q 3.0", out)
        os.chdir(self.base)
        rc, out, err = self.e.run(["verify", "--", "-odd.spb"])
        self.assertEqual(0, rc, err)
        catalog = os.path.join(self.base, "mine.pht")
        rc, out, err = self.e.run(["--catalog=" + catalog, "--wait=1", "list"])
        self.assertEqual(0, rc, err)
        self.assertIn(catalog + ": 0 packages", out)
        self.refuse(1, ["--undoable=yes", "list"])
        self.refuse(1, ["--wait=soon", "list"])
        self.refuse(1, ["--catalog="])
        self.refuse(1, ["list", "--"] + ["extra"])

if __name__ == "__main__":
    HOST = os.path.abspath(sys.argv.pop(1))
    FIXTURE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
