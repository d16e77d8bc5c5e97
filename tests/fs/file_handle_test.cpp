/*
 * Drives file_handle over real files, pipes and /dev/full, checking after each step the return
 * value, the saved error code with its errno, and the descriptor. Transfers and moves return 1 or
 * 0, and the first failure stays in the handle, so a test that wants to go on after a provoked
 * error takes a fresh handle. Raw calls such as lseek, fcntl and stat confirm the effects
 * independently of the handle. The signal tests fork a child that holds the other end of a pipe,
 * and the trace test runs its handles in a child and reads the trace text afterwards.
 */
#include "fs/file_handle.h"

#include "fs/file_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fs/zq_pathname.h"
#include "text/trace.h"
#include "text/ustring.h"

using namespace file_test;

namespace {

// The test against -1 is needed because -1 has every bit set: without it a closed descriptor would
// seem to carry FD_CLOEXEC.
bool cloexec(int fd) {
    int f = ::fcntl(fd, F_GETFD);
    return f != -1 && (f & FD_CLOEXEC) != 0;
}

// F_GETFD changes neither offset nor flags, so it can probe a number freely. It cannot tell a
// reused number from the old one, so ask right after the close, before anything else is opened.
bool fd_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

zq_pathname path_of(const std::string &s) { return zq_pathname(s.c_str()); }

class FileHandleTest : public TempDirTest {
protected:
    const char *tag() const override { return "fh"; }
};

// The return value tells success only; the length comes from get_bytes_read. Asking for 10 bytes
// of a 4-byte file gives 1 with a count of 4, and the next read at the end gives 1 with a count of
// 0, so end of file is not an error.
TEST_F(FileHandleTest, ReadCountsBytesAndRejectsNullBuffer) {
    std::string p = at("four");
    write_file(p, "abcd");
    file_handle h(path_of(p), O_RDONLY);
    ASSERT_EQ(h.get_error(), 0);

    char buf[16];
    EXPECT_EQ(h.read(buf, 10), 1);
    EXPECT_EQ(h.get_bytes_read(), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(h.read(buf, 10), 1);
    EXPECT_EQ(h.get_bytes_read(), 0);

    ASSERT_EQ(h.start(), 1);
    EXPECT_EQ(h.read(buf, 3), 1);
    EXPECT_EQ(h.get_bytes_read(), 3);
    // A zero-length read succeeds and still resets the count, here from 3 to 0.
    EXPECT_EQ(h.read(buf, 0), 1);
    EXPECT_EQ(h.get_bytes_read(), 0);

    // Brings the count to 1, so that the 0 after the null-buffer call shows that the refused call
    // cleared it. No errno is saved for that refusal; a null pointer passed on to the system's
    // read would have given EFAULT.
    EXPECT_EQ(h.read(buf, 1), 1);
    EXPECT_EQ(h.get_bytes_read(), 1);
    EXPECT_EQ(h.read(nullptr, 4), 0);
    EXPECT_EQ(h.get_error(), file_handle::err_null_buffer);
    EXPECT_EQ(h.get_bytes_read(), 0);
    EXPECT_EQ(h.get_errno(), 0);
}

// Each case leaves an open handle failed; then every gated operation must
// refuse without effect while close, tell and eof still work.
struct failure_case {
    const char *name;
    int flags;
    // Must return 0 and leave the descriptor open at offset 3, because the loop later expects tell
    // to give 3.
    std::function<int(file_handle &)> provoke;
    int code;
    // The chsize case uses -1 because ftruncate on a descriptor not open for writing may report
    // either EBADF or EINVAL.
    int err;  // 0: none saved; -1: any errno
};

TEST_F(FileHandleTest, ErrorIsStickyAndGatesEveryTransfer) {
    // The two seek cases start from offset 3: moving by (zulong)-100 would land at -97, and
    // 0xFFFFFFFF is taken as the absolute offset -1. The system refuses both with EINVAL and
    // leaves the offset where it was.
    const failure_case cases[] = {
        {"null read buffer", O_RDWR, [](file_handle &h) { return h.read(nullptr, 4); },
         file_handle::err_null_buffer, 0},
        {"null write buffer", O_RDWR, [](file_handle &h) { return h.write(nullptr, 4); },
         file_handle::err_null_buffer, 0},
        {"seek before the start", O_RDWR,
         [](file_handle &h) { return h.move_from_current((zulong)-100); },
         file_handle::err_positioning, EINVAL},
        {"negative absolute offset", O_RDWR,
         [](file_handle &h) { return h.move_from_start(0xFFFFFFFFu); },
         file_handle::err_positioning, EINVAL},
        {"read on a write-only file", O_WRONLY,
         [](file_handle &h) {
             char b[4];
             return h.read(b, 4);
         },
         file_handle::err_reading, EBADF},
        {"write on a read-only file", O_RDONLY, [](file_handle &h) { return h.write("xy", 2); },
         file_handle::err_writing, EBADF},
        {"truncate a read-only file", O_RDONLY, [](file_handle &h) { return h.chsize(2); },
         file_handle::err_writing, -1},
    };

    // Each round rewrites the ten-byte victim and removes the other file, so no case depends on
    // what an earlier one left behind.
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = at("victim");
        std::string other = at("other");
        write_file(p, "0123456789");
        ::unlink(other.c_str());

        file_handle h(path_of(p), c.flags);
        ASSERT_EQ(h.get_error(), 0);
        // Offset 3 is neither the start nor the end (10), so a start, end or move that slipped
        // through the gate would show as a changed offset.
        ASSERT_EQ(h.move_from_start(3), 1);

        EXPECT_EQ(c.provoke(h), 0);
        ASSERT_EQ(h.get_error(), c.code);
        if (c.err == -1)
            EXPECT_NE(h.get_errno(), 0);
        else
            EXPECT_EQ(h.get_errno(), c.err);
        // Kept now and compared at the end of the round: the refused calls in between must not
        // replace the first failure.
        const short code = h.get_error();
        const short err = h.get_errno();
        const int fd = h.get_handle();
        ASSERT_NE(fd, -1);
        // A move by 0 from the current place reads the offset without changing it, and asks the
        // system rather than the failed handle.
        const off_t pos = ::lseek(fd, 0, SEEK_CUR);

        char buf[8];
        std::memset(buf, '#', sizeof buf);
        // A refusal because of an earlier error leaves the count alone, unlike the null-buffer
        // call itself, which sets it to 0.
        const int before_read = h.get_bytes_read();
        EXPECT_EQ(h.read(buf, 4), 0);
        EXPECT_EQ(std::string(buf, 4), "####");
        EXPECT_EQ(h.get_bytes_read(), before_read);
        EXPECT_EQ(h.write("ABCD", 4), 0);
        EXPECT_EQ(h.start(), 0);
        EXPECT_EQ(h.end(), 0);
        EXPECT_EQ(h.move_from_start(1), 0);
        EXPECT_EQ(h.move_from_end(0), 0);
        EXPECT_EQ(h.move_from_current(2), 0);
        EXPECT_EQ(h.chsize(1), 0);
        EXPECT_EQ(h.flush(), 0);
        // A handle that has already failed gives 0 here; -1 is the answer when the size lookup
        // itself fails.
        EXPECT_EQ(h.filelength(), 0);
        // All five ways of opening must refuse with 0. On an open handle without an error the same
        // calls return 1, so the error is checked before the open state.
        EXPECT_EQ(h.open(path_of(other), O_RDWR | O_CREAT), 0);
        EXPECT_EQ(h.open(ustring(other.c_str()), O_RDWR | O_CREAT), 0);
        EXPECT_EQ(h.open(path_of(other)), 0);
        EXPECT_EQ(h.open(ustring(other.c_str())), 0);
        EXPECT_EQ(h.default_open(path_of(other)), 0);

        EXPECT_EQ(h.get_handle(), fd);
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), pos);
        EXPECT_EQ(read_file(p), "0123456789");
        EXPECT_FALSE(exists(other));

