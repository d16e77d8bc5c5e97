// Queries of file, and its changes of permissions, directories, time
// stamps and owners, on real files; the lock test as root and as an
// ordinary user.
#include "fs/file_test_support.h"

#include <csignal>
#include <cstring>
#include <string>
#include <utime.h>

#include "fs/zq_pathname.h"
#include "text/ustring.h"

using namespace file_test;

namespace {

// Checks what a file object answers and changes against real entries in a temporary directory. A
// test builds the entries with plain system calls, calls the object, then compares the result, the
// saved error and, for changes, the mode or owner found on disk. Steps that need an ordinary user
// or a throwaway process run in a lambda whose return code is 0 for success, and that code is what
// the test asserts. The lock tests put a snapshot before and after is_locked, because the query
// must leave the mode word and status change time as they were.
class FileQueryTest : public TempDirTest {
protected:
    const char *tag() const override { return "fq"; }
    // Gives a new object on each call, so its saved error starts at 0. A test that wants to read
    // error() after a query must keep the object in a variable, as with missing and reg below.
    file f(const std::string &name) const { return file(at(name).c_str()); }
};

TEST_F(FileQueryTest, ExistenceAndKinds) {
    write_file(at("reg"), "12345");
    ::mkdir(at("dir").c_str(), 0755);
    ::symlink("nowhere", at("dangling").c_str());
    ::symlink("reg", at("link").c_str());

    // An object without a path answers 0 and saves no error, unlike a path that is missing, which
    // saves ENOENT.
    file empty;
    EXPECT_EQ(empty.exists(), 0);
    EXPECT_EQ(empty.error(), 0);

    file missing = f("missing");
    EXPECT_EQ(missing.exists(), 0);
    EXPECT_EQ(missing.error(), ENOENT);
    // a path through a regular file fails with ENOTDIR and so "exists"
    file through = f("reg/x");
    EXPECT_EQ(through.exists(), 1);
    EXPECT_EQ(through.error(), 0);

    // A link to a regular file is both a file and a link, so is_file follows links while is_link
    // looks at the entry itself. The dangling link shows the same split: nothing to follow, yet
    // still a link.
    struct {
        const char *name;
        int is_file, is_dir, is_link;
    } kinds[] = {
        {"reg", 1, 0, 0}, {"dir", 0, 1, 0}, {"link", 1, 0, 1}, {"dangling", 0, 0, 1},
    };
    for (const auto &k : kinds) {
        file o = f(k.name);
        EXPECT_EQ(o.is_file(), k.is_file) << k.name;
        EXPECT_EQ(o.is_directory(), k.is_dir) << k.name;
        EXPECT_EQ(o.is_link(), k.is_link) << k.name;
    }
    // The order counts: is_directory runs first to show that a wrong kind leaves error() at 0, and
    // only then does is_link save EINVAL, the code readlink gives for an entry that is no link.
    file reg = f("reg");
    EXPECT_EQ(reg.is_directory(), 0);
    EXPECT_EQ(reg.error(), 0);  // the other kind records nothing
    EXPECT_EQ(reg.is_link(), 0);
    EXPECT_EQ(reg.error(), EINVAL);
    // exists follows the link to its absent target, so the entry is reported missing although
    // is_link answers 1 for it.
    file gone = f("dangling");
    EXPECT_EQ(gone.exists(), 0);
    EXPECT_EQ(gone.error(), ENOENT);
}

TEST_F(FileQueryTest, AccessTests) {
    write_file(at("reg"), "x");
    EXPECT_EQ(f("reg").can_read(), 1);
    EXPECT_EQ(f("reg").can_write(), 1);
    file missing = f("missing");
    EXPECT_EQ(missing.can_write(), 0);
    EXPECT_EQ(missing.error(), ENOENT);
    EXPECT_EQ(file().can_read(), 0);

    // The rest needs root, which can switch to another user. A plain return keeps the checks above
    // counted as a pass instead of marking the test skipped.
    if (!is_root()) return;
    ::chmod(at("reg").c_str(), 0400);
    std::string path = at("reg");
    // The lambda gives 0 only if the read is refused and the saved error is EACCES, so a refusal
    // for another reason fails too.
    EXPECT_EQ(as_ordinary_user([&] {
                  // the parent is not searchable for nobody: EACCES
                  file o(path.c_str());
                  return o.can_read() == 0 && o.error() == EACCES ? 0 : 1;
              }),
              0);
}

TEST_F(FileQueryTest, CanCreatePath) {
    write_file(at("plain"), "x");
    ::mkdir(at("d").c_str(), 0755);
    // The nearest existing entry on the way up decides. For d/e/f/g neither f nor e exists, so the
    // walk ends at the directory d and gives 1; for plain/b it ends at a regular file and gives 0.
    struct {
        std::string path;
        int want;
    } cases[] = {
        {at("a/b"), 1},        // parent missing, the temp dir decides
        {at("plain/b"), 0},    // a regular file on the way
        {at("plain"), 0},      // an existing regular file
        {at("d"), 1},          // an existing directory
        {"x/y/not-here", 1},   // relative and missing
        {at("d/e/f/g"), 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(file(c.path.c_str()).can_create_path(), c.want) << c.path;
    }
}

TEST_F(FileQueryTest, SizesReferencesAndModes) {
    write_file(at("reg"), std::string(1234, 'z'));
    ::mkdir(at("dir").c_str(), 0755);
    EXPECT_EQ(f("reg").get_size(), 1234);
    EXPECT_EQ(f("dir").get_size(), 0);
    // The same object serves get_size and later references. Its error is still 0 after the first,
    // so the ENOENT seen afterwards must come from references.
    file missing = f("missing");
    EXPECT_EQ(missing.get_size(), -1);
    EXPECT_EQ(missing.error(), 0);  // get_size records nothing

    file reg = f("reg");
    EXPECT_EQ(reg.references(), 1);
    ASSERT_EQ(::link(at("reg").c_str(), at("reg2").c_str()), 0);
    // The object made before the link now answers 2, so the count is read from disk on each call
    // and not remembered.
    EXPECT_EQ(reg.references(), 2);
    EXPECT_EQ(missing.references(), -1);
    EXPECT_EQ(missing.error(), ENOENT);

    ::chmod(at("reg").c_str(), 0644);
    zulong mode = 7;
    EXPECT_EQ(reg.get_file_attributes(mode), 1);
    // The whole mode word comes back, file type included: 0x8000 for a regular file plus 0644,
    // which is 0x1A4, makes 0x81A4.
    EXPECT_EQ(mode, 0x81A4u);
    // The 7 is a marker: a failed query must leave the caller's variable as it was.
    zulong kept = 7;
    EXPECT_EQ(missing.get_file_attributes(kept), 0);
    EXPECT_EQ(kept, 7u);
}

TEST_F(FileQueryTest, TimeStampsOnRealFiles) {
    write_file(at("reg"), "x");
    file reg = f("reg");
    struct utimbuf times;
    // Two different times are used so that a swap of access and modification time would show. The
    // archive time below turns out to follow the access time.
    times.actime = 1000000000;
    times.modtime = 1200000000;
    ASSERT_EQ(reg.set_time_stamps(&times), 1);
    struct stat st;
    ASSERT_EQ(::stat(at("reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_atime, 1000000000);
    EXPECT_EQ(st.st_mtime, 1200000000);
    EXPECT_EQ(reg.last_modified(), 1200000000);
    EXPECT_EQ(reg.last_write_time(), 1200000000);
    EXPECT_EQ(reg.last_access_time(), 1000000000);
    EXPECT_EQ(reg.last_archive_time(), 1000000000);
    EXPECT_EQ(reg.get_creation_time(), (zlong)st.st_ctime);

    // A null argument means the current time. The clock is read on both sides of the call because
    // the exact second is unknown; the stamp must lie between the two readings.
    time_t before = ::time(nullptr);
    ASSERT_EQ(reg.set_time_stamps(nullptr), 1);
    time_t after = ::time(nullptr);
    EXPECT_GE(reg.last_modified(), (zlong)before);
    EXPECT_LE(reg.last_modified(), (zlong)after);
    EXPECT_GE(reg.last_access_time(), (zlong)before);

    file missing = f("missing");
    EXPECT_EQ(missing.set_time_stamps(nullptr), 0);
    EXPECT_EQ(missing.error(), ENOENT);
    EXPECT_EQ(missing.last_modified(), -1);
    EXPECT_EQ(missing.get_owner(), -1);
    EXPECT_EQ(missing.get_group(), -1);
}

TEST_F(FileQueryTest, OwnersOnRealFiles) {
    if (!is_root()) GTEST_SKIP() << "changing owners needs the super-user";
    write_file(at("reg"), "x");
    file reg = f("reg");
    EXPECT_EQ(reg.get_owner(), 0);
    // Owner and group are changed one at a time, and the other is read back after each, since
    // chown takes both and a wrong filler value would alter the one meant to stay.
    ASSERT_EQ(reg.set_owner(nobody), 1);
    EXPECT_EQ(reg.get_owner(), (zlong)nobody);
    EXPECT_EQ(reg.get_group(), 0);  // group kept
    ASSERT_EQ(reg.set_group(nobody), 1);
    EXPECT_EQ(reg.get_group(), (zlong)nobody);
    EXPECT_EQ(reg.get_owner(), (zlong)nobody);  // owner kept
    // Hands the file back to root, so that the ordinary user below really faces a file of somebody
    // else.
    ASSERT_EQ(reg.set_owner(0), 1);

    // an ordinary user cannot give away root's file; the error is not kept
    std::string path = at("reg");
    ::chmod(dir.c_str(), 0755);
    // Codes 1 and 2 tell which call wrongly succeeded; 3 means a refused change left a saved
    // error.
    EXPECT_EQ(as_ordinary_user([&] {
                  file o(path.c_str());
                  if (o.set_owner(nobody) != 0) return 1;
                  if (o.set_group(nobody) != 0) return 2;
                  return o.error() == 0 ? 0 : 3;
              }),
              0);
    EXPECT_EQ(reg.get_owner(), 0);
}

TEST_F(FileQueryTest, PermissionChanges) {
    std::string p = at("reg");
    write_file(p, "x");
    ::chmod(p.c_str(), 0600);
    file reg(p.c_str());
    EXPECT_EQ(reg.set_file_attributes(0644), 1);
    zulong mode = 0;
    EXPECT_EQ(reg.get_file_attributes(mode), 1);
    EXPECT_EQ(mode, 0x81A4u);

    // a bit above the low twelve reaches chmod but cannot read back
    EXPECT_EQ(reg.set_file_attributes(0x1000 | 0640), 0);
    // 0x1000 is bit 12, just above 07777. The call answers 0 although the low bits 0640 did reach
    // the file, so a result of 0 does not mean that nothing changed.
    EXPECT_EQ(mode_of(p) & 07777, 0640u);

    ::chmod(p.c_str(), 0444);
    EXPECT_EQ(reg.set_write(), 1);
    // set_write grants the owner read, write and execute together: 0444 with 0700 added gives
    // 0744, not 0644.
    EXPECT_EQ(mode_of(p) & 07777, 0744u);

    EXPECT_EQ(reg.reset_attributes(), 1);
    // No permission bit is left; 0x8000 is only the regular file type.
    EXPECT_EQ(mode_of(p), 0x8000u);

    file missing = f("missing");
    EXPECT_EQ(missing.set_file_attributes(0644), 0);
    EXPECT_EQ(missing.error(), ENOENT);
    EXPECT_EQ(missing.set_write(), 0);
    EXPECT_EQ(missing.reset_attributes(), 0);
}

TEST_F(FileQueryTest, DirectoriesAndTrees) {
    write_file(at("plain"), "x");
    file plain = f("plain");
    EXPECT_EQ(plain.mk_dir(), 1);  // anything there counts
    EXPECT_TRUE(S_ISREG(mode_of(at("plain"))));

    file d = f("d");
    EXPECT_EQ(d.mk_dir(), 1);
    EXPECT_TRUE(S_ISDIR(mode_of(at("d"))));
    EXPECT_EQ((mode_of(at("d")) & 0777), 0755u);  // 0777 less the umask
    file deep = f("d/e/f");
    // mk_dir makes a single level: d exists but d/e does not, so the call fails with ENOENT.
    // Missing parents are the business of mk_tree.
    EXPECT_EQ(deep.mk_dir(), 0);
    EXPECT_EQ(deep.error(), ENOENT);

    // /a present: /a/b then /a/b/c
    file tree = f("d/b/c");
    EXPECT_EQ(tree.mk_tree(), 1);
    EXPECT_TRUE(S_ISDIR(mode_of(at("d/b"))));
    EXPECT_TRUE(S_ISDIR(mode_of(at("d/b/c"))));
    // Success does not clear the saved error, so callers must judge mk_tree by its result and not
    // by error().
    EXPECT_EQ(tree.error(), ENOENT);  // left from the first attempt
    EXPECT_EQ(f("x/y/z/w").mk_tree(), 1);
    EXPECT_TRUE(S_ISDIR(mode_of(at("x/y/z/w"))));
    EXPECT_EQ(f("d/b/c").mk_tree(), 1);  // already there

    EXPECT_EQ(file().mk_tree(), 0);
    // a regular file on the way: exists() answers 1 there, but no
    // directory is made or reported
    EXPECT_EQ(f("plain/sub/deeper").mk_tree(), 0);
    EXPECT_EQ(f("plain/sub").exists(), 1);

    // a single relative component that cannot be made: the working
    // directory is gone
    std::string gone = at("gone");
    ::mkdir(gone.c_str(), 0755);
    // Runs in a child because chdir acts on the whole process, and the tests that follow would be
    // left in a removed directory. Code 2 means the setup failed, 1 that mk_tree claimed success.
    EXPECT_EQ(0, run_in_child([&] {
        if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0) return 2;
        return file("x").mk_tree() == 0 ? 0 : 1;
    }));
}

// ---- lock test --------------------------------------------------------------

struct snapshot {
    mode_t mode;
    // Comparing modes alone would miss a chmod that was undone again; changing the mode back still
    // moves this time.
    struct timespec ctime;
};

snapshot take(const std::string &path) {
    struct stat st;
    // Stays all zero if stat fails, so the result has meaning only for a path that exists.
    snapshot s{};
    if (::stat(path.c_str(), &st) == 0) {
        s.mode = st.st_mode;
        s.ctime = st.st_ctim;
    }
    return s;
}

// The mode word, and the status change time that any chmod would move, are
// exactly as before.
bool unchanged(const snapshot &a, const snapshot &b) {
    return a.mode == b.mode && a.ctime.tv_sec == b.ctime.tv_sec &&
           a.ctime.tv_nsec == b.ctime.tv_nsec;
}

TEST_F(FileQueryTest, IsLockedAsRootLeavesTheModeAlone) {
    if (!is_root()) GTEST_SKIP() << "the super-user's view";
    // Root may open a file whatever its permission bits say, so even mode 0 must count as not
    // locked.
    struct {
        const char *name;
        mode_t mode;
    } cases[] = {{"rw", 0644}, {"ro", 0444}, {"none", 0}, {"x", 0111}};
    for (const auto &c : cases) {
        std::string p = at(c.name);
        write_file(p, "data");
        ::chmod(p.c_str(), c.mode);
        snapshot before = take(p);
        EXPECT_EQ(file(p.c_str()).is_locked(0), 0) << c.name;
        EXPECT_TRUE(unchanged(before, take(p))) << c.name;
        EXPECT_EQ(read_file(p), "data");
    }
    EXPECT_EQ(f("missing").is_locked(0), 0);
}

TEST_F(FileQueryTest, IsLockedAsOrdinaryUserLeavesTheModeAlone) {
    if (!is_root()) GTEST_SKIP() << "needs the super-user to drop to another user";
    std::string home = nobody_dir("home");
    ASSERT_FALSE(home.empty());
    // root's read-only file, which nobody cannot make writable: locked
    std::string foreign = home + "/foreign";
    write_file(foreign, "root's");
    ::chmod(foreign.c_str(), 0444);
    snapshot foreign_before = take(foreign);

    // The code names the failing case: 10 plus its number for a wrong answer, 20 plus its number
    // for a changed mode. So 13 is a wrong answer for "none", the third case, and 23 a mode
    // changed there.
    int rc = as_ordinary_user([&]() -> int {
        struct {
            const char *name;
            mode_t mode;
            // These files belong to the user running the query, and missing permission bits on
            // one's own file do not count as a lock. The foreign file below is the contrast.
            int want;
        } cases[] = {{"rw", 0644, 0}, {"ro", 0444, 0}, {"none", 0, 0}, {"wo", 0200, 0}};
        int n = 0;
        for (const auto &c : cases) {
            ++n;
            std::string p = home + "/" + c.name;
            write_file(p, "mine");
            ::chmod(p.c_str(), c.mode);
            snapshot before = take(p);
            if (file(p.c_str()).is_locked(0) != c.want) return 10 + n;
            if (!unchanged(before, take(p))) return 20 + n;
        }
        snapshot before = take(foreign);
        if (file(foreign.c_str()).is_locked(0) != 1) return 30;
        if (!unchanged(before, take(foreign))) return 31;
        if (file((home + "/missing").c_str()).is_locked(0) != 0) return 32;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(unchanged(foreign_before, take(foreign)));
}

TEST_F(FileQueryTest, IsLockedSeesALockOfAnotherProcess) {
    std::string p = at("held");
    write_file(p, "data");
    // The holder must be another process, since record locks never conflict within one. It writes
    // a byte to this pipe once it has the lock.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Python takes the lock the way other programs do (lockf) and holds it
    // until it is killed.
    std::string script =
        "import fcntl, os, sys, time\n"
        "f = open(sys.argv[1], 'r+')\n"
        "fcntl.lockf(f, fcntl.LOCK_EX)\n"
        "os.write(int(sys.argv[2]), b'x')\n"
        "time.sleep(60)\n";
    pid_t pid = ::fork();
    // The write end stays open across exec and its number is passed as text. If python3 cannot
    // start, _exit leaves without running the test program's own exit handlers.
    if (pid == 0) {
        ::close(ready[0]);
        ::execlp("python3", "python3", "-c", script.c_str(), p.c_str(),
                 std::to_string(ready[1]).c_str(), (char *)nullptr);
        ::_exit(127);
    }
    ::close(ready[1]);
    char c;
    // Blocks until the lock is held. Should the child die first, the last write end closes and
    // read gives 0, so the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    snapshot before = take(p);
    EXPECT_EQ(file(p.c_str()).is_locked(0), 1);
    ::chmod(p.c_str(), 0444);
    before = take(p);
    EXPECT_EQ(file(p.c_str()).is_locked(0), 1);
    EXPECT_TRUE(unchanged(before, take(p)));
    ::kill(pid, SIGKILL);
    // Waiting for the child's end ensures the kernel has dropped its lock before the last query
    // expects 0.
    int status;
    ::waitpid(pid, &status, 0);
    ::chmod(p.c_str(), 0644);
    EXPECT_EQ(file(p.c_str()).is_locked(0), 0);
}

}  // namespace
