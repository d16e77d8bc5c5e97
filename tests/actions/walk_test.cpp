// The selection rule, the check and the walk of a composite over scripted
// children, and the base behaviour of the command slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "actions/cm_composite_command.h"
#include "actions/command_hooks.h"
#include "actions/list_iterator.h"
#include "actions/operation_vocabulary.h"
#include "text/spmessage.h"
#include "package/cm_package.h"
#include "support/test_support.h"
#include "test_command.h"

namespace {

std::string text(const ustring &s) { return s.mbcs_str() ? s.mbcs_str() : ""; }

test_command *kid(cm_composite_command &parent, const char *name, int r) {
    test_command *c = new test_command(name, r);
    parent.add(c, nullptr);
    return c;
}

// Binds hooks for one test and puts the old ones back.
struct hooks_scope {
    explicit hooks_scope(const command_hooks &h) : saved(set_command_hooks(h)) {}
    ~hooks_scope() { set_command_hooks(saved); }
    command_hooks saved;
};

TEST(Selection, ScopeMaskAndExecutedFlags) {
    struct row {
        int connected, mask, scope, pkg_executed, executed, result, selected;
    };
    const row rows[] = {
        // not connected: every scope runs whatever the stored mask
        {0, 1, 2, 0, 0, 0, 1},
        {0, 4, 2, 0, 0, 0, 1},
        // connected: the stored mask selects
        {1, 1, 2, 0, 0, 0, 0},
        {1, 1, 2, 1, 1, 0, 0},
        {1, 1, 1, 0, 0, 0, 1},
        {0, 2, 1, 0, 0, 0, 0},  // a stored mask of 2 counts without a stream
        // package not executed: only commands not done
        {0, 1, 1, 0, 1, 0, 0},
        // package executed: what is done, and what asked to run again
        {0, 1, 1, 1, 1, 0, 1},
        {0, 1, 1, 1, 0, 0, 0},
        {0, 1, 1, 1, 0, 2, 1},
        {0, 1, 1, 1, 0, 4, 1},
        {0, 1, 1, 1, 0, 3, 0},
    };
    for (const row &r : rows) {
        cm_package pkg;
        pkg.set_connected(r.connected);
        pkg.set_command_mask(r.mask);
        pkg.set_executed(r.pkg_executed);
        test_command *c = kid(pkg, "c", 0);
        c->set_scope(r.scope);
        c->set_executed(r.executed);
        c->set_result((cm_command::result)r.result);
        EXPECT_EQ(r.selected, c->is_to_be_executed())
            << r.connected << " " << r.mask << " " << r.scope << " " << r.pkg_executed << " "
            << r.executed << " " << r.result;
    }
    cm_command alone;
    EXPECT_EQ(0, alone.is_to_be_executed());
}

TEST(Selection, CommandMaskTable) {
    struct row {
        int connected, stored, mask;
    };
    const row rows[] = {{0, 1, -1}, {1, 1, 1}, {0, 2, 2}, {0, 4, -1}, {1, 4, 4}, {1, 0, 0}};
    for (const row &r : rows) {
        cm_package pkg;
        pkg.set_connected(r.connected);
        pkg.set_command_mask(r.stored);
        EXPECT_EQ(r.mask, pkg.get_command_mask()) << r.connected << " " << r.stored;
    }
}

// Results 0 to 12 of one child between two plain ones, under the stop
// flags of the package and of a container.
TEST(Walk, OutcomeTable) {
    struct row {
        int child;
        int pkg_stop, box_stop;
        int expected;                  // the package's result
        const char *ran;               // children run, in order
        std::vector<int> executed;     // a, box, b(in box), c
        zlong last_result;
        const char *operation_result;
    };
    const row rows[] = {
        {0, 0, 0, 0, "a b c", {1, 1, 1, 1}, 0, "success"},
        {1, 0, 0, 1, "a b", {1, 1, 1, 0}, 0, "success_reboot_now"},
        {2, 0, 0, 2, "a b", {1, 0, 0, 0}, 0, "success_reboot_now_reexecute"},
        {3, 0, 0, 3, "a b c", {1, 1, 1, 1}, 0, "success"},
        {4, 0, 0, 4, "a b c", {1, 0, 0, 1}, 0, "success"},
        {5, 0, 0, 5, "a b c", {1, 1, 1, 1}, 0, "success"},
        {6, 0, 0, 6, "a b", {1, 0, 0, 0}, 0, "success_retry"},
        {7, 0, 0, 7, "a b c", {1, 1, 1, 1}, 0, "success"},
        {8, 0, 0, 7, "a b c", {1, 1, 1, 1}, 0, "success"},
        {9, 0, 0, 7, "a b c", {1, 1, 1, 1}, 0, "success"},
        {10, 0, 0, 10, "a b", {1, 0, 0, 0}, 0, "fatal_failure"},
        {11, 0, 0, 10, "a b", {1, 0, 0, 0}, 0, "fatal_failure"},
        {12, 0, 0, 10, "a b", {1, 0, 0, 0}, 0, "fatal_failure"},
        // the container stops: its rest is skipped, the package goes on
        {9, 0, 1, 7, "a b c", {1, 1, 1, 1}, 0, "success"},
        {8, 0, 1, 7, "a b c", {1, 1, 1, 1}, 0, "success"},
        // the package stops: the walk ends with 9, also for an 8
        {9, 1, 0, 9, "a b", {1, 1, 1, 0}, 0, "failure"},
        // the container turns the 8 into 9, which the package reports
        {8, 1, 0, 9, "a b", {1, 1, 1, 0}, 0, "failure"},
    };
    for (const row &r : rows) {
        test_command::calls().clear();
        cm_package pkg;
        pkg.set_stop_on_failure(r.pkg_stop);
        test_command *a = kid(pkg, "a", 0);
        cm_composite_command *box = new cm_composite_command(r.box_stop);
        pkg.add(box, nullptr);
        test_command *b = kid(*box, "b", r.child);
        test_command *after_b = kid(*box, "b2", 0);
        test_command *c = kid(pkg, "c", 0);
        pkg.do_execute(cm_command::a_execute, cm_command::p_do);
        SCOPED_TRACE("child result " + std::to_string(r.child) + " stop " +
                     std::to_string(r.pkg_stop) + std::to_string(r.box_stop));
        EXPECT_EQ(r.expected, (int)pkg.get_result());
        std::string ran;
        for (const std::string &call : test_command::calls()) {
            if (call.find(" do_execute ") == std::string::npos) continue;
            std::string who = call.substr(0, call.find(' '));
            if (who == "b2") continue;
            ran += (ran.empty() ? "" : " ") + who;
        }
        EXPECT_EQ(r.ran, ran);
        std::vector<int> executed = {a->get_executed(), box->get_executed(), b->get_executed(),
                                     c->get_executed()};
        EXPECT_EQ(r.executed, executed);
        EXPECT_EQ(r.last_result, pkg.get_last_result());
        EXPECT_EQ(r.operation_result, text(pkg.get_operation_result()));
        if (r.box_stop && !r.pkg_stop && (r.child == 8 || r.child == 9)) {
            // The container passed over the data of its rest and marked it done.
            EXPECT_EQ(1, after_b->get_executed());
            int skipped = 0;
            for (const std::string &call : test_command::calls()) skipped += call == "b2 skip_data";
            EXPECT_EQ(1, skipped);
        }
    }
}

TEST(Walk, OutcomeBitsCombineAndCarryOver) {
    struct row {
        std::vector<int> results;
        zlong saved;
        int expected;
        zlong last;
    };
    const row rows[] = {
        {{}, 0, 0, 0},
        {{}, 1, 7, 0},
        {{3, 7}, 0, 3, 1},      // bit 2 wins; bit 1 stays in last_result
        {{7, 5}, 0, 7, 8},
        {{4, 3, 7}, 0, 4, 1},   // bit 4 clears 2 and 4
        {{5}, 0, 5, 0},
    };
    for (const row &r : rows) {
        cm_package pkg;
        pkg.set_last_result((cm_command::result)r.saved);
        for (int x : r.results) kid(pkg, "k", x);
        pkg.do_execute(cm_command::a_execute, cm_command::p_do);
        EXPECT_EQ(r.expected, (int)pkg.get_result());
        EXPECT_EQ(r.last, pkg.get_last_result());
    }
}

TEST(Walk, MixedTargetsStopTheCheckNotTheWalk) {
    for (int mixed : {0, 1}) {
        cm_package pkg;
        pkg.set_stop_on_failure(0);
        if (mixed) pkg.set_package_target((cm_package::targets)6);
        test_command *a = kid(pkg, "a", 0);
        a->can_result = 9;
        kid(pkg, "b", 0);
        pkg.can_execute(cm_command::a_execute, cm_command::p_do);
        EXPECT_EQ(mixed ? result::failure : result::success, (int)pkg.get_result());
        EXPECT_EQ(mixed ? "success" : "permanent_failure", text(pkg.get_operation_result()));
        pkg.do_execute(cm_command::a_execute, cm_command::p_do);
        EXPECT_EQ(result::success, (int)pkg.get_result());
    }
}

TEST(Check, ResultsOfChildren) {
    struct row {
        int child, pkg_stop, expected;
        const char *operation_result;
        int later_checked;
    };
    const row rows[] = {
        {0, 1, 0, "success", 1},       {7, 1, 10, "fatal_failure", 0},
        {8, 1, 8, "temporary_failure", 1}, {8, 0, 0, "temporary_failure", 1},
        {9, 0, 0, "permanent_failure", 1}, {9, 1, 9, "success", 0},
        {1, 0, 10, "fatal_failure", 0},    {12, 0, 10, "fatal_failure", 0},
    };
    for (const row &r : rows) {
        test_command::calls().clear();
        cm_package pkg;
        pkg.set_stop_on_failure(r.pkg_stop);
        test_command *a = kid(pkg, "a", 0);
        a->can_result = r.child;
        kid(pkg, "b", 0);
        pkg.can_execute(cm_command::a_execute, cm_command::p_do);
        EXPECT_EQ(r.expected, (int)pkg.get_result()) << r.child;
        EXPECT_EQ(r.operation_result, text(pkg.get_operation_result())) << r.child;
        EXPECT_EQ(r.later_checked ? 2u : 1u, test_command::calls().size()) << r.child;
    }
}

// A connected walk reads the checkpoint distance from the settings: in a
// child with a home of its own.
TEST(Walk, ScopeAndExecutedMarksPassChildrenOver) {
    EXPECT_EQ(0, ulvex_test::with_own_home([]() -> int {
        cm_package pkg;
        pkg.set_connected(1);
        test_command *per_user = kid(pkg, "u", 0);
        per_user->set_scope(2);
        test_command *done = kid(pkg, "d", 9);
        done->set_executed(1);
        test_command *todo = kid(pkg, "t", 0);
        test_command::calls().clear();
        pkg.do_execute(cm_command::a_execute, cm_command::p_do);
        EXPECT_EQ(result::success, (int)pkg.get_result());
        EXPECT_EQ((std::vector<std::string>{"t is_bootable 1 1", "t do_execute 1 1"}), test_command::calls());
        EXPECT_EQ(0, per_user->get_executed());
        EXPECT_EQ(1, todo->get_executed());
        return 0;
    }));
}

TEST(Walk, ReverseActionAndPhase11) {
    cm_package pkg;
    kid(pkg, "a", 0);
    cm_composite_command *box = new cm_composite_command(0);
    pkg.add(box, nullptr);
    kid(*box, "b1", 0);
    kid(*box, "b2", 0);
    kid(pkg, "c", 0);
    test_command::calls().clear();
    pkg.do_execute(cm_command::a_reverse, phase::undo_package_save);
    std::vector<std::string> order;
    for (const std::string &call : test_command::calls())
        if (call.find("do_execute") != std::string::npos) order.push_back(call.substr(0, call.find(' ')));
    EXPECT_EQ((std::vector<std::string>{"a", "b2", "b1", "c"}), order);
    for (list_iterator it(pkg.get_list_ptr(), 0); it; it++)
        EXPECT_EQ(0, static_cast<cm_command *>(*it)->get_executed());
}

TEST(Walk, TimeoutSumsAndStopsAtMinusOne) {
    cm_package pkg;
    kid(pkg, "a", 0)->timeout = 5;
    kid(pkg, "b", 0)->timeout = -1;
    kid(pkg, "c", 0)->timeout = 7;
    test_command::calls().clear();
    EXPECT_EQ(-1, pkg.get_timeout(nullptr, 0, 0, 0));
    EXPECT_EQ(2u, test_command::calls().size());  // c is not asked
    cm_package two;
    kid(two, "a", 0)->timeout = 5;
    cm_composite_command *box = new cm_composite_command(0);
    two.add(box, nullptr);
    kid(*box, "b", 0)->timeout = 7;
    EXPECT_EQ(12, two.get_timeout(nullptr, 0, 0, 0));
}

// Conditions through the bound evaluator: true, false, and one that cannot
// be evaluated.
int scripted_condition(const ustring &t, ustring &error) {
    std::string s = t.mbcs_str();
    if (s == "bad") error = ustring("syntax error");
    return s == "yes" ? 1 : 0;
}

TEST(Walk, ConditionsSkipDataOrStop) {
    command_hooks h = {};
    h.evaluate_condition = scripted_condition;
    hooks_scope scope(h);
    struct row {
        const char *condition;
        int phase;
        int skip_result;
        int expected;
        int b_executed;
        int skipped;
    };
    const row rows[] = {
        {"yes", 1, 0, 0, 1, 0},  {"no", 2, 0, 0, 1, 1},  {"no", 6, 0, 0, 1, 0},
        {"no", 1, 6, 6, 0, 1},   {"no", 1, 9, 10, 0, 1}, {"bad", 1, 0, 10, 0, 0},
    };
    for (const row &r : rows) {
        cm_package pkg;
        spmessage messages;
        pkg.set_error_message(&messages);
        test_command *b = kid(pkg, "b", 0);
        b->set_condition(ustring(r.condition));
        b->skip_result = r.skip_result;
        test_command::calls().clear();
        pkg.do_execute(cm_command::a_execute, r.phase);
        EXPECT_EQ(r.expected, (int)pkg.get_result()) << r.condition << r.phase;
        EXPECT_EQ(r.b_executed, b->get_executed()) << r.condition << r.phase;
        int skipped = 0;
        for (const std::string &call : test_command::calls()) skipped += call == "b skip_data";
        EXPECT_EQ(r.skipped, skipped) << r.condition << r.phase;
        if (std::string(r.condition) == "bad") {
            ASSERT_NE(nullptr, messages.get_msgstr());
            EXPECT_NE(nullptr, std::strstr(messages.get_msgstr(), "bad"));
        }
    }
    // The package's own condition in the check: false gives 9 and message 131.
    cm_package pkg;
    pkg.set_condition(ustring("no"));
    pkg.can_execute(cm_command::a_execute, cm_command::p_do);
    EXPECT_EQ(result::failure, (int)pkg.get_result());
    // A condition without an evaluator bound cannot be evaluated.
    set_command_hooks(command_hooks{});
    cm_package unbound;  // no message object bound: nothing is added anywhere
    kid(unbound, "x", 0)->set_condition(ustring("yes"));
    unbound.do_execute(cm_command::a_execute, cm_command::p_do);
    EXPECT_EQ(result::fatal_failure, (int)unbound.get_result());
}

// The condition language itself decides, as bound from the start.
TEST(Walk, ConditionLanguageDecidesWhatRuns) {
    struct row {
        const char *condition;
        int expected;
        int ran;
    };
    const row rows[] = {
        {"", 0, 1}, {"1 == 1", 0, 1}, {"'a' == 'b'", 0, 0}, {"NOT (1 == 2)", 0, 1}, {"1 ==", 10, 0},
    };
    for (const row &r : rows) {
        cm_package pkg;
        spmessage messages;
        pkg.set_error_message(&messages);
        test_command *c = kid(pkg, "c", 0);
        c->set_condition(ustring(r.condition));
        test_command::calls().clear();
        pkg.do_execute(cm_command::a_execute, cm_command::p_do);
        EXPECT_EQ(r.expected, (int)pkg.get_result()) << r.condition;
        int ran = 0;
        for (const std::string &call : test_command::calls()) ran += call.rfind("c do_execute", 0) == 0;
        EXPECT_EQ(r.ran, ran) << r.condition;
    }
}

int fail_profile(cm_package *, zq_pathname &) { return 0; }

TEST(Walk, ProgressSavedBeforeABootableChild) {
    struct row {
        command_hooks hooks;
        int expected;
    };
    command_hooks no_profile = {};
    no_profile.write_new_profile = fail_profile;
    const row rows[] = {{command_hooks{}, 9}, {no_profile, 9}};
    for (const row &r : rows) {
        hooks_scope scope(r.hooks);
        cm_package pkg;
        test_command *b = kid(pkg, "b", 0);
        b->bootable = 1;
        test_command::calls().clear();
        pkg.do_execute(cm_command::a_execute, cm_command::p_do);
        EXPECT_EQ(r.expected, (int)pkg.get_result());
        // The child never ran: nothing was saved to resume from.
        for (const std::string &call : test_command::calls())
            EXPECT_EQ(std::string::npos, call.find("do_execute"));
    }
}

TEST(CommandBase, BackupFindMergeAndMessages) {
    cm_package pkg;
    spmessage messages;
    pkg.set_error_message(&messages);
    test_command *a = kid(pkg, "a", 0);
    a->undoable = 1;
    a->set_scope(2);
    cm_composite_command undo(0);
    cm_command *u = a->do_backup(a, &undo, action::install);
    ASSERT_NE(nullptr, u);
    EXPECT_EQ(1, undo.get_list_ptr()->size());
    EXPECT_EQ(2, u->get_scope());
    cm_command *lone = a->do_backup(a, nullptr, action::install);
    EXPECT_EQ(1, undo.get_list_ptr()->size());
    delete lone;
    a->set_result(cm_command::failure);
    test_command failed("f");
    failed.undoable = 1;
    failed.undo_result = cm_command::failure;  // an undo command made, but a failure left
    cm_command *none = a->do_backup(&failed, &undo, action::install);
    EXPECT_EQ(1, undo.get_list_ptr()->size());
    EXPECT_EQ(cm_command::failure, a->get_result());
    delete none;

    EXPECT_EQ(a, a->find(ustring("*"), 0));
    EXPECT_EQ(a, a->find(ustring("a"), 1));
    EXPECT_EQ(nullptr, a->find(ustring("A"), 1));
    EXPECT_EQ(a, a->find_by_codable_name("com.corvex.zq.cmObjects.TestCommand"));
    EXPECT_EQ(nullptr, a->find_by_codable_name(nullptr));
    cm_command plain;
    EXPECT_EQ(nullptr, plain.find_by_codable_name("x"));

    a->set_result(cm_command::temporary_failure);
    a->iserr_can_execute();
    EXPECT_EQ(nullptr, messages.get_msgstr());
    a->iserr_can_backup();
    ASSERT_NE(nullptr, messages.get_msgstr());
    EXPECT_NE(nullptr, std::strstr(messages.get_msgstr(), "must be undoable"));
    pkg.set_error_message(nullptr);
    a->set_result(cm_command::failure);
    a->iserr_can_execute();  // no message object: nothing happens

    // Merging without an action of the same name appends a copy; onto
    // itself nothing is deleted.
    test_command *b = kid(pkg, "b", 0);
    test_command fresh("a2", 3);
    fresh.add_to_package(&pkg);
    EXPECT_EQ(3, pkg.get_list_ptr()->size());
    test_command *last = static_cast<test_command *>(pkg.get_list_ptr()->last());
    EXPECT_EQ(3, last->do_result);
    EXPECT_EQ(&pkg, last->get_package());
    // The package's find searches its actions only, never its own name: a
    // nameless action is appended like any other new one.
    test_command nameless("");
    nameless.add_to_package(&pkg);
    EXPECT_EQ(4, pkg.get_list_ptr()->size());
    // Merging an action of the tree into its own package changes nothing.
    b->add_to_package(&pkg);
    EXPECT_EQ(4, pkg.get_list_ptr()->size());
    EXPECT_EQ(b, pkg.find(ustring("b"), 1));
    EXPECT_EQ(0, b->get_executed());
}

}  // namespace