        // The ungated three still act.
        EXPECT_EQ(h.tell(), 3);
        EXPECT_EQ(h.eof(), 1);  // filelength gives 0 on a failed handle
        EXPECT_EQ(h.close(), 1);
        EXPECT_EQ(h.get_handle(), -1);
        EXPECT_FALSE(fd_open(fd));
        // Closing a handle that holds no descriptor counts as success, even with an error set.
        EXPECT_EQ(h.close(), 1);

        // Closed and failed: opening still refuses and creates nothing.
        EXPECT_EQ(h.open(path_of(other), O_RDWR | O_CREAT), 0);
        EXPECT_EQ(h.default_open(path_of(other)), 0);
        EXPECT_EQ(h.get_handle(), -1);
        EXPECT_FALSE(exists(other));
        EXPECT_EQ(h.get_error(), code);
        EXPECT_EQ(h.get_errno(), err);
    }
}

// Closing a stale number fails with EBADF, and the handle then keeps the number instead of going
// to -1 as it does after a successful close.
TEST_F(FileHandleTest, FailingCloseKeepsTheDescriptorNumber) {
    int fd = ::open(at("x").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_NE(fd, -1);
    ::close(fd);  // the number is now stale
    file_handle h(fd, O_RDWR);
    EXPECT_EQ(h.close(), 0);
    EXPECT_EQ(h.get_error(), file_handle::err_closing);
    EXPECT_EQ(h.get_errno(), EBADF);
    EXPECT_EQ(h.get_handle(), fd);
}

// Opening a handle that is already open returns 1 but does nothing: the second file is not created
// despite O_CREAT, and descriptor and name stay those of the first. A caller must close before
// switching files and cannot take the 1 as proof that the named file was opened.
TEST_F(FileHandleTest, OpenOnOpenHandleKeepsFirstFile) {
    std::string a = at("a"), b = at("b");
    write_file(a, "first");
    file_handle h;
    ASSERT_EQ(h.open(path_of(a), O_RDWR), 1);
    int fd = h.get_handle();
    EXPECT_TRUE(cloexec(fd));
    EXPECT_EQ(h.open(path_of(b), O_RDWR | O_CREAT), 1);
    EXPECT_EQ(h.open(ustring(b.c_str()), O_RDWR | O_CREAT), 1);
    EXPECT_EQ(h.open(path_of(b)), 1);
    EXPECT_EQ(h.default_open(path_of(b)), 1);
    EXPECT_EQ(h.get_handle(), fd);
    EXPECT_EQ(h.get_file_name().compare(path_of(a)), 0);
    EXPECT_FALSE(exists(b));

    EXPECT_EQ(h.close(), 1);
    EXPECT_EQ(h.close(), 1);
    EXPECT_EQ(h.get_error(), 0);
}

TEST_F(FileHandleTest, OpenFormsAndCreationMode) {
    std::string missing_dir = at("no/such/file");
    {
        // The parent directory is missing, so even the creating form fails with ENOENT. The name
        // is recorded all the same, which lets a caller report which file failed.
        file_handle h(path_of(missing_dir));
        EXPECT_EQ(h.get_error(), file_handle::err_opening);
        EXPECT_EQ(h.get_errno(), ENOENT);
        EXPECT_EQ(h.get_handle(), -1);
        EXPECT_EQ(h.get_bytes_read(), 0);
        EXPECT_EQ(h.get_file_name().compare(path_of(missing_dir)), 0);
    }
    {
        std::string p = at("created");
        file_handle h(path_of(p));
        EXPECT_EQ(h.get_error(), 0);
        ASSERT_NE(h.get_handle(), -1);
        EXPECT_TRUE(cloexec(h.get_handle()));
        struct stat st;
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
        // 0600 has no group or other bits, so a usual umask such as 022 or 077 does not change the
        // result.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    {
        // default_open neither truncates nor appends.
        std::string p = at("kept");
        write_file(p, "data");
        file_handle h(path_of(p));
        EXPECT_EQ(h.filelength(), 4);
        EXPECT_EQ(h.tell(), 0);
    }
    {
        // Flags are taken as given: no creation without O_CREAT.
        std::string p = at("absent");
        file_handle h(path_of(p), O_RDONLY);
        EXPECT_EQ(h.get_error(), file_handle::err_opening);
        EXPECT_EQ(h.get_errno(), ENOENT);
        EXPECT_FALSE(exists(p));
        // The same absent path succeeds once O_CREAT is among the flags.
        file_handle g(path_of(p), O_RDWR | O_CREAT);
        EXPECT_EQ(g.get_error(), 0);
        EXPECT_TRUE(exists(p));
    }
    {
        std::string p = at("by-ustring");
        file_handle h;
        EXPECT_EQ(h.open(ustring(p.c_str())), 1);
        EXPECT_TRUE(exists(p));
        EXPECT_EQ(h.get_file_name().compare(path_of(p)), 0);
        file_handle g;
        EXPECT_EQ(g.open(ustring(at("no/x").c_str()), O_RDONLY), 0);
        EXPECT_EQ(g.get_error(), file_handle::err_opening);
        // The name of a failed open is kept here as well, as in the constructor.
        EXPECT_EQ(g.get_file_name().compare(path_of(at("no/x"))), 0);
    }
}

// close keeps the name, and filelength then finds the size through it.
TEST_F(FileHandleTest, FilelengthOfClosedHandleUsesTheName) {
    std::string p = at("sized");
    write_file(p, "12345678");
    file_handle h(path_of(p), O_RDONLY);
    ASSERT_EQ(h.close(), 1);
    EXPECT_EQ(h.filelength(), 8);

    // With neither descriptor nor name the lookup fails with ENOENT and gives -1, which also marks
    // the handle as failed, so the second call is refused and gives 0. A 0 can therefore mean an
    // empty file or an earlier error; get_error tells them apart.
    file_handle nameless;
    EXPECT_EQ(nameless.filelength(), -1);
    EXPECT_EQ(nameless.get_error(), file_handle::err_reading);
    EXPECT_EQ(nameless.get_errno(), ENOENT);
    EXPECT_EQ(nameless.filelength(), 0);
}

TEST_F(FileHandleTest, EofComparesPositionWithSize) {
    std::string p = at("e");
    write_file(p, "abc");
    file_handle h(path_of(p), O_RDONLY);
    EXPECT_EQ(h.eof(), 0);
    ASSERT_EQ(h.end(), 1);
    EXPECT_EQ(h.eof(), 1);
    // The top bit makes this a move back by one: 3 - 1 = 2, just before the last byte.
    ASSERT_EQ(h.move_from_end((zulong)-1), 1);
    EXPECT_EQ(h.tell(), 2);
    EXPECT_EQ(h.eof(), 0);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        file_handle pipe_end(fds[0], O_RDONLY);
        // A pipe has no offset, so tell fails with ESPIPE and marks the handle as failed. eof then
        // answers 1 whatever the pipe holds, so it is no test for the end of a pipe.
        EXPECT_EQ(pipe_end.tell(), -1);
        EXPECT_EQ(pipe_end.get_error(), file_handle::err_positioning);
        EXPECT_EQ(pipe_end.get_errno(), ESPIPE);
        EXPECT_EQ(pipe_end.eof(), 1);
    }
    // A handle owns a descriptor given to its constructor: the destructor closed it at the end of
    // the block although the handle had failed.
    EXPECT_FALSE(fd_open(fds[0]));
    ::close(fds[1]);
}

