// What the walk records in its package through its bookkeeping: the outcome
// bits at the start and the end of a walk, the resumed download, and a walk
// with no package, which records nothing.
#include "actions/walk_bookkeeping.h"

#include <gtest/gtest.h>

#include <string>

#include "actions/operation_vocabulary.h"
#include "package/cm_package.h"
#include "package/log_object_list.h"
#include "support/test_support.h"

namespace {

// Each row puts bits straight into the package and checks what finish() returns and leaves behind.
// The order of strength is 4, 2, 1, then 8, so the largest number is the weakest.
TEST(WalkBookkeeping, FinishConsumesTheStrongestPendingBit) {
    struct row {
        zlong bits;
        int result;
        // One column serves both fields, because finish() writes the same remainder to each. With
        // 4 | 2 | 1, taking bit 4 drops bit 2 as well and leaves 1; with 8 | 1, bit 1 wins and 8
        // stays for later.
        zlong left;  // curr_result and last_result after, when a bit was set
    };
    const row rows[] = {
        {1, cm_command::warning, 0},
        {2, cm_command::success_reboot_after, 0},
        {2 | 1, cm_command::success_reboot_after, 1},
        {4, cm_command::success_reboot_after_reexecute, 0},
        {4 | 2 | 1, cm_command::success_reboot_after_reexecute, 1},
        {8, cm_command::success_in_a_reboot, 0},
        {8 | 1, cm_command::warning, 8},
        {8 | 4, cm_command::success_reboot_after_reexecute, 8},
    };
    for (const row &r : rows) {
        cm_package pkg;
        pkg.set_curr_result(r.bits);
        // No row expects this value afterwards, so the check on last_result passes only if
        // finish() really overwrites it.
        pkg.set_last_result(cm_command::failure);
        const walk_bookkeeping walk(&pkg);
        EXPECT_EQ(r.result, walk.finish()) << r.bits;
        EXPECT_EQ(r.left, pkg.get_curr_result()) << r.bits;
        EXPECT_EQ(r.left, pkg.get_last_result()) << r.bits;
    }
}

// With no bit set, finish() returns success without writing last_result, so the warning stored
// beforehand must survive.
TEST(WalkBookkeeping, NoPendingBitLeavesTheSavedOnesAlone) {
    cm_package pkg;
    pkg.set_curr_result(0);
    pkg.set_last_result(cm_command::warning);
    EXPECT_EQ(cm_command::success, walk_bookkeeping(&pkg).finish());
    EXPECT_EQ(0, pkg.get_curr_result());
    EXPECT_EQ(cm_command::warning, pkg.get_last_result());
}

// Bits travel from last_result to curr_result in begin(), gather there through add_bits(), and
// reach last_result again only in keep_bits().
TEST(WalkBookkeeping, BeginTakesTheSavedBitsAndKeepSavesThemAgain) {
    cm_package pkg;
    pkg.set_curr_result(0);
    pkg.set_last_result((cm_command::result)(2 | 8));
    const walk_bookkeeping walk(&pkg);
    walk.begin(0);
    EXPECT_EQ(2 | 8, pkg.get_curr_result());
    // begin() moves the bits instead of copying them, so last_result stays 0 until they are saved
    // again.
    EXPECT_EQ(0, pkg.get_last_result());
    walk.add_bits(1);
    walk.add_bits(4);
    // The saved 2 | 8 is 10; adding 1 and 4 gives 15, so new bits join the carried ones and
    // replace none.
    EXPECT_EQ(1 | 2 | 4 | 8, pkg.get_curr_result());
    EXPECT_EQ(0, pkg.get_last_result());
    walk.keep_bits();
    EXPECT_EQ(1 | 2 | 4 | 8, pkg.get_last_result());
}

TEST(WalkBookkeeping, BeginWritesTheLogHeaderOnlyWhenLogging) {
    ulvex_test::temp_dir dir("walk_log");
    // The log list is attached in both rounds, so only the argument of begin() decides whether the
    // file appears.
    for (int logging : {0, 1}) {
        cm_package pkg;
        pkg.set_name(ustring(logging ? "logged" : "quiet"));
        pkg.set_version(ustring("1.0"));
        pkg.set_log_object_list(new log_object_list(zq_pathname(dir.path().c_str()), -1, -1, 0));
        const walk_bookkeeping walk(&pkg);
        EXPECT_EQ(pkg.get_log_object_list(), walk.log());
        walk.begin(logging);
        const std::string file = dir.path() + (logging ? "/logged^1.0.log" : "/quiet^1.0.log");
        EXPECT_EQ(logging != 0, ulvex_test::exists(file)) << file;
    }
}

TEST(WalkBookkeeping, ResumingNeedsAConnectedPackageAndARestartOffset) {
    struct row {
        int connected;
        zulong restart_offset;
        int resuming;
    };
    // Either condition alone gives 0: an offset of 100 without a connection does not count as
    // resuming.
    const row rows[] = {{0, 0, 0}, {1, 0, 0}, {0, 100, 0}, {1, 100, 1}};
    for (const row &r : rows) {
        cm_package pkg;
        pkg.set_connected(r.connected);
        pkg.set_restart_offset(r.restart_offset);
        EXPECT_EQ(r.resuming, walk_bookkeeping(&pkg).resuming()) << r.connected << " " << r.restart_offset;
    }
}

TEST(WalkBookkeeping, TheFlagsAndTextsAreThePackages) {
    cm_package pkg;
    pkg.set_stop_on_failure(0);
    pkg.set_skipping_flag(1);
    const walk_bookkeeping walk(&pkg);
    EXPECT_EQ(0, walk.stops_on_failure());
    EXPECT_EQ(1, walk.skipping());
    EXPECT_EQ(0, walk.has_data());
    EXPECT_EQ(0, walk.checkpoint_due());
    walk.set_outcome(ustring("temporary_failure"));
    EXPECT_EQ(std::string("temporary_failure"), pkg.get_operation_result().mbcs_str());
    long seen_done = -1, seen_total = -1;
    // The callback is a plain function pointer and cannot capture locals, so it reaches them
    // through this context object, which must outlive report().
    struct seen {
        long *done, *total;
    } s{&seen_done, &seen_total};
    pkg.set_walk_progress(
        [](void *c, long d, long t) {
            *static_cast<seen *>(c)->done = d;
            *static_cast<seen *>(c)->total = t;
        },
        &s);
    walk.report(3, 7);
    EXPECT_EQ(3, seen_done);
    EXPECT_EQ(7, seen_total);
}

TEST(WalkBookkeeping, WithoutAPackageNothingIsRecorded) {
    const walk_bookkeeping walk(nullptr);
    EXPECT_EQ(nullptr, walk.log());
    EXPECT_EQ(nullptr, walk.messages());
    EXPECT_EQ(0, walk.stops_on_failure());
    EXPECT_EQ(0, walk.skipping());
    EXPECT_EQ(0, walk.has_data());
    EXPECT_EQ(0, walk.resuming());
    EXPECT_EQ(0, walk.checkpoint_due());
    walk.begin(1);
    walk.add_bits(1);
    walk.keep_bits();
    walk.note_offset();
    walk.set_outcome(ustring("x"));
    walk.report(1, 1);
    // Bit 1 was added above, yet the result is success and not warning: the walk keeps no bits of
    // its own when there is no package.
    EXPECT_EQ(cm_command::success, walk.finish());
}

}  // namespace
