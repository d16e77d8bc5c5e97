// The stores under failing system calls: each call of one operation fails in
// turn, and the operation either fails with the old state on disk or
// succeeds with the new one.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/sys_fault.h"
#include "fs/zq_pathname.h"
#include "store/cm_ref_count_table.h"
#include "support/test_support.h"
#include "text/ustring.h"

using namespace ulvex_test;

namespace {

struct fault_case {
    sys::fault::call_kind kind;
    int err;
    const char *what;
};

const fault_case fault_cases[] = {
    {sys::fault::write_call, ENOSPC, "write ENOSPC"}, {sys::fault::write_call, EIO, "write EIO"},
    {sys::fault::write_call, 0, "short write"},       {sys::fault::fsync_call, EIO, "fsync EIO"},
    {sys::fault::fsync_call, ENOSPC, "fsync ENOSPC"}, {sys::fault::open_call, EIO, "open EIO"},
    {sys::fault::rename_call, EIO, "rename EIO"},     {sys::fault::ftruncate_call, EIO, "ftruncate EIO"},
};

const ustring u(const char *s) { return ustring(s); }

std::string object(int i) { return "/obj/" + std::to_string(i); }

class StoreFaults : public temp_dir_test {
protected:
    const char *tag() const override { return "sf"; }
    zq_pathname where() const { return zq_pathname(dir.c_str()); }
    std::string rct() const { return at("rct.kvo"); }
    std::string bak() const { return at("rctbak.kvo"); }

    // A committed table of `n` objects with count 1 each, and no backup.
    void committed_table(int n) {
        cm_ref_count_table t(where(), 0);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(1, t.set_counter(ustring(object(i).c_str()), u("pkg"), u("1"), 1));
        ASSERT_EQ(1, t.commit());
    }

    // How many of the first n objects the table holds.
    int counts_left(int n, int flag) {
        cm_ref_count_table t(where(), flag);
        int left = 0;
        for (int i = 0; i < n; ++i) left += t.get_ref_count(ustring(object(i).c_str())) > 0;
        return left;
    }
};

}  // namespace

// A commit that fails (disk full) and fails again keeps the counts: the
// backup goes only once the new table is in place, and every opening finds
// the old counts, with or without the flag.
TEST_F(StoreFaults, RetriedFailedCommitsKeepTheCounts) {
    const int n = 300;
    committed_table(n);
    const std::string old_table = read_file(rct());
    {
        cm_ref_count_table t(where(), 0);
        ASSERT_EQ(1, t.set_counter(u("/new"), u("pkg"), u("1"), 1));
        sys::fault::scope faulty;
        for (int attempt = 0; attempt < 2; ++attempt) {
            sys::fault::fail_nth(sys::fault::write_call, 1, ENOSPC);
            EXPECT_EQ(0, t.commit()) << attempt;
            EXPECT_TRUE(old_table == read_file(rct())) << attempt;
            EXPECT_TRUE(present(bak())) << attempt;
        }
    }
    EXPECT_EQ(n, counts_left(n, 1));
    EXPECT_EQ(n, counts_left(n, 0));
    EXPECT_EQ(n, counts_left(n, 0));
}

// A table that has gone or is damaged while its backup is there is taken
// from the backup, also by an opening with a non-zero flag; the backup stays
// until a commit.
TEST_F(StoreFaults, AMissingTableIsTakenFromTheBackup) {
    const int n = 20;
    committed_table(n);
    ASSERT_EQ(0, std::rename(rct().c_str(), bak().c_str()));
    {
        cm_ref_count_table t(where(), 1);
        EXPECT_EQ(1, t.get_ref_count(u("/obj/3")));
        EXPECT_TRUE(present(bak()));
        EXPECT_EQ(1, t.commit());
        EXPECT_FALSE(present(bak()));
    }
    EXPECT_EQ(n, counts_left(n, 1));
    // A damaged table is put aside and the backup's counts are taken.
    const std::string good = read_file(rct());
    write_file(bak(), good);
    write_file(rct(), "damaged");
    {
        cm_ref_count_table t(where(), 1);
        EXPECT_EQ(1, t.get_ref_count(u("/obj/7")));
        EXPECT_EQ("damaged", read_file(rct() + ".damaged"));
        EXPECT_EQ(1, t.commit());
    }
    EXPECT_EQ(n, counts_left(n, 1));
}

// Every write, sync, open, rename and truncation of one commit fails in turn.
TEST_F(StoreFaults, RefCountCommitUnderEveryFailingCall) {
    const int n = 200;
    committed_table(n);
    const std::string old_table = read_file(rct());
    auto change = [](cm_ref_count_table &t) {
        return t.set_counter(u("/obj/5"), u("other"), u("2"), 3);
    };
    for (const fault_case &c : fault_cases) {
        int calls = 0;
        {
            cm_ref_count_table t(where(), 0);
            ASSERT_EQ(1, change(t));
            sys::fault::scope counting;
            ASSERT_EQ(1, t.commit());
            calls = sys::fault::count(c.kind);
        }
        const std::string new_table = read_file(rct());
        ASSERT_TRUE(old_table != new_table);
        for (int k = 0; k <= calls; ++k) {
            write_file(rct(), old_table);
            std::remove(bak().c_str());
            int r;
            {
                cm_ref_count_table t(where(), 0);
                ASSERT_EQ(1, change(t));
                sys::fault::scope faulty;
                // k == 0: nothing fails, the plain commit.
                if (k > 0) sys::fault::fail_nth(c.kind, k, c.err);
                r = t.commit();
            }
            // The next opening gives the old or the new counts, whole.
            cm_ref_count_table again(where(), 0);
            int other = again.get_ref_count(u("/obj/5"), u("other"), u("2"));
            if (r == 0) {
                EXPECT_EQ(0, other) << c.what << " " << k;
            } else {
                EXPECT_EQ(3, other) << c.what << " " << k;
            }
            EXPECT_EQ(1, again.get_ref_count(u("/obj/5"), u("pkg"), u("1"))) << c.what << " " << k;
            EXPECT_EQ(1, again.get_ref_count(u("/obj/199"))) << c.what << " " << k;
        }
    }
}

// Removing the backup is the commit's last step: a backup found at opening
// means the last run did not commit. When that removal fails the commit
// says so, and the next opening gives the old counts back, whole.
TEST_F(StoreFaults, AFailedBackupRemovalFailsTheCommitAsAWhole) {
    committed_table(20);
    int r;
    {
        cm_ref_count_table t(where(), 0);
        ASSERT_EQ(1, t.set_counter(u("/obj/5"), u("other"), u("2"), 3));
        sys::fault::scope faulty;
        sys::fault::fail_nth(sys::fault::unlink_call, 1, EIO);
        r = t.commit();
        EXPECT_EQ(1, sys::fault::triggered());
    }
    EXPECT_EQ(0, r);
    EXPECT_TRUE(exists(bak())) << "the backup stays";
    cm_ref_count_table again(where(), 0);
    EXPECT_EQ(0, again.get_ref_count(u("/obj/5"), u("other"), u("2")));
    EXPECT_EQ(1, again.get_ref_count(u("/obj/19")));
    EXPECT_EQ(1, again.commit());
    EXPECT_FALSE(exists(bak()));
}
