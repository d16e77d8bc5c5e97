// The named actions, phases, results, mode bits and error types are the
// numbers that catalogue entries, profiles and hosts carry: none may move.
#include "actions/operation_vocabulary.h"

#include <gtest/gtest.h>

namespace {

// Pins the numbers behind the action, phase, result, mode and error names, so that renumbering one
// shows up as a failure. Actions, phases and results are held by static assertions, which stop the
// build; mode bits and error types sit in tables that two tests walk at run time. The expected
// numbers are written out here as literals rather than taken from the header, so the two sides can
// disagree. A last test puts the names into plain ints and joins two mode bits.
static_assert(action::undefined == 0 && action::install == 1 && action::remove == 2 && action::verify_install == 3 &&
                  action::verify_remove == 4,
              "actions");

// The cleanup phases have a run of their own, 7 to 10, and no fixed distance from the phase they
// belong to: commit is 3 and its cleanup 9, but accept is 6 and its cleanup 10.
static_assert(phase::do_phase == 1 && phase::prepare == 2 && phase::commit == 3 &&
                  phase::commit_keep_references == 4 && phase::commit_after_reboot == 5 && phase::accept == 6 &&
                  phase::do_cleanup == 7 && phase::prepare_cleanup == 8 && phase::commit_cleanup == 9 &&
                  phase::accept_cleanup == 10 && phase::undo_package_save == 11,
              "phases");
// Only the first two phases are compared; the casts make it a comparison of plain numbers.
static_assert((int)cm_command::p_do == p_do && (int)cm_command::p_prepare == p_prepare,
              "the command's phases are the engine's");

// The order carries meaning: 0 to 6 are the successes, 7 is the warning and 8 to 10 are the
// failures.
static_assert(result::success == 0 && result::success_reboot_now == 1 && result::success_reboot_now_reexecute == 2 &&
                  result::success_reboot_after == 3 && result::success_reboot_after_reexecute == 4 &&
                  result::success_in_a_reboot == 5 && result::success_retry == 6 && result::warning == 7 &&
                  result::temporary_failure == 8 && result::failure == 9 && result::fatal_failure == 10,
              "results");

// One row of a table: value is what the header gives, number is what it has to be, and name is
// printed when they differ.
struct named {
    int value;
    int number;
    const char *name;
};

// Apart from none, each row is a single bit, so modes can be or-ed together. The bits step from
// 0x8000 straight to 0x40000.
const named modes[] = {
    {mode::none, 0, "none"},
    {mode::not_transactional, 0x1, "not_transactional"},
    {mode::preferably_not_transactional, 0x2, "preferably_not_transactional"},
    {mode::transactional, 0x4, "transactional"},
    {mode::auto_commit, 0x8, "auto_commit"},
    {mode::undoable, 0x10, "undoable"},
    {mode::preferably_undoable, 0x20, "preferably_undoable"},
    {mode::auto_accept, 0x40, "auto_accept"},
    {mode::undo_ability_transactional, 0x80, "undo_ability_transactional"},
    {mode::preferably_not_in_reboot, 0x100, "preferably_not_in_reboot"},
    {mode::in_a_reboot, 0x200, "in_a_reboot"},
    {mode::auto_reboot, 0x400, "auto_reboot"},
    {mode::preview, 0x800, "preview"},
    {mode::force, 0x1000, "force"},
    {mode::repair, 0x2000, "repair"},
    {mode::source, 0x4000, "source"},
    {mode::block_file, 0x8000, "block_file"},
    {mode::delta, 0x40000, "delta"},
    {mode::no_reboot, 0x80000, "no_reboot"},
};

// The numbers 2, 7 and 11 have no row; the names after such a gap must not move down to close it.
const named error_types[] = {
    {error_type::none, 0, "none"},
    {error_type::invalid_state, 1, "invalid_state"},
    {error_type::commit_invalid_state, 3, "commit_invalid_state"},
    {error_type::not_committable, 4, "not_committable"},
    {error_type::not_undoable, 5, "not_undoable"},
    {error_type::verify_not_prepared_undoable, 6, "verify_not_prepared_undoable"},
    {error_type::already_committed, 8, "already_committed"},
    {error_type::no_catalog_entry, 9, "no_catalog_entry"},
    {error_type::catalog_remove, 10, "catalog_remove"},
    {error_type::catalog_update, 12, "catalog_update"},
    {error_type::cannot_backup, 13, "cannot_backup"},
    {error_type::undo_package_build, 14, "undo_package_build"},
    {error_type::service_cleanup, 15, "service_cleanup"},
    {error_type::prepare_check, 16, "prepare_check"},
    {error_type::do_check, 17, "do_check"},
    {error_type::commit_check, 18, "commit_check"},
    {error_type::walk_rolled_back, 19, "walk_rolled_back"},
    {error_type::walk_do_phase, 20, "walk_do_phase"},
    {error_type::commit_walk, 21, "commit_walk"},
    {error_type::no_memory, 22, "no_memory"},
    {error_type::forced_references, 23, "forced_references"},
    {error_type::internal, 24, "internal"},
    {error_type::mandatorily_undoable, 25, "mandatorily_undoable"},
    {error_type::mandatorily_committable, 26, "mandatorily_committable"},
};

TEST(OperationVocabulary, ModeBitsAreTheStoredNumbers) {
    // EXPECT rather than ASSERT lets the loop go on, so one run reports every row that differs.
    for (const named &m : modes) EXPECT_EQ(m.number, m.value) << m.name;
}

TEST(OperationVocabulary, ErrorTypesAreTheStoredNumbers) {
    for (const named &e : error_types) EXPECT_EQ(e.number, e.value) << e.name;
}

// The names fit where the public operations take their ints.
TEST(OperationVocabulary, NamesAreInts) {
    // No cast is written, so this compiles only while the constants, and the or of two modes,
    // convert to int by themselves.
    const int a = action::install, m = mode::transactional | mode::auto_commit, p = phase::commit;
    EXPECT_EQ(1, a);
    // 0x4 | 0x8 is 0xC.
    EXPECT_EQ(0xC, m);
    EXPECT_EQ(3, p);
}

}  // namespace
