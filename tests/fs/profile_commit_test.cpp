// Commits of profiles under failing system calls and killed writers: the
// old file stays whole, untouched lines keep their bytes, and temporaries
// of dead writers do not pile up.
#include "fs/win_profile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <clocale>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/sys_fault.h"
#include "support/test_support.h"
#include "text/ustring.h"

using namespace ulvex_test;

namespace {

std::vector<std::string> names_with_prefix(const std::string &dir, const std::string &prefix) {
    return entry_names(dir, prefix);
}

class ProfileCommit : public temp_dir_test {
protected:
    const char *tag() const override { return "pc"; }
    zq_pathname zp(const std::string &name) const { return zq_pathname(at(name).c_str()); }
};

struct fault_case {
    sys::fault::call_kind kind;
    int err;  // 0 with write_call: a short write
    const char *what;
};

const fault_case fault_cases[] = {
    {sys::fault::write_call, ENOSPC, "write ENOSPC"}, {sys::fault::write_call, EIO, "write EIO"},
    {sys::fault::write_call, 0, "short write"},       {sys::fault::fsync_call, EIO, "fsync EIO"},
    {sys::fault::fsync_call, ENOSPC, "fsync ENOSPC"}, {sys::fault::open_call, EIO, "open EIO"},
    {sys::fault::rename_call, EIO, "rename EIO"},
};

}  // namespace

// Every call of one commit fails in turn: the edit either reports failure
// with the old file as it was, or success with the whole new file.
TEST_F(ProfileCommit, FailingCallsLeaveTheOldFile) {
    std::string old_content = "[Main]\nkey=0\n";
    for (int i = 0; i < 3000; ++i) old_content += "item" + std::to_string(i) + "=value\n";
    std::string new_content = old_content;
    new_content.replace(new_content.find("key=0"), 5, "key=1");
    const std::string path = at("p.ini");

    for (const fault_case &c : fault_cases) {
        // One commit's calls of this kind.
        write_file(path, old_content);
        int calls = 0;
        {
            win_profile p(zp("p.ini"));
            ASSERT_EQ(p.read(0), 1);
            sys::fault::scope counting;
            ASSERT_EQ(p.create_item(ustring("key=1"), ustring("Main"), 1), 1);
            calls = sys::fault::count(c.kind);
        }
        ASSERT_EQ(read_file(path), new_content);
        ASSERT_GT(calls, 0) << c.what;

        int failures = 0;
        for (int n = 1; n <= calls; ++n) {
            write_file(path, old_content);
            win_profile p(zp("p.ini"));
            ASSERT_EQ(p.read(0), 1);
            int r;
            {
                sys::fault::scope faulty;
                sys::fault::fail_nth(c.kind, n, c.err);
                r = p.create_item(ustring("key=1"), ustring("Main"), 1);
                EXPECT_TRUE(sys::fault::triggered()) << c.what << " " << n;
            }
            if (r == 0) {
                ++failures;
                EXPECT_EQ(read_file(path), old_content) << c.what << " " << n;
            } else {
                EXPECT_EQ(read_file(path), new_content) << c.what << " " << n;
            }
            EXPECT_TRUE(names_with_prefix(dir, ".p.ini.").empty()) << c.what << " " << n;
        }
        // A short write is made good by writing the rest; any real failure
        // of a data write, sync or rename fails the commit.
        if (c.err == 0) {
            EXPECT_EQ(failures, 0) << c.what;
        } else if (c.kind != sys::fault::open_call) {
            EXPECT_GT(failures, 0) << c.what;
        }
    }
}

// Lines that an edit leaves alone keep their bytes, even those that the
// text of a line cannot hold: a NUL, U+FFFF, bytes that form no character.
TEST_F(ProfileCommit, UntouchedLinesKeepTheirBytes) {
    const char *old_locale = std::setlocale(LC_ALL, nullptr);
    std::string saved_locale = old_locale ? old_locale : "C";
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";

    const std::string lines[] = {
        std::string("nul=a\0b", 7),
        "ffff=x\xEF\xBF\xBFy",
        "bad=\xFF\xFE\x80z",
        "cut=\xE2\x82",
        "wide=\xE2\x82\xAC euro",
        "crlf=1\r",
    };
    std::string body;
    for (const std::string &l : lines) body += l + "\n";
    const std::string path = write_file(at("p.ini"), "[Main]\nkey=0\n" + body + "[Next]\nz=1\n");
    {
        win_profile p(zp("p.ini"));
        EXPECT_EQ(p.create_item(ustring("key=1"), ustring("Main"), 1), 1);
    }
    std::setlocale(LC_ALL, saved_locale.c_str());
    // The CR of a CR LF line end goes like the line end itself.
    std::string expected_body;
    for (const std::string &l : lines) {
        std::string t = l;
        if (!t.empty() && t.back() == '\r') t.pop_back();
        expected_body += t + "\n";
    }
    EXPECT_EQ(read_file(path), "[Main]\nkey=1\n" + expected_body + "[Next]\nz=1\n");
}

// A temporary that a killed writer left is removed by the next commit; one
// that a live writer holds is not.
TEST_F(ProfileCommit, LeftoverTemporariesGo) {
    const std::string path = write_file(at("p.ini"), "[Main]\nkey=0\n");
    write_file(at(".p.ini.AbC123"), "[Main]\nhalf");
    write_file(at(".p.ini.zzzzzz"), "[Main]\nhalf");
    write_file(at(".p.ini.keep"), "not one of ours");  // no temporary's name
    std::string live = write_file(at(".p.ini.Live00"), "being written");
    int fd = ::open(live.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_NE(fd, -1);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);

    win_profile p(zp("p.ini"));
    EXPECT_EQ(p.create_item(ustring("key=1"), ustring("Main"), 1), 1);
    EXPECT_EQ(read_file(path), "[Main]\nkey=1\n");
    EXPECT_EQ(names_with_prefix(dir, ".p.ini."), (std::vector<std::string>{".p.ini.Live00", ".p.ini.keep"}));
    ::close(fd);
}

// Writers killed at random instants leave the profile whole, and the next
// commit leaves no temporary behind.
TEST_F(ProfileCommit, KilledWritersLeaveNoTemporaries) {
    std::string content = "[Main]\nn=0\n";
    for (int i = 0; i < 20000; ++i) content += "item" + std::to_string(i) + "=value\n";
    const std::string path = write_file(at("p.ini"), content);
    std::mt19937 rng(7);
    int leftovers_seen = 0;
    for (int trial = 0; trial < 12; ++trial) {
        pid_t pid = ::fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            win_profile p(zp("p.ini"));
            for (int i = 1;; ++i) {
                std::string item = "n=" + std::to_string(i);
                p.create_item(ustring(item.c_str()), ustring("Main"), 1);
            }
        }
        ::usleep(2000 + rng() % 20000);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        leftovers_seen += (int)names_with_prefix(dir, ".p.ini.").size();
        std::string now = read_file(path);
        ASSERT_EQ(now.compare(0, 9, "[Main]\nn="), 0);
        ASSERT_EQ(now.size() - now.find("\nitem0="), content.size() - content.find("\nitem0="));
    }
    win_profile p(zp("p.ini"));
    EXPECT_EQ(p.create_item(ustring("n=final"), ustring("Main"), 1), 1);
    EXPECT_TRUE(names_with_prefix(dir, ".p.ini.").empty());
    RecordProperty("leftovers_seen", leftovers_seen);
}
