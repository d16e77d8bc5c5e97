// Unsynced replacements as extraction makes them: a new file written
// unnamed and linked in, an old one swapped out and removed. The name shows
// nothing (or the old file) until the whole new file is there, under
// failing calls too.
#include "base/sys_calls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/sys_fault.h"
#include "support/test_support.h"

#include <fcntl.h>

using namespace ulvex_test;

namespace {

class ReplaceAtomically : public temp_dir_test {
protected:
    const char *tag() const override { return "ra"; }

    void SetUp() override {
        temp_dir_test::SetUp();
        dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_NE(dfd, -1);
    }
    void TearDown() override {
        if (dfd != -1) ::close(dfd);
        temp_dir_test::TearDown();
    }

    // Writes `content` to the name "t" as extraction does; `during` runs
    // before the content goes out.
    template <class During>
    int replace(const std::string &content, During during) {
        sys::replace_options o;
        o.mode = 0600;
        o.sync_file = 0;
        o.sync_dir = 0;
        o.unnamed = 1;
        o.exchange = 1;
        auto fill = [&](int fd) {
            during();
            return sys::write_all(fd, content.data(), content.size());
        };
        return sys::replace_atomically_at(dfd, "t", fill, o);
    }
    int replace(const std::string &content) {
        return replace(content, [] {});
    }

    int dfd = -1;
};

}  // namespace

TEST_F(ReplaceAtomically, NewFileShowsNoNameUntilItIsWhole) {
    std::vector<std::string> seen;
    ASSERT_EQ(replace("new", [&] { seen = entry_names(dir); }), 1);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(read_file(at("t")), "new");
    struct stat st;
    ASSERT_EQ(::stat(at("t").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_EQ(entry_names(dir), std::vector<std::string>{"t"});
}

// A file that takes the name while the new one is written is replaced by
// it, as a rename would.
TEST_F(ReplaceAtomically, NameTakenMeanwhileIsReplaced) {
    ASSERT_EQ(replace("new", [&] { write_file(at("t"), "other"); }), 1);
    EXPECT_EQ(read_file(at("t")), "new");
    EXPECT_EQ(entry_names(dir), std::vector<std::string>{"t"});
}

// Without the privilege of linking by descriptor, the link goes through
// /proc (this leaves that way chosen for the rest of the process).
TEST_F(ReplaceAtomically, LinkRefusedByDescriptorGoesThroughProc) {
    sys::fault::scope counting;
    sys::fault::fail_nth(sys::fault::link_call, 1, ENOENT);
    ASSERT_EQ(replace("new"), 1);
    EXPECT_EQ(sys::fault::count(sys::fault::link_call), 2);
    EXPECT_EQ(read_file(at("t")), "new");
    EXPECT_EQ(entry_names(dir), std::vector<std::string>{"t"});
}

// The swap keeps what a rename keeps: the old file's mode, and another
// link to the old file still shows the old content.
TEST_F(ReplaceAtomically, SwapOverAnOldFileKeepsModeAndOtherLinks) {
    write_file(at("t"), "old");
    ASSERT_EQ(::chmod(at("t").c_str(), 0640), 0);
    ASSERT_EQ(::link(at("t").c_str(), at("other").c_str()), 0);
    {
        sys::fault::scope counting;
        ASSERT_EQ(replace("new"), 1);
        EXPECT_EQ(sys::fault::count(sys::fault::rename_call), 1);
        EXPECT_EQ(sys::fault::count(sys::fault::unlink_call), 1);
    }
    EXPECT_EQ(read_file(at("t")), "new");
    EXPECT_EQ(read_file(at("other")), "old");
    struct stat st;
    ASSERT_EQ(::stat(at("t").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(entry_names(dir), (std::vector<std::string>{"other", "t"}));
}

// A file system that cannot swap names gets a rename.
TEST_F(ReplaceAtomically, SwapRefusedFallsBackToARename) {
    write_file(at("t"), "old");
    sys::fault::scope counting;
    sys::fault::fail_nth(sys::fault::rename_call, 1, EINVAL);
    ASSERT_EQ(replace("new"), 1);
    EXPECT_EQ(sys::fault::count(sys::fault::rename_call), 2);
    EXPECT_EQ(sys::fault::count(sys::fault::unlink_call), 0);
    EXPECT_EQ(read_file(at("t")), "new");
    EXPECT_EQ(entry_names(dir), std::vector<std::string>{"t"});
}

// Each call of one replacement fails in turn, with and without an old
// file: it fails with the name as it was and nothing else left, or gives
// the whole new file. A removal that fails after the swap leaves the old
// content as an unlocked leftover, which the sweep takes.
TEST_F(ReplaceAtomically, EveryFailingCallLeavesTheOldOrTheWholeNew) {
    struct fault_case {
        sys::fault::call_kind kind;
        int err;
    } cases[] = {{sys::fault::open_call, EIO},   {sys::fault::write_call, ENOSPC},
                 {sys::fault::write_call, 0},    {sys::fault::link_call, EIO},
                 {sys::fault::rename_call, EIO}, {sys::fault::unlink_call, EIO},
                 {sys::fault::stat_call, EIO},   {sys::fault::chmod_call, EIO}};
    const std::string content(100000, 'n');
    for (int over = 0; over < 2; ++over) {
        for (const fault_case &c : cases) {
            auto reset = [&] {
                ::unlink(at("t").c_str());
                if (over) {
                    write_file(at("t"), "old");
                    ::chmod(at("t").c_str(), 0644);
                }
            };
            reset();
            int calls;
            {
                sys::fault::scope counting;
                ASSERT_EQ(replace(content), 1);
                calls = sys::fault::count(c.kind);
            }
            for (int n = 1; n <= calls; ++n) {
                reset();
                int r;
                {
                    sys::fault::scope faulty;
                    sys::fault::fail_nth(c.kind, n, c.err);
                    r = replace(content);
                }
                std::string what = std::to_string(over) + " " + std::to_string(c.kind) + " " + std::to_string(n);
                if (r) {
                    EXPECT_EQ(read_file(at("t")), content) << what;
                } else if (over) {
                    EXPECT_EQ(read_file(at("t")), "old") << what;
                } else {
                    EXPECT_FALSE(present(at("t"))) << what;
                }
                if (c.kind == sys::fault::unlink_call && over) {
                    EXPECT_EQ(r, 1) << what;
                    std::vector<std::string> names = entry_names(dir, ".t.");
                    ASSERT_EQ(names.size(), 1u) << what;
                    EXPECT_EQ(read_file(at(names[0])), "old") << what;
                    EXPECT_EQ(sys::remove_leftover_temporaries_at(dfd, "t"), 1) << what;
                }
                EXPECT_EQ(entry_names(dir), r || over ? std::vector<std::string>{"t"} : std::vector<std::string>{})
                    << what;
            }
        }
    }
}