TEST_F(FileHandleTest, PositioningAndSize) {
    std::string p = at("pos");
    write_file(p, "0123456789");
    file_handle h(path_of(p), O_RDWR);
    char buf[4];

    ASSERT_EQ(h.move_from_start(8), 1);
    // 8 - 4 = 4, so the next byte read is '4'.
    ASSERT_EQ(h.move_from_current((zulong)-4), 1);  // top bit set moves back
    ASSERT_EQ(h.read(buf, 1), 1);
    EXPECT_EQ(buf[0], '4');
    ASSERT_EQ(h.move_from_end(2), 1);  // past the end, not negated
    EXPECT_EQ(h.tell(), 12);
    ASSERT_EQ(h.write("Z", 1), 1);
    // The write at offset 12 leaves a gap at 10 and 11 that reads as zero bytes, 13 bytes in all.
    // The length is passed because a string built from the literal alone would stop at the first
    // zero byte.
    EXPECT_EQ(read_file(p), std::string("0123456789\0\0Z", 13));
    ASSERT_EQ(h.start(), 1);
    EXPECT_EQ(h.tell(), 0);

    ASSERT_EQ(h.chsize(3), 1);
    EXPECT_EQ(h.filelength(), 3);
    // Growing again fills with zero bytes; the digits cut off by chsize(3) do not come back.
    ASSERT_EQ(h.chsize(6), 1);
    EXPECT_EQ(read_file(p), std::string("012\0\0\0", 6));
    EXPECT_EQ(h.flush(), 1);
    EXPECT_EQ(h.get_error(), 0);
}

