/*
 * Tests of a lock between processes that is kept in a lock file. A semaphore for a path puts that
 * file beside the path, one for a name puts it in a given directory, and a hash gives the file its
 * name. The tests set objects of one process, forked children and a Python program against each
 * other, and check results as well as the lock file's presence. wait2 and trylock give 0 when the
 * lock is held on return, signal gives 1 when it was released or not held. A holder child must be
 * released or killed before it is reaped, or the wait does not end.
 */
#include "fs/semaphore.h"

#include "fs/file_handle.h"  // before <fcntl.h>, see there

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "config/base_configuration.h"
#include "fs/zq_pathname.h"
#include "support/test_support.h"
#include "text/trace.h"
#include "support/test_support.h"
#include "text/ustring.h"

using namespace ulvex_test;

namespace {

off_t size_of(const std::string &p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string stem_of(const std::string &text) {
    ustring n(text.c_str());
    ustring stem = get_unique_file(n);
    return stem.mbcs_str();
}

// Where the semaphore for `path` keeps its lock file: beside it, named after
// the lower-cased path.
std::string lock_file_of(const std::string &path) {
    ustring n(path.c_str());
    n.to_lower(0, ustring::npos);
    ustring stem = get_unique_file(n);
    // Only the stem comes from the lower-cased path; the directory keeps its case. For
    // /t/Data/File the lock file lies in /t/Data and is named by the hash of /t/data/file.
    return path.substr(0, path.rfind('/')) + "/" + stem.mbcs_str() + ".sem";
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A process that holds a lock until told to let go (or is killed).
class holder {
public:
    // A child holding the semaphore for `path`.
    static holder semaphore_on(const std::string &path) {
        holder h;
        h.start([&path]() {
            semaphore s(zq_pathname(path.c_str()), 0);
            if (s.wait2(5) != 0) ::_exit(1);
            tell_and_wait();
            ::_exit(s.signal() == 1 ? 0 : 1);
        });
        return h;
    }

    // Python's fcntl.lockf: a POSIX record lock on the lock file itself.
    static holder python_lockf(const std::string &lock_file) {
        holder h;
        h.start([&lock_file]() {
            // The script keeps to the protocol of tell_and_wait: it writes L to descriptor 3, then
            // reads descriptor 4 until its end. If python3 is missing or the lock is refused, no L
            // arrives and holds() gives false.
            const char *script =
                "import fcntl, os, sys\n"
                "f = open(sys.argv[1], 'a')\n"
                "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                "os.write(3, b'L')\n"
                "while os.read(4, 1): pass\n";
            ::execlp("python3", "python3", "-c", script, lock_file.c_str(), (char *)nullptr);
            ::_exit(127);
        });
        return h;
    }

    holder(holder &&o) noexcept : pid(o.pid), to_child(o.to_child), locked(o.locked) {
        o.pid = -1;
        o.to_child = -1;
    }
    ~holder() {
        // The child waits for the pipe to close, so reaping before the release would block for
        // ever.
        release();
        reap();
    }

    bool holds() const { return locked; }
    // Closing the pipe is the child's signal to let go.
    void release() {
        if (to_child != -1) ::close(to_child);
        to_child = -1;
    }
    void kill_it() {
        if (pid > 0) ::kill(pid, SIGKILL);
        reap();
    }
    // Returns the raw status, which is 0 only for an exit with code 0. Clearing pid makes a second
    // call return -1 instead of waiting for a child already reaped.
    int reap() {
        int status = -1;
        if (pid > 0) ::waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }

private:
    holder() = default;

    // In the child: descriptor 3 reports the lock, descriptor 4 ends at release.
    static void tell_and_wait() {
        char c = 'L';
        if (::write(3, &c, 1) != 1) ::_exit(1);
        // The parent sends nothing through this pipe, so the loop ends when the write end is
        // closed, by release() or by the end of the parent itself.
        while (::read(4, &c, 1) > 0) {
        }
    }

    template <class Body>
    void start(Body body) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) return;
        std::fflush(nullptr);
        pid = ::fork();
        if (pid == 0) {
            // Both ends are first copied to numbers from 10 up, as dup2 onto 3 could overwrite the
            // other end if that were descriptor 3 itself.
            int report = ::fcntl(up[1], F_DUPFD, 10);
            int release_end = ::fcntl(down[0], F_DUPFD, 10);
            ::dup2(report, 3);
            ::dup2(release_end, 4);
            ::closefrom(5);
            // By now the originals are closed in the child, including its copy of the write end of
            // down. With that copy open, its own read of descriptor 4 would never end.
            body();
            ::_exit(1);
        }
        ::close(up[1]);
        ::close(down[0]);
        to_child = down[1];
        char c = 0;
        // Blocks until the child reports or ends. The parent has to have closed its copy of up[1]
        // above, or the child's death would not end the read.
        locked = ::read(up[0], &c, 1) == 1 && c == 'L';
        ::close(up[0]);
    }

    pid_t pid = -1;
    int to_child = -1;
    bool locked = false;
};

// Adds one to the number kept in `counter`; 0, or 3 or 4 for the step that
// failed.
int increment(const std::string &counter) {
    // Nothing here guards the read and the write, so two callers at once could lose an increment
    // unless a lock keeps them apart.
    FILE *f = std::fopen(counter.c_str(), "r+");
    if (f == nullptr) return 3;
    long n = -1;
    int got = std::fscanf(f, "%ld", &n);
    if (got == 1) {
        // The old text need not be truncated: a growing count never has fewer digits, as when 9
        // becomes 10.
        std::rewind(f);
        std::fprintf(f, "%ld\n", n + 1);
    }
    // Closing writes out the buffer, so the new number is in the file before the caller releases
    // the lock.
    std::fclose(f);
    return got == 1 ? 0 : 4;
}

// Runs body in `processes` children at the same time; each must end with 0.
template <class F>
void expect_concurrent_children_pass(int processes, F body) {
    std::vector<pid_t> pids;
    std::fflush(nullptr);
    for (int p = 0; p < processes; ++p) {
        pid_t pid = ::fork();
        if (pid == 0) ::_exit(body());
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = -1;
        ::waitpid(pid, &status, 0);
        // The status is printed raw: exit code 2 shows as 512. The initial -1 is no normal exit,
        // so a failed waitpid fails the test too.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

class SemaphoreTest : public temp_dir_test {
protected:
    const char *tag() const override { return "sem"; }
    void SetUp() override {
        temp_dir_test::SetUp();
        if (HasFatalFailure()) return;
        locked = dir + "/catalog.dat";
        lock = lock_file_of(locked);
    }
    zq_pathname path() const { return zq_pathname(locked.c_str()); }

    std::string locked;
    std::string lock;
};

TEST(SemaphoreNames, StemIsHashModuloHundredMillion) {
    struct {
        const char *name;
        const char *stem;
    } cases[] = {
        {"ab", "00000160"},
        {"/tmp/catalog", "00001057"},
        {"", "00000000"},
        {"/var/lib/zrpis/work/catalog.dat", "77566790"},
        {"semaphore-name-with-a-long-text", "66245760"},
    };
    // The stems agree with a hash that is shifted left by one before the next byte is xored in:
    // for ab, (97 << 1) ^ 98 = 194 ^ 98 = 160, padded to eight digits.
    for (const auto &c : cases) EXPECT_EQ(c.stem, stem_of(c.name)) << c.name;
}

TEST_F(SemaphoreTest, NameLockLivesInWorkingDirectoryAndSharesHash) {
    // The lock file of a name lies in the configured working directory. The
    // configuration is an ordinary user's own, under a HOME inside the temp
    // directory, so nothing outside it is touched.
    ASSERT_EQ(0, ::chown(dir.c_str(), ulvex_test::nobody, ulvex_test::nobody));
    int rc = ulvex_test::as_ordinary_user([&]() -> int {
        ::setenv("HOME", dir.c_str(), 1);
        std::string work = base_configuration().get_work_directory().to_string().mbcs_str();
        if (work.compare(0, dir.size(), dir) != 0) return 10;  // never outside the temp directory
        std::string lock = work + "/00000160.sem";
        {
            // Two unrelated names with one hash share one lock file and so exclude each other.
            semaphore ab(ustring("ab"), 0, base_configuration().get_work_directory());
            semaphore same_hash(ustring("@ "), 1, base_configuration().get_work_directory());  // (0x40 << 1) ^ 0x20 = 160 as well
            EXPECT_FALSE(present(lock)) << "constructing touches no lock file";
            EXPECT_EQ(0, ab.wait2(1));
            EXPECT_TRUE(present(lock));
            EXPECT_EQ(0, size_of(lock));
            EXPECT_EQ(1, same_hash.trylock());
            EXPECT_EQ(1, ab.signal());
            EXPECT_FALSE(present(lock));
            EXPECT_EQ(0, same_hash.trylock());
        }
        EXPECT_FALSE(present(lock)) << "destruction releases";
        return 0;
    });
    EXPECT_EQ(0, rc);
}

TEST_F(SemaphoreTest, PathLockLivesBesideTheFileAndCreatesItsDirectory) {
    std::string upper = dir + "/Data/sub/File";
    std::string lower = dir + "/data/sub/file";
    semaphore a(zq_pathname(upper.c_str()), 0);
    semaphore b(zq_pathname(lower.c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/Data/sub"));
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/data/sub"));

    // One name and one stem for both; two lock files on a case-sensitive
    // file system, so they do not exclude each other.
    ustring name(lower.c_str());
    name.to_lower(0, ustring::npos);
    std::string stem = stem_of(name.mbcs_str());
    EXPECT_EQ(0, a.wait2(1));
    EXPECT_TRUE(present(dir + "/Data/sub/" + stem + ".sem"));
    EXPECT_EQ(0, b.wait2(1));
    EXPECT_TRUE(present(dir + "/data/sub/" + stem + ".sem"));
}

TEST_F(SemaphoreTest, WaitOnHeldObjectAndReleaseCycles) {
    semaphore s(path(), 0);
    EXPECT_EQ(1, s.signal()) << "nothing held counts as released";
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(0, s.wait2(1));
        // Waits are not counted: the one signal below undoes both.
        EXPECT_EQ(0, s.wait2(1)) << "already held";
        EXPECT_TRUE(present(lock));
        EXPECT_EQ(1, s.signal());
        EXPECT_FALSE(present(lock));
    }
    // The test of a free lock leaves an empty lock file behind.
    EXPECT_EQ(0, s._IsLocked());
    EXPECT_TRUE(present(lock));
    EXPECT_EQ(0, size_of(lock));
}

TEST_F(SemaphoreTest, WaitZeroNeverLocks) {
    semaphore s(path(), 0), other(path(), 0);
    auto t0 = std::chrono::steady_clock::now();
    // wait2(0) gives 1 for a free lock as for a held one, so its result does not tell them apart.
    EXPECT_EQ(1, s.wait2(0)) << "free lock";
    EXPECT_EQ(0, other._IsLocked()) << "wait2(0) took nothing";
    EXPECT_EQ(0, other.wait2(1));
    EXPECT_EQ(1, s.wait2(0)) << "held lock";
    EXPECT_EQ(1, s.wait2(-5)) << "a negative time-out waits no time";
    EXPECT_LT(seconds_since(t0), 0.9) << "none of these sleeps";
}

TEST_F(SemaphoreTest, TwoObjectsOfOneProcessExclude) {
    // Classic record locks belong to the process and would let the second object in, so the lock
    // has to belong to the object.
    semaphore a(path(), 0), b(path(), 0);
    ASSERT_EQ(0, a.wait2(1));
    EXPECT_EQ(1, b._IsLocked());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(1, b.trylock());
    EXPECT_GE(seconds_since(t0), 0.9) << "a held lock costs one poll";
    EXPECT_EQ(1, a.signal());
    EXPECT_EQ(0, b.trylock());
    EXPECT_EQ(1, a.trylock());
}

TEST_F(SemaphoreTest, HolderTestingItsOwnLockKeepsIt) {
    semaphore s(path(), 0);
    ASSERT_EQ(0, s.wait2(1));
    // Each test opens and closes a descriptor of the lock file.
    EXPECT_EQ(1, s._IsLocked());
    semaphore again(path(), 0);
    EXPECT_EQ(1, again._IsLocked());
    // Closing any descriptor of a file drops the classic record locks its process has on it. Such
    // a loss would show to another process, hence the child.
    EXPECT_EQ(1, run_in_child([this]() {
                  semaphore t(path(), 0);
                  return t.trylock();
              })) << "another process still finds it held";
}

TEST_F(SemaphoreTest, LockHeldByAnotherProcess) {
    holder h = holder::semaphore_on(locked);
    ASSERT_TRUE(h.holds());
    semaphore s(path(), 0);
    EXPECT_EQ(1, s._IsLocked());
    EXPECT_EQ(1, s.trylock());
    h.release();
    // Reaping waits for the child's end, so its signal has finished before the lock file is looked
    // for; status 0 means that signal gave 1.
    EXPECT_EQ(0, h.reap());
    EXPECT_FALSE(present(lock)) << "the holder's release removed the lock file";
    EXPECT_EQ(0, s.trylock());
}

TEST_F(SemaphoreTest, LockTakenWithPythonLockf) {
    ASSERT_EQ(0, run_in_child([this]() {
                  semaphore s(path(), 0);  // creates nothing but the directory
                  return s._IsLocked();   // leaves the lock file
              }));
    holder h = holder::python_lockf(lock);
    if (!h.holds()) GTEST_SKIP() << "python3 could not lock";
    semaphore s(path(), 0);
    EXPECT_EQ(1, s._IsLocked());
    EXPECT_EQ(1, s.trylock());
    h.release();
    h.reap();
    EXPECT_EQ(0, s.trylock());
}

TEST_F(SemaphoreTest, KilledHolderLetsTheWaiterIn) {
    holder h = holder::semaphore_on(locked);
    ASSERT_TRUE(h.holds());
    h.kill_it();
    EXPECT_TRUE(present(lock)) << "a dead holder leaves its lock file";
    semaphore s(path(), 0);
    EXPECT_EQ(0, s.wait2(3));
}

TEST_F(SemaphoreTest, ReleaseAfterLockFileWasDeleted) {
    semaphore s(path(), 0);
    ASSERT_EQ(0, s.wait2(1));
    ASSERT_EQ(0, ::unlink(lock.c_str()));
    // The lock is on the opened file, not on its name. With the name gone the release reports 0,
    // though the object holds nothing afterwards.
    EXPECT_EQ(0, s.signal());
    EXPECT_EQ(1, s.signal()) << "the descriptor was closed all the same";
    EXPECT_EQ(0, s.wait2(1)) << "taken anew";
    EXPECT_TRUE(present(lock));
}

TEST_F(SemaphoreTest, StaleHolderDoesNotRemoveTheNewHoldersFile) {
    semaphore old_holder(path(), 0), newcomer(path(), 0), third(path(), 0);
    ASSERT_EQ(0, old_holder.wait2(1));
    ASSERT_EQ(0, ::unlink(lock.c_str()));
    ASSERT_EQ(0, newcomer.wait2(1)) << "a new lock file under the same name";
    // The old holder's lock is on a file that has lost its name. Removing by name alone would take
    // away the newcomer's file, and third could then lock a fresh one while the newcomer still
    // holds its own.
    EXPECT_EQ(0, old_holder.signal());
    EXPECT_TRUE(present(lock)) << "the newcomer's lock file stays";
    EXPECT_EQ(1, third.trylock());
    EXPECT_EQ(1, newcomer.signal());
    EXPECT_EQ(0, third.trylock());
}

TEST_F(SemaphoreTest, LockFileThatCannotBeOpenedCountsAsHeld) {
    struct {
        const char *what;
        void (*plant)(const std::string &lock, const std::string &dir);
        const char *must_not_exist;
    } cases[] = {
        {"a directory", [](const std::string &l, const std::string &) { ::mkdir(l.c_str(), 0700); },
         nullptr},
        {"a link planted under its name",
         [](const std::string &l, const std::string &d) {
             // An open that creates files and follows links would make elsewhere through this
             // dangling link.
             if (::symlink((d + "/elsewhere").c_str(), l.c_str()) != 0) std::abort();
         },
         "/elsewhere"},
    };
    for (const auto &c : cases) {
        std::error_code ec;
        std::filesystem::remove_all(lock, ec);
        c.plant(lock, dir);
        semaphore s(path(), 0);
        // Counting a failed open as held keeps the caller out, where counting it as free would let
        // it in without a lock.
        EXPECT_EQ(1, s._IsLocked()) << c.what;
        EXPECT_EQ(1, s.trylock()) << c.what;
        if (c.must_not_exist) {
            EXPECT_FALSE(present(dir + c.must_not_exist)) << c.what;
        }
        std::filesystem::remove_all(lock, ec);
    }
}

TEST_F(SemaphoreTest, ConcurrentIncrementsLoseNothing) {
    const int processes = 4;
    const int increments = 200;
    const std::string counter = dir + "/counter";
    write_file(counter, "0");

    expect_concurrent_children_pass(processes, [&] {
        semaphore s(zq_pathname(counter.c_str()), 0);
        for (int i = 0; i < increments; ++i) {
            // -1 waits until the lock is got, unlike the -5 tried above. The different return
            // values tell which step failed.
            if (s.wait2(-1) != 0) return 2;
            if (int failed = increment(counter)) return failed;
            if (s.signal() != 1) return 5;
        }
        return 0;
    });
    EXPECT_EQ(std::to_string(processes * increments) + "\n", read_file(counter));
    EXPECT_FALSE(present(lock_file_of(counter)));
}

// The same through the single attempts, retried without sleeping: the
// releases' unlinking then races the takers' opens all the time.
TEST_F(SemaphoreTest, SpinningAttemptsLoseNothing) {
    const int processes = 4;
    const int increments = 2000;
    const std::string counter = dir + "/counter";
    write_file(counter, "0");
    const std::string lock_path = lock_file_of(counter);

    expect_concurrent_children_pass(processes, [&] {
        file lf(zq_pathname(lock_path.c_str()));
        int fd = -1;
        for (int i = 0; i < increments; ++i) {
            int e;
            // A taker may open the lock file just before the holder unlinks it and so lock a file
            // without a name, while another locks a new one. If Lock let that pass, two children
            // could increment at once and the total would miss 4 * 2000 = 8000.
            while ((e = Lock(lf, fd)) != 0) {
                if (e != EAGAIN && e != EACCES) return 2;
            }
            if (int failed = increment(counter)) return failed;
            if (UnLock(lf, fd) != 0 || fd != -1) return 5;
        }
        return 0;
    });
    EXPECT_EQ(std::to_string(processes * increments) + "\n", read_file(counter));
}

TEST_F(SemaphoreTest, TraceLines) {
    // Tracing is set up once per process: the scenario runs in a child.
    const std::string trace_dir = dir + "/trace";
    ASSERT_EQ(0, ::mkdir(trace_dir.c_str(), 0700));
    int rc = run_in_child([&]() {
        trace::initialize("semtrace", trace_dir.c_str(), 4, 1000000, 0);
        int ok;
        {
            // The inner scope ends the semaphore before tracing stops, so that the destructor's
            // line gets into the file. Deleting the lock file makes signal fail with ENOENT, the
            // errno 2 expected below.
            semaphore s(path(), 0);
            ok = s.wait2(1) == 0;
            ::unlink(lock.c_str());
            ok = ok && s.signal() == 0;
        }
        trace::terminate();
        return ok ? 0 : 1;
    });
    ASSERT_EQ(0, rc);
    std::string text = read_file(trace_dir + "/semtrace1.trc");
    ustring lowered(locked.c_str());
    lowered.to_lower(0, ustring::npos);
    const std::string want[] = {
        " [I] semaphore::semaphore Creating semaphore '" + std::string(lowered.mbcs_str()) + "'\n",
        " [I] semaphore::semaphore Lock file is '" + lock + "'\n",
        " [I] semaphore::wait2 File '" + lock + "' to be Locked. _timeout is 1\n",
        " [E] semaphore::signal File '" + lock + "' cannot be un-Locked. errno is 2\n",
        " [I] semaphore::~semaphore Destroing semaphore '",
    };
    for (const auto &w : want) EXPECT_NE(std::string::npos, text.find(w)) << w << "\nin:\n" << text;
}

}  // namespace