namespace {

int always_false(const ustring &, ustring &) { return 0; }

// The package's skipping flag and a resumed download.
TEST(Walk, SkippingFlagAndResumedStream) {
    {
        cm_package pkg;
        pkg.set_skipping_flag(1);
        test_command *a = kid(pkg, "a", 6);
        pkg.do_execute(cm_command::a_execute, cm_command::p_do);
        EXPECT_EQ(result::success_retry, (int)pkg.get_result());
        EXPECT_EQ(1, a->get_executed());  // retried past it
    }
    command_hooks h = {};
    h.evaluate_condition = always_false;
    hooks_scope scope(h);
    {
        // Connected, resumed past a done command: its data is not skipped again.
        cm_package pkg;
        pkg.set_connected(1);
        pkg.set_restart_offset(100);
        pkg.set_executed(1);
        test_command *a = kid(pkg, "a", 0);
        a->set_condition(ustring("x"));
        a->set_executed(1);
        test_command::calls().clear();
        pkg.do_execute(cm_command::a_execute, cm_command::p_do);
        EXPECT_EQ(result::success, (int)pkg.get_result());
        EXPECT_TRUE(test_command::calls().empty());
        EXPECT_EQ(1, a->get_executed());
    }
    {
        // A skip that breaks the stream, with the skipping flag: marked done.
        cm_package pkg;
        pkg.set_skipping_flag(1);
        test_command *a = kid(pkg, "a", 0);
        a->set_condition(ustring("x"));
        a->skip_result = 6;
        pkg.do_execute(cm_command::a_execute, cm_command::p_do);
        EXPECT_EQ(result::success_retry, (int)pkg.get_result());
        EXPECT_EQ(1, a->get_executed());
    }
}

}  // namespace
