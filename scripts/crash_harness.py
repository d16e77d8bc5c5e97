#!/usr/bin/env python3
"""Crash harness of the sample host: kills ulvex_host with SIGKILL at random
instants, reruns it, and checks the endpoint's files after every kill.

What is killed:
  queue    an install or a removal of the block (the block check, the
           catalogue's opening, the engine's execute with the file kind) and
           the queueing of its report (reservation and commit of the message)
  deliver  the queue's delivery (load with backup copies, the policies'
           delivery to the report log, write-back or disposal)
  build    a block being written (atomic replacement of the block file)
  undo     an undoable install (the undo package's backup, then the walk) when
           the catalogue records none, else the undo of the one it records
  commit   a transactional install (its prepare, undoable or not) when the
           catalogue records none, else the commit or the rollback of the one
           it records prepared

Checked after every trial: the catalogue lists; every file a record names
is there and no profile is empty; the disk agrees with the package's record
(no record and none of its files, a settled install and every file right, a
settled removal and none of them), or the record shows the error state and
a rerun completes it (the killed operation again, or a repair run of what
the record says), after which they agree; every
acknowledged message (its operation ended after "queued a report") is still
queued or delivered; a message is delivered again only when every earlier
delivery of it came from a deliverer that was killed (the at-least-once
window of an outside channel); a message that a deliverer which ended
normally delivered never comes back; a block is absent or sound, and no
temporary is left beside it once a build ended normally. At the end a clean
delivery must deliver every acknowledged message and leave only empty
reservations in the queue. Profiles and undo packages that no record names
(a kill between a profile's write and the catalogue's update, or before the
old one's removal; a kill inside the backup) are counted, not faults.

  python3 scripts/crash_harness.py [--host PATH] [--trials N] [--seed S]
"""
import argparse
import collections
import os
import random
import re
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_env import HostEnv, Unreachable  # noqa: E402