// /dev/full can be opened for writing, but writing data to it fails with ENOSPC, so the failure
// comes from the write and not from the open.
TEST_F(FileHandleTest, WriteFailureSavesErrno) {
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    file_handle h(zq_pathname("/dev/full"), O_WRONLY);
    ASSERT_EQ(h.get_error(), 0);
    EXPECT_EQ(h.write("abc", 3), 0);
    EXPECT_EQ(h.get_error(), file_handle::err_writing);
    EXPECT_EQ(h.get_errno(), ENOSPC);
}

// A copied handle has its own descriptor number for the same open file, so both move one offset.
// The copy constructor takes over the byte count but leaves the name empty, whereas assignment
// copies the name too.
TEST_F(FileHandleTest, CopiesShareTheFileOffset) {
    std::string p = at("shared");
    write_file(p, "0123456789");
    file_handle h(path_of(p), O_RDONLY);
    char buf[4];
    ASSERT_EQ(h.read(buf, 3), 1);

    file_handle copy(h);
    EXPECT_EQ(copy.get_error(), 0);
    EXPECT_NE(copy.get_handle(), h.get_handle());
    EXPECT_TRUE(cloexec(copy.get_handle()));
    EXPECT_TRUE(copy.get_file_name().empty());
    EXPECT_EQ(copy.get_bytes_read(), 3);

    // h has read 0 to 2, so the copy gets 345 and h goes on with 678.
    ASSERT_EQ(copy.read(buf, 3), 1);
    EXPECT_EQ(std::string(buf, 3), "345");
    ASSERT_EQ(h.read(buf, 3), 1);
    EXPECT_EQ(std::string(buf, 3), "678");
    ASSERT_EQ(h.start(), 1);
    EXPECT_EQ(copy.tell(), 0);

    // Closing one leaves the other working.
    ASSERT_EQ(copy.close(), 1);
    ASSERT_EQ(h.read(buf, 2), 1);
    EXPECT_EQ(std::string(buf, 2), "01");

    file_handle assigned;
    assigned = h;
    EXPECT_EQ(assigned.get_error(), 0);
    EXPECT_EQ(assigned.get_file_name().compare(path_of(p)), 0);
    // h has rewound and read 01, so the assigned handle goes on with 23 and h then stands at 4.
    ASSERT_EQ(assigned.read(buf, 2), 1);
    EXPECT_EQ(std::string(buf, 2), "23");
    EXPECT_EQ(h.tell(), 4);

    // Assigning to itself keeps the descriptor.
    int fd = assigned.get_handle();
    // An assignment that closed the target first and duplicated the source afterwards would lose
    // the file here, since both are the same object.
    file_handle &same = assigned;
    assigned = same;
    EXPECT_EQ(assigned.get_handle(), fd);
    EXPECT_EQ(assigned.get_error(), 0);
}

