// The run of an operation: the one table from mode bits to the package's
// operation flags, the outcome it publishes into the package, the answer
// it gives and the entry copy it keeps.
#include "package/operation_run.h"

#include <gtest/gtest.h>

#include "actions/operation_vocabulary.h"
#include "package/cm_package.h"
#include "store/cm_catalog_entry.h"

namespace {

using flag_getter = int (cm_package::*)() const;

// One mode bit with the getter of the flag it should set. The getter is a member pointer, so a
// test can call it on whichever package it has at hand, as in (p.*c.get)().
struct flag_case {
    int bit;
    flag_getter get;
};

// Every flag with its mode bit, as the package's getters give them.
const flag_case flag_cases[] = {
    {mode::transactional, &cm_package::get_is_transactional},
    {mode::preferably_not_transactional, &cm_package::get_is_preferably_not_transactional},
    {mode::undoable, &cm_package::get_is_undoable},
    {mode::preferably_undoable, &cm_package::get_is_preferably_undoable},
    {mode::undo_ability_transactional, &cm_package::get_is_undo_ability_transactional},
    {mode::auto_commit, &cm_package::get_is_auto_commit},
    {mode::auto_accept, &cm_package::get_is_auto_accept},
    {mode::preferably_not_in_reboot, &cm_package::get_is_preferably_not_in_reboot},
    {mode::in_a_reboot, &cm_package::get_is_in_a_reboot},
    {mode::auto_reboot, &cm_package::get_is_auto_reboot},
    {mode::force, &cm_package::get_is_force},
};

// Each of the eleven bits is set alone on a new package and all eleven getters are read. Two
// swapped entries in the mapping, or a bit that sets a second flag, would show as a 1 in the wrong
// place.
TEST(OperationRun, EachModeBitSetsItsOwnFlagOnly) {
    for (const flag_case &c : flag_cases) {
        cm_package p;
        p.set_operation_option(c.bit);
        for (const flag_case &other : flag_cases)
            EXPECT_EQ(other.bit == c.bit ? 1 : 0, (p.*other.get)()) << std::hex << c.bit << " " << other.bit;
        // The run reads the same flag through the same table.
        operation_run run(p, o_execute, action::install, c.bit, 0);
        EXPECT_EQ(1, run.flag(c.bit)) << std::hex << c.bit;
        // set_flag writes through to the package: its own getter must then give 0, although the
        // run was built with this bit in its mode.
        run.set_flag(c.bit, 0);
        EXPECT_EQ(0, (p.*c.get)()) << std::hex << c.bit;
    }
}

TEST(OperationRun, FlagsAreNeverClearedByAMode) {
    cm_package p;
    p.set_operation_option(mode::transactional | mode::auto_commit | mode::undoable | mode::auto_accept);
    // Setting options only adds flags. A mode without bits leaves the four set before as they
    // were, and force, which was never asked for, stays 0.
    p.set_operation_option(mode::none);
    EXPECT_EQ(1, p.get_is_transactional());
    EXPECT_EQ(1, p.get_is_auto_commit());
    EXPECT_EQ(1, p.get_is_undoable());
    EXPECT_EQ(1, p.get_is_auto_accept());
    EXPECT_EQ(0, p.get_is_force());
    // Bits without a flag (block file, repair, source, delta) set none.
    cm_package q;
    q.set_operation_option(mode::block_file | mode::repair | mode::source | mode::delta | mode::preview);
    for (const flag_case &c : flag_cases) EXPECT_EQ(0, (q.*c.get)()) << std::hex << c.bit;
}

TEST(OperationRun, RebootFlagsAreAnyOfTheThree) {
    const int reboot_bits[] = {mode::auto_reboot, mode::in_a_reboot, mode::preferably_not_in_reboot};
    for (int bit : reboot_bits) {
        cm_package p;
        // The run is built with no mode bits and before a flag is set. The 1 expected later can
        // only come from reading the package's flags at the time of the call, not from a copy or
        // from the run's own mode.
        operation_run run(p, o_execute, action::install, mode::none, 0);
        EXPECT_EQ(0, run.reboot_flags());
        p.set_operation_option(bit);
        EXPECT_EQ(1, run.reboot_flags()) << std::hex << bit;
    }
}

TEST(OperationRun, PublishWritesOnlyTheFieldsAnOutcomeSets) {
    cm_package p;
    operation_run run(p, o_execute, action::install, mode::none, 0);
    // A failed outcome carries both a result and an error type, so both fields of the package
    // change. The outcomes after it carry one or neither, and what they lack must keep its earlier
    // value.
    run.publish(stage_outcome::failed(result::failure, error_type::do_check));
    EXPECT_EQ(result::failure, (int)p.get_result());
    EXPECT_EQ(error_type::do_check, p.get_error_type());
    // The result only: the error type stays.
    run.publish(stage_outcome::with_result(result::temporary_failure));
    EXPECT_EQ(result::temporary_failure, (int)p.get_result());
    EXPECT_EQ(error_type::do_check, p.get_error_type());
    // The error type only: the result stays.
    run.publish(stage_outcome::with_error_type(error_type::internal));
    EXPECT_EQ(result::temporary_failure, (int)p.get_result());
    EXPECT_EQ(error_type::internal, p.get_error_type());
    // Nothing at all.
    EXPECT_EQ(1, run.go(stage_outcome::go_on()));
    // The outcome that only goes on carried no values, so both fields still hold what the two
    // calls before it left.
    EXPECT_EQ(result::temporary_failure, run.result());
    EXPECT_EQ(error_type::internal, run.error_type());
    // An ending outcome is published too, and says the run stops.
    EXPECT_EQ(0, run.go(stage_outcome::failed(result::fatal_failure, error_type::catalog_update).ending()));
    // go answered 0 to stop the run, but the outcome had to reach the package all the same, or the
    // failure would be lost.
    EXPECT_EQ(result::fatal_failure, (int)p.get_result());
    EXPECT_EQ(error_type::catalog_update, p.get_error_type());
}

// The warning is a mark kept beside the result. It turns a plain success into a warning when the
// answer is asked for; failures and success_reboot_after are answered unchanged.
TEST(OperationRun, AWarningIsAnsweredOnlyForARunThatDidNotFail) {
    struct answer_case {
        int warned;
        int result;
        int answer;
    };
    const answer_case cases[] = {
        {0, result::success, result::success},       {1, result::success, result::warning},
        {1, result::warning, result::warning},       {0, result::warning, result::warning},
        {1, result::failure, result::failure},       {1, result::fatal_failure, result::fatal_failure},
        {1, result::success_reboot_after, result::success_reboot_after},
    };
    for (const answer_case &c : cases) {
        cm_package p;
        operation_run run(p, o_execute, action::install, mode::none, 0);
        stage_outcome o = stage_outcome::with_result(c.result);
        // warning_kept adds the mark to the outcome without touching its result, which is why the
        // bare result can be asked for again below.
        run.publish(c.warned ? o.warning_kept() : o);
        EXPECT_EQ(c.answer, run.answer()) << c.warned << " " << c.result;
        // Without the mark the answer is the result itself: a marked success goes back from
        // warning to success, while a result that was a warning to begin with stays one.
        run.forget_warning();
        EXPECT_EQ(c.result, run.answer()) << c.result;
    }
}

TEST(OperationRun, ModeIsTheRunsUntilPublished) {
    cm_package p;
    // The run starts with preferably_undoable and transactional. Dropping the first and adding
    // undoable leaves undoable and transactional.
    operation_run run(p, o_execute, action::install, mode::preferably_undoable | mode::transactional, 0);
    run.drop_mode(mode::preferably_undoable);
    run.add_mode(mode::undoable);
    EXPECT_EQ(mode::undoable | mode::transactional, run.mode());
    EXPECT_EQ(1, run.has_mode(mode::undoable | mode::transactional));
    // has_mode wants every bit asked for, and auto_commit is missing, so it gives 0. has_any_mode
    // is content with undoable alone and gives 1 for the same bits.
    EXPECT_EQ(0, run.has_mode(mode::undoable | mode::auto_commit));
    EXPECT_EQ(1, run.has_any_mode(mode::undoable | mode::auto_commit));
    // The changes so far are the run's own; the package sees the mode only once publish_mode is
    // called.
    EXPECT_NE(run.mode(), p.get_mode());
    run.publish_mode();
    EXPECT_EQ(run.mode(), p.get_mode());
}

TEST(OperationRun, KeptEntryIsACopyOwnedByThePackage) {
    cm_package p;
    operation_run run(p, o_execute, action::install, mode::none, 0);
    // Nothing to copy without an entry.
    EXPECT_EQ(0, run.keep_previous_entry());
    EXPECT_EQ(nullptr, run.previous_entry());
    cm_catalog_entry *e = new cm_catalog_entry();
    e->set_last_action(action::remove);
    // The package takes the entry over, so the test does not delete it, but keeps the pointer to
    // change the entry after it has been copied.
    p.set_catalog_entry(e);
    ASSERT_EQ(1, run.keep_previous_entry());
    ASSERT_NE(nullptr, run.previous_entry());
    // It must be a different object: the run needs the entry as it was, even when the package's
    // entry changes later.
    EXPECT_NE(e, run.previous_entry());
    EXPECT_EQ(action::remove, run.previous_entry()->get_last_action());
    // A second copy replaces the first; the package deletes the last one.
    e->set_last_action(action::install);
    ASSERT_EQ(1, run.keep_previous_entry());
    EXPECT_EQ(action::install, run.previous_entry()->get_last_action());
    run.drop_previous_entry();
    EXPECT_EQ(nullptr, run.previous_entry());
    // run is declared after p and so is destroyed first. This last copy is left in place on
    // purpose, for the package to delete.
    ASSERT_EQ(1, run.keep_previous_entry());
}

}  // namespace