PACKAGE = ("crash", "1.0")
O_UNDEFINED = 14
S_COMMITTED = 2
S_COMMITTED_UNDOABLE = 5
S_PREPARED = (1, 3, 4)
O_ROLLBACK = 5
O_UNDO = 6
O_COMMIT = 10
ERROR_FLAG = 0x10000


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default=os.path.join(here, "..", "build", "examples", "ulvex_host", "ulvex_host"))
    ap.add_argument("--trials", type=int, default=60)
    ap.add_argument("--seed", type=int, default=None)
    # The harness's own check: make one fault on purpose, which it must find.
    ap.add_argument("--inject", choices=["loss", "repeat", "disk"], default=None)
    a = ap.parse_args()
    host = os.path.abspath(a.host)
    if not os.access(host, os.X_OK):
        print("crash_harness: no host program at %s" % host, file=sys.stderr)
        return 1
    seed = a.seed if a.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)

    base = tempfile.mkdtemp(prefix="ulvex-crash.", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        return run(host, a.trials, seed, rng, base, a.inject)
    except Unreachable as e:
        print("crash_harness: %s" % e, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(base, ignore_errors=True)


def run(host, trials, seed, rng, base, inject):
    tree = os.path.join(base, "tree")
    for i in range(12):
        d = os.path.join(tree, "d%d" % (i % 3))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%02d" % i), "wb") as f:
            f.write(os.urandom(20000 + 3000 * i))
    e = HostEnv(host, base)
    queue = e.queue
    log = os.path.join(base, "reports.log")
    start = e.start
    finish = e.run

    block = os.path.join(base, "sample.spb")
    block2 = os.path.join(base, "rebuilt.spb")
    rc, out, err = finish(["build", "--name", "crash", "--version", "1.0", tree, block])
    if rc != 0:
        print("crash_harness: the block cannot be built: %s" % err.strip(), file=sys.stderr)
        return 1

    counter = [0]

    def next_id():
        counter[0] += 1
        return "dist-%06d" % counter[0]

    root = os.path.join(base, "root")
    tree_files = {}
    for dirpath, dirnames, filenames in os.walk(tree):
        for n in filenames:
            path = os.path.join(dirpath, n)
            with open(path, "rb") as f:
                tree_files[os.path.relpath(path, tree)] = f.read()

    def records():
        """{(name, version): fields} of the catalogue, or None."""
        rc, out, err = finish(["list", "--detail"])
        if rc != 0:
            return None, err.strip()
        found = {}
        current = None
        for line in out.splitlines():
            m = re.match(r"  (\S{5})  (\S+) (\S+)", line)
            if m:
                current = {"letters": m.group(1), "files": []}
                found[(m.group(2), m.group(3))] = current
                continue
            m = re.match(r"    state (\d+), current (\S+), last action (\d+), in progress (\d+), mode (\S+)", line)
            if m and current is not None:
                current.update(state=int(m.group(1)), current=int(m.group(2), 16), last=int(m.group(3)),
                               progress=int(m.group(4)), mode=int(m.group(5), 16))
                continue
            m = re.match(r"    (profile|undo package) (.+)", line)
            if m and current is not None:
                current["files"].append(m.group(2))
                if m.group(1) == "profile":
                    current["profile"] = m.group(2)
        return found, ""

    def settled(r):
        return r["state"] == r["current"] and r["progress"] == O_UNDEFINED and not r["current"] & ERROR_FLAG

    def undo_args(ident):
        """The undo of what the catalogue records undoable, else an undoable
        install (after the removal of a plain one)."""
        found, why = records()
        r = (found or {}).get(PACKAGE)
        if r is not None and settled(r) and r["state"] == S_COMMITTED_UNDOABLE:
            return ["undo", "--dist-id", ident] + list(PACKAGE)
        if r is not None and settled(r) and r["state"] == S_COMMITTED and r["last"] == 1:
            return ["remove", "--dist-id", ident, block]
        return ["install", "--undoable", "--dist-id", ident, block]

    def commit_args(ident):
        """The commit of what the catalogue records prepared, else a
        transactional install (undoable or not) after the removal or undo of
        what is installed."""
        found, why = records()
        r = (found or {}).get(PACKAGE)
        if r is not None and settled(r):
            if r["state"] in S_PREPARED:
                return [rng.choice(["commit", "rollback"]), "--dist-id", ident] + list(PACKAGE)
            if r["state"] == S_COMMITTED_UNDOABLE:
                return ["undo", "--dist-id", ident] + list(PACKAGE)
            if r["state"] == S_COMMITTED and r["last"] == 1:
                return ["remove", "--dist-id", ident, block]
        return ["install", "--transactional"] + (["--undoable"] if rng.random() < 0.5 else []) + [
            "--dist-id", ident, block]

    kinds = {
        "queue": lambda i: ["install" if rng.random() < 0.5 else "remove", "--dist-id", i, block],
        # An undoable install (its backup, then the walk), or the undo of
        # one that the catalogue records.
        "undo": lambda i: undo_args(i),
        # A transactional install (the prepare), or the commit or rollback
        # of one that the catalogue records prepared.
        "commit": lambda i: commit_args(i),
        "deliver": lambda i: ["deliver", "--log", log],
        "build": lambda i: ["build", "--name", "crash", "--version", "1.%d" % counter[0], tree, block2],
    }

    # How long each kind runs when left alone: kills are spread over it.
    baseline = {}
    for k, args in kinds.items():
        times = []
        for _ in range(3):
            ident = next_id()
            t = time.monotonic()
            rc, out, err = finish(args(ident))
            times.append(time.monotonic() - t)
        baseline[k] = sorted(times)[1]
    finish(["deliver", "--log", log])  # the baseline's own messages

    acked = set()
    errors = [0]
    reruns = collections.Counter()
    durations = collections.defaultdict(list)
    killed_deliverers = set()
    finished_deliverers = set()
    faults = []
    kills = collections.Counter()
    runs = collections.Counter()

    def fault(trial, text):
        faults.append("trial %d: %s" % (trial, text))

    def delivered_lines():
        lines = []
        if os.path.exists(log):
            with open(log, errors="replace") as f:
                for line in f:
                    m = re.search(r" pid=(\d+) .*dist_id=(\S+)", line)
                    if m:
                        lines.append((m.group(2), int(m.group(1))))
        return lines

    def queued_ids():
        ids = set()
        if os.path.isdir(queue):
            for n in os.listdir(queue):
                if n.startswith("MS"):
                    with open(os.path.join(queue, n), "rb") as f:
                        ids.update(x.decode() for x in re.findall(rb"dist-\d{6}", f.read()))
        return ids

    def disk_disagreement(found):
        """What is wrong between the package's record and the root; "" when nothing."""
        for ident, r in found.items():
            for f in r["files"]:
                if not os.path.exists(f):
                    return "the record of %s %s names a missing file %s" % (ident + (f,))
        for n in os.listdir(e.work):
            if n.startswith("PP") and os.path.getsize(os.path.join(e.work, n)) == 0:
                return "an empty profile %s" % n
        there = right = 0
        for rel, data in tree_files.items():
            path = os.path.join(root, rel)
            if os.path.isfile(path):
                there += 1
                with open(path, "rb") as f:
                    right += f.read() == data
        r = found.get(PACKAGE)
        if r is None:
            return "" if there == 0 else "no record but %d of the files" % there
        if not settled(r):
            return ""
        if r["state"] in (S_COMMITTED, S_COMMITTED_UNDOABLE) and r["last"] == 1:
            if "profile" not in r:
                return "an install without a profile"
            return "" if right == len(tree_files) else "installed (%s), %d files right" % (r["letters"], right)
        return "" if there == 0 else "not installed (%s), %d of the files there" % (r["letters"], there)

    def unnamed_profiles(found):
        named = {f for r in found.values() for f in r["files"]}
        return [n for n in os.listdir(e.work) if n.startswith("PP") and os.path.join(e.work, n) not in named]

    def complete(trial):
        """A record in error: the rerun that completes it, then the check."""
        found, why = records()
        r = (found or {}).get(PACKAGE)
        if r is None or settled(r):
            return
        errors[0] += 1
        if not r["current"] & ERROR_FLAG and r["progress"] == O_UNDEFINED:
            fault(trial, "a record neither settled, nor in error, nor with an operation in progress (%s)" %
                  r["letters"])
        last = "install" if r["last"] == 1 else "remove"
        if r["progress"] == O_UNDO or r["state"] == S_COMMITTED_UNDOABLE:
            # A killed undo: the undo again.
            how = ["undo"] + list(PACKAGE)
        elif r["progress"] == O_ROLLBACK:
            # A killed rollback: the rollback again.
            how = ["rollback"] + list(PACKAGE)
        elif r["progress"] == O_COMMIT or r["state"] in S_PREPARED:
            # A killed commit: the commit again.
            how = ["commit"] + list(PACKAGE)
        elif r["state"] == S_COMMITTED:
            # The killed run reversed the last action: that again, or a
            # repair run of what the record says.
            how = rng.choice([["remove" if last == "install" else "install"], [last, "--repair"]])
        else:
            # A new record: the killed operation again, in its mode.
            how = [last] + (["--transactional"] if r["mode"] & 0x4 else []) + (
                ["--undoable"] if r["mode"] & 0x10 else [])
        ident = next_id()
        rc, out, err = finish(how + ["--dist-id", ident] + ([] if how[0] in ("undo", "commit", "rollback") else [block]))
        reruns[" ".join(how)] += 1
        if rc == 0 and "queued a report" in out:
            acked.add(ident)
        else:
            fault(trial, "the rerun %s of a record in error (%s) ended with %d: %s" % (
                " ".join(how), r["letters"], rc, err.strip()))
        found, why = records()
        r = (found or {}).get(PACKAGE)
        if r is not None and not settled(r):
            fault(trial, "the rerun %s left the record unsettled (%s)" % (" ".join(how), r["letters"]))
        text = disk_disagreement(found or {})
        if text:
            fault(trial, "after the rerun: " + text)

    def check(trial):
        found, why = records()
        if found is None:
            fault(trial, "the catalogue does not list: %s" % why)
        else:
            text = disk_disagreement(found)
            if text:
                fault(trial, text)
        by_id = collections.defaultdict(list)
        for ident, pid in delivered_lines():
            by_id[ident].append(pid)
        for ident, pids in by_id.items():
            for n, pid in enumerate(pids[:-1]):
                if pid not in killed_deliverers:
                    fault(trial, "%s delivered again after deliverer %d ended normally" % (ident, pid))
                    break
        missing = acked - set(by_id) - queued_ids()
        for ident in sorted(missing):
            fault(trial, "acknowledged message %s is lost" % ident)
        if os.path.exists(block2):
            rc, out, err = finish(["verify", block2])
            if rc != 0:
                fault(trial, "the rebuilt block is not sound: %s" % err.strip())

    injected = False
    start_time = time.monotonic()
    for trial in range(trials):
        kind = rng.choice(["queue", "queue", "undo", "undo", "commit", "commit", "deliver", "build"])
        ident = next_id()
        args = kinds[kind](ident)
        # What was running: an undoable install is its backup and its walk.
        label = {"undo": "undo", "commit": "commit", "rollback": "rollback", "remove": "execute",
                 "install": ("prepare" if "--transactional" in args else "execute") +
                 ("+backup" if "--undoable" in args else "")}.get(args[0], kind)
        runs[label] += 1
        # How long this operation runs when left alone (the last runs that
        # ended), else its kind's: most kills land inside it, some runs end.
        took = sorted(durations[label][-5:])
        span = took[len(took) // 2] if took else baseline[kind]
        t0 = time.monotonic()
        p = start(args)
        time.sleep(rng.uniform(0, span * (1.5 if rng.random() < 0.2 else 0.9)))
        killed = p.poll() is None
        if killed:
            try:
                os.kill(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                killed = False
        out, err = p.communicate()
        if killed and p.returncode != -signal.SIGKILL:
            killed = False
        out = out.decode(errors="replace")
        if killed:
            kills[label] += 1
        elif p.returncode == 0:
            durations[label].append(time.monotonic() - t0)
        if kind in ("queue", "undo", "commit") and not killed:
            # Success, or a refusal that a kill before it explains (an entry
            # left in its error state): both are reported.
            if p.returncode in (0, 5) and "queued a report" in out:
                acked.add(ident)
            else:
                fault(trial, "an operation ended with %d: %s" % (p.returncode, err.decode(errors="replace").strip()))
        elif kind == "deliver":
            (killed_deliverers if killed else finished_deliverers).add(p.pid)
            if not killed and p.returncode != 0:
                fault(trial, "a delivery ended with %d: %s" % (p.returncode, err.decode(errors="replace").strip()))
        elif kind == "build" and not killed:
            if p.returncode != 0:
                fault(trial, "a build ended with %d" % p.returncode)
            left = [n for n in os.listdir(base) if n.startswith(".rebuilt.spb.")]
            if left:
                fault(trial, "temporaries left beside the block: %s" % left)
        if inject in ("loss", "repeat") and trial == trials // 2:
            # A message queued and acknowledged here, then lost or delivered
            # twice on purpose.
            ident = next_id()
            rc, out, err = finish(kinds["queue"](ident))
            if rc in (0, 5) and "queued a report" in out:
                acked.add(ident)
            if inject == "loss":
                for n in os.listdir(queue):
                    path = os.path.join(queue, n)
                    with open(path, "rb") as f:
                        if ident.encode() in f.read():
                            os.unlink(path)
                            injected = True
            else:
                p = start(kinds["deliver"](ident))
                p.communicate()
                finished_deliverers.add(p.pid)
                with open(log, "a") as f:
                    f.write("again pid=%d kind=1 dist_id=%s\n" % (p.pid, ident))
                injected = True
        if inject == "disk" and trial >= trials // 2 and not injected:
            # The root changed behind the catalogue's back: a file of the
            # package put in place when the record says it is not installed,
            # or taken away when it says it is.
            found, why = records()
            r = (found or {}).get(PACKAGE)
            rel = sorted(tree_files)[0]
            path = os.path.join(root, rel)
            if found is not None and (r is None or settled(r)):
                if r is not None and r["state"] in (S_COMMITTED, S_COMMITTED_UNDOABLE) and r["last"] == 1:
                    os.unlink(path)
                else:
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "wb") as f:
                        f.write(tree_files[rel])
                    e.give_away()
                injected = True
        check(trial)
        if kind in ("queue", "undo", "commit"):
            complete(trial)

    # A clean delivery delivers everything acknowledged and empties the queue.
    rc, out, err = finish(["deliver", "--log", log])
    if rc != 0:
        fault(trials, "the final delivery ended with %d: %s" % (rc, err.strip()))
    check(trials)
    delivered = {ident for ident, _ in delivered_lines()}
    for ident in sorted(acked - delivered):
        fault(trials, "acknowledged message %s never delivered" % ident)
    if os.path.isdir(queue):
        for n in os.listdir(queue):
            path = os.path.join(queue, n)
            if n.startswith("MS") and os.path.getsize(path) != 0:
                fault(trials, "message file %s left after the final delivery" % n)
    repeats = sum(1 for _ in delivered_lines()) - len(delivered)

    elapsed = time.monotonic() - start_time
    print("crash harness: %d trials (seed %d) in %.1f s: %s" % (
        trials, seed, elapsed, ", ".join("%s %d run, %d killed" % (k, runs[k], kills[k]) for k in sorted(runs))))
    print("crash harness: %d messages acknowledged, %d delivered, %d repeated by killed deliverers" % (
        len(acked), len(delivered), repeats))
    found, why = records()
    print("crash harness: %d records left in error by a kill, completed by %s; %d profiles named by no record" % (
        errors[0], ", ".join("%d %s" % (n, k) for k, n in sorted(reruns.items())) or "none",
        len(unnamed_profiles(found or {}))))
    backup_dir = os.path.join(base, "product", "backup")
    named = {f for r in (found or {}).values() for f in r["files"]}
    stray_undo = [n for n in os.listdir(backup_dir) if n.startswith("UP") and os.path.join(backup_dir, n) not in named]
    empty_undo = [n for n in stray_undo if os.path.getsize(os.path.join(backup_dir, n)) == 0]
    undo_temps = [n for n in os.listdir(backup_dir) if n.startswith(".UP")]
    others = sorted(n for n in os.listdir(backup_dir) if not n.startswith("UP") and not n.startswith(".UP"))
    print("crash harness: %d undo packages named by no record (%d of them empty), %d undo package temporaries "
          "(.UP), %d other files in the backup directory %s" % (
              len(stray_undo), len(empty_undo), len(undo_temps), len(others), " ".join(others[:5])))
    if inject is not None:
        print("crash harness: fault made on purpose: %s (%s)" % (inject, "made" if injected else "no chance to make it"))
    print("crash harness: %d faults found" % len(faults))
    for f in faults[:20]:
        print("  " + f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