TEST_F(FileHandleTest, CopyAndAssignmentOfFailedOrClosedHandles) {
    std::string p = at("c");
    write_file(p, "abc");
    file_handle sound(path_of(p), O_RDONLY);

    file_handle failed(path_of(p), O_RDONLY);
    ASSERT_EQ(failed.read(nullptr, 1), 0);
    int failed_fd = failed.get_handle();
    // Assignment closes the target's descriptor but does not clear its error, so the target ends
    // with no file and its old code. Assigning a sound handle is no way to revive a failed one.
    failed = sound;
    EXPECT_FALSE(fd_open(failed_fd));
    EXPECT_EQ(failed.get_handle(), -1);
    EXPECT_EQ(failed.get_error(), file_handle::err_null_buffer);

    // A copy carries the source's error state.
    file_handle copy_of_failed(failed);
    // The source holds -1, so duplicating it fails with EBADF, and that failure is what the copy
    // reports.
    EXPECT_EQ(copy_of_failed.get_error(), file_handle::err_opening);  // nothing to dup
    EXPECT_EQ(copy_of_failed.get_errno(), EBADF);

    // This failed handle still has its descriptor, so the copy gets one of its own and takes over
    // the null-buffer code.
    file_handle failed2(path_of(p), O_RDONLY);
    ASSERT_EQ(failed2.read(nullptr, 1), 0);
    file_handle copy2(failed2);
    EXPECT_NE(copy2.get_handle(), -1);
    EXPECT_EQ(copy2.get_error(), file_handle::err_null_buffer);

    file_handle closed;
    file_handle target(path_of(p), O_RDONLY);
    // A closed source has nothing to duplicate either: the target gives up its own file and ends
    // failed.
    target = closed;
    EXPECT_EQ(target.get_error(), file_handle::err_opening);
    EXPECT_EQ(target.get_errno(), EBADF);
    EXPECT_EQ(target.get_handle(), -1);
}

// Interrupted system calls are retried. The alarm's handler is installed
// without SA_RESTART so that the blocked call really returns EINTR.
volatile sig_atomic_t alarms_seen = 0;
void count_alarm(int) { alarms_seen = alarms_seen + 1; }

// Must exist before the timer is armed and outlive it, because the default action of SIGALRM ends
// the process.
class alarm_without_restart {
public:
    alarm_without_restart() {
        alarms_seen = 0;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = count_alarm;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        ::sigaction(SIGALRM, &sa, &old);
    }
    // Fires once, since memset leaves the repeat interval at zero. 50 gives 0 s and 50000 us, and
    // 1500 gives 1 s and 500000 us, which keeps the microseconds below one million as setitimer
    // demands. 0 switches the timer off.
    void arm_ms(int ms) {
        struct itimerval t;
        std::memset(&t, 0, sizeof t);
        t.it_value.tv_sec = ms / 1000;
        t.it_value.tv_usec = (ms % 1000) * 1000;
        ::setitimer(ITIMER_REAL, &t, nullptr);
    }
    ~alarm_without_restart() {
        // The timer stops before the old handler returns; the other way round, a late alarm could
        // reach the default action.
        arm_ms(0);
        ::sigaction(SIGALRM, &old, nullptr);
    }

private:
    struct sigaction old;
};

// The child writes after 300 ms and the alarm comes after 50 ms, so the read is blocked on an
// empty pipe when the signal arrives. It must try again on EINTR and return the five bytes.
TEST_F(FileHandleTest, ReadRetriesAfterSignal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The child has to leave through _exit; returning would run the rest of the test program a
    // second time.
    if (child == 0) {
        ::close(fds[0]);
        ::usleep(300 * 1000);
        ssize_t w = ::write(fds[1], "hello", 5);
        ::_exit(w == 5 ? 0 : 1);
    }
    ::close(fds[1]);
    alarm_without_restart alarm;
    file_handle h(fds[0], O_RDONLY);
    alarm.arm_ms(50);
    char buf[16];
    EXPECT_EQ(h.read(buf, sizeof buf), 1);
    // Exactly one alarm proves that the signal really came before the read returned.
    EXPECT_EQ(alarms_seen, 1);
    EXPECT_EQ(h.get_error(), 0);
    EXPECT_EQ(h.get_errno(), 0);
    ASSERT_EQ(h.get_bytes_read(), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(FileHandleTest, WriteRetriesAfterSignal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Fill the pipe so that the next write blocks.
    int fl = ::fcntl(fds[1], F_GETFL);
    // Non-blocking mode makes the fill loops end with an error once the pipe is full, instead of
    // hanging.
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, fl | O_NONBLOCK), 0);
    char block[4096];
    std::memset(block, '.', sizeof block);
    long filled = 0;
    for (;;) {
        ssize_t w = ::write(fds[1], block, sizeof block);
        if (w <= 0) break;
        filled += w;
    }
    // A pipe takes a block of up to PIPE_BUF bytes whole or not at all, so room for less than a
    // block may remain. Single bytes use it up.
    for (;;) {
        ssize_t w = ::write(fds[1], block, 1);
        if (w <= 0) break;
        filled += w;
    }
    // Blocking mode must be back before the handle writes; otherwise the write would fail with
    // EAGAIN instead of waiting for the signal.
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, fl), 0);

    const std::string tail = "0123456789abcdefghijklmnopqrstuvwxyz";
    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::close(fds[1]);
        ::usleep(300 * 1000);
        std::string got;
        char b[4096];
        // The read gives 0 only when no write end is open any more, so the child drains the pipe
        // until the parent's handle is gone.
        for (;;) {
            ssize_t r = ::read(fds[0], b, sizeof b);
            if (r <= 0) break;
            got.append(b, (size_t)r);
        }
        // The total must be the filler plus the 36 bytes of the tail, so a retry that lost or
        // repeated bytes is noticed.
        bool ok = got.size() == (size_t)filled + tail.size() &&
                  got.compare(got.size() - tail.size(), tail.size(), tail) == 0;
        ::_exit(ok ? 0 : 1);
    }
    ::close(fds[0]);
    alarm_without_restart alarm;
    {
        // The inner block ends this handle before waitpid. Its destructor closes the last write
        // end; if it stayed open, child and parent would wait for each other forever.
        file_handle h(fds[1], O_WRONLY);
        alarm.arm_ms(50);
        EXPECT_EQ(h.write(tail.data(), tail.size()), 1);
        EXPECT_EQ(alarms_seen, 1);
        EXPECT_EQ(h.get_error(), 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Failures are traced under the handle's method names; a successful
// transfer writes nothing even at the highest level.
TEST_F(FileHandleTest, TraceLinesOfFailuresOnly) {
    std::string tdir = at("trc");
    ASSERT_EQ(::mkdir(tdir.c_str(), 0700), 0);
    std::string missing = at("no/such");
    std::string data = at("data");
    write_file(data, "abc");
    int rc = run_in_child([&] {
        trace::initialize("fhtrace", tdir.c_str(), 6, 1000000, 0);
        {
            file_handle a(path_of(missing), O_RDONLY);
            file_handle b(path_of(missing));
            // Opens and reads without error, then fails to write because it is read-only. The
            // block ends before trace::terminate so that the line from its closing still reaches
            // the trace.
            file_handle c(path_of(data), O_RDONLY);
            char buf[8];
            c.read(buf, 3);
            c.write("x", 1);
        }
        trace::terminate();
        return 0;
    });
    ASSERT_EQ(rc, 0);

    std::string all = ulvex_test::trace_text(tdir);
    auto has = [&](const std::string &s) { return all.find(s) != std::string::npos; };
    EXPECT_TRUE(has(" [I] file_handle::file_handle (pathname,flag) failure opening file " +
                    missing + ", errno=2\n"));
    EXPECT_TRUE(has(" [I] file_handle::file_handle (pathname,flag) Handle is now: -1\n"));
    // The constructor with flags reports a failed open at [I] but default_open at [E]; errno 2 is
    // ENOENT, and the 9 further down is EBADF.
    EXPECT_TRUE(has(" [E] file_handle::default_open failure opening file " + missing +
                    ", errno=2\n"));
    EXPECT_TRUE(has(" [I] file_handle::default_open Opening: " + missing + "\n\n"));
    EXPECT_TRUE(has(" [E] file_handle::write failure writing in file " + data + ", errno=9\n"));
    EXPECT_TRUE(has(" [I] file_handle::write ERROR -- "));
    EXPECT_TRUE(has(" [I] file_handle::close Closing " + data + " Handle = "));
    // The successful read of three bytes must have left no line; if it did, the whole trace is
    // printed.
    EXPECT_FALSE(has("file_handle::read")) << all;
}

}  // namespace
