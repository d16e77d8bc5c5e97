// The composite's tree-wide operations besides the walk: the backup check,
// the undo tree, the data operations, lookup, the functor walks (preview,
// verification, selection), merging, and the package definition.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "actions/cm_composite_command.h"
#include "actions/command_hooks.h"
#include "actions/filter_command_algorithm.h"
#include "actions/list_iterator.h"
#include "actions/estimate_size.h"
#include "actions/operation_vocabulary.h"
#include "actions/preview_all.h"
#include "actions/preview_only.h"
#include "actions/preview_operation.h"
#include "codable/array_output_channel.h"
#include "codable/vector.h"
#include "package/cm_package.h"
#include "support/blank_plugins.h"
#include "test_command.h"
#include "text/spmessage.h"

using namespace ulvex_test;

namespace {

std::string text(const ustring &s) { return s.mbcs_str() ? s.mbcs_str() : ""; }

test_command *kid(cm_composite_command &parent, const char *name, int r = 0) {
    test_command *c = new test_command(name, r);
    parent.add(c, nullptr);
    return c;
}

cm_composite_command *box(cm_composite_command &parent, const char *label, int stop = 1) {
    cm_composite_command *b = new cm_composite_command(stop);
    b->set_caption(ustring(label));
    parent.add(b, nullptr);
    return b;
}

// A command's name, or a composite's caption in brackets.
std::string label(cm_command &c) {
    std::string n = text(c.get_name());
    return n.empty() ? "[" + text(c.get_caption()) + "]" : n;
}

// The tree as text: "a b [box: c d]".
std::string shape(cm_command *c) {
    cm_composite_command *k = dynamic_cast<cm_composite_command *>(c);
    if (k == nullptr) return label(*c);
    std::string s;
    for (list_iterator it(k->get_list_ptr(), 0); it; it++) {
        cm_command *x = static_cast<cm_command *>(*it);
        s += (s.empty() ? "" : " ");
        if (dynamic_cast<cm_composite_command *>(x) != nullptr)
            s += "[" + text(x->get_caption()) + ":" + (shape(x).empty() ? "" : " " + shape(x)) + "]";
        else
            s += label(*x);
    }
    return s;
}

// Names of the test commands that got `operation`, in call order.
std::vector<std::string> called(const std::string &operation) {
    std::vector<std::string> who;
    for (const std::string &call : test_command::calls()) {
        size_t sp = call.find(' ');
        if (call.compare(sp + 1, operation.size(), operation) == 0 &&
            (call.size() == sp + 1 + operation.size() || call[sp + 1 + operation.size()] == ' '))
            who.push_back(call.substr(0, sp));
    }
    return who;
}

typedef std::vector<std::string> names;

// Binds hooks for one test and puts the old ones back.
struct hooks_scope {
    explicit hooks_scope(const command_hooks &h) : saved(set_command_hooks(h)) {}
    ~hooks_scope() { set_command_hooks(saved); }
    command_hooks saved;
};

// "yes" holds, "no" does not, "bad" cannot be evaluated.
int scripted_condition(const ustring &t, ustring &error) {
    std::string s = text(t);
    if (s == "bad") error = ustring("bad condition");
    return s == "yes" ? 1 : 0;
}

command_hooks scripted_hooks() {
    command_hooks h = get_command_hooks();
    h.evaluate_condition = scripted_condition;
    h.check_condition_syntax = nullptr;  // conditions kept as written
    return h;
}

// ---- the undo tree ----------------------------------------------------------

// package: [box(reverse walk): a b c] d e, every action undoable.
struct undo_fixture {
    cm_package pkg;
    cm_composite_command *container;
    undo_fixture() {
        container = box(pkg, "box", 0);
        for (const char *n : {"a", "b", "c"}) kid(*container, n)->undoable = 1;
        for (const char *n : {"d", "e"}) kid(pkg, n)->undoable = 1;
    }
};

TEST(UndoTree, ContainerReversedForInstallInOrderOtherwise) {
    struct row {
        int action;
        const char *expected;
    };
    const row rows[] = {
        {cm_command::a_execute, "[box: undo-c undo-b undo-a] undo-d undo-e"},
        {cm_command::a_reverse, "[box: undo-a undo-b undo-c] undo-d undo-e"},
        {cm_command::a_verify_execute, "[box: undo-a undo-b undo-c] undo-d undo-e"},
    };
    for (const row &r : rows) {
        undo_fixture f;
        f.container->set_scope(3);
        cm_command *u = f.pkg.do_backup(&f.pkg, nullptr, r.action);
        ASSERT_NE(nullptr, u) << r.action;
        EXPECT_EQ(result::success, (int)f.pkg.get_result());
        // The undo composite has the container's flags and scope; the label
        // is the only thing the test gives it.
        cm_composite_command *ub =
            dynamic_cast<cm_composite_command *>(static_cast<cm_command *>(
                static_cast<cm_composite_command *>(u)->get_list_ptr()->first()));
        ASSERT_NE(nullptr, ub);
        EXPECT_EQ(0, ub->get_stop_on_failure());
        EXPECT_EQ(3, ub->get_scope());
        EXPECT_TRUE(ub->get_condition().empty());
        ub->set_caption(ustring("box"));
        EXPECT_EQ(r.expected, shape(u)) << r.action;
        delete u;
    }
}

// The undo tree holds new commands only: either tree can go first.
TEST(UndoTree, OwnsItsNodes) {
    int before = test_command::live();
    for (int original_first : {0, 1}) {
        undo_fixture *f = new undo_fixture;
        cm_command *u = f->pkg.do_backup(&f->pkg, nullptr, cm_command::a_execute);
        ASSERT_NE(nullptr, u);
        EXPECT_EQ(before + 10, test_command::live());
        std::set<const void *> original;
        std::function<void(cm_command *, std::set<const void *> &)> nodes =
            [&](cm_command *c, std::set<const void *> &into) {
                into.insert(c);
                cm_composite_command *k = dynamic_cast<cm_composite_command *>(c);
                if (k == nullptr) return;
                for (list_iterator it(k->get_list_ptr(), 0); it; it++)
                    nodes(static_cast<cm_command *>(*it), into);
            };
        std::set<const void *> undo;
        nodes(&f->pkg, original);
        nodes(u, undo);
        for (const void *n : undo) EXPECT_EQ(0u, original.count(n));
        if (original_first) {
            delete f;
            EXPECT_EQ("[: undo-c undo-b undo-a] undo-d undo-e", shape(u));
            delete u;
        } else {
            delete u;
            EXPECT_EQ("[box: a b c] d e", shape(&f->pkg));
            delete f;
        }
        EXPECT_EQ(before, test_command::live());
    }
}

TEST(UndoTree, WhatGetsNoUndoCommand) {
    hooks_scope hs(scripted_hooks());
    cm_package pkg;
    pkg.set_connected(1);  // the stored command mask (1) selects
    kid(pkg, "plain");     // no undo command: leaves no trace, no stop
    test_command *per_user = kid(pkg, "per-user");
    per_user->undoable = 1;
    per_user->set_scope(2);
    test_command *unmet = kid(pkg, "unmet");
    unmet->undoable = 1;
    unmet->set_condition(ustring("no"));
    test_command *met = kid(pkg, "met");
    met->undoable = 1;
    met->set_condition(ustring("yes"));
    met->set_scope(3);
    met->set_executed(1);  // executed flags are not consulted
    box(pkg, "empty");
    cm_composite_command *skipped = box(pkg, "per-user box");
    skipped->set_scope(2);
    kid(*skipped, "inside")->undoable = 1;
    test_command::calls().clear();
    cm_command *u = pkg.do_backup(&pkg, nullptr, cm_command::a_execute);
    ASSERT_NE(nullptr, u);
    EXPECT_EQ(result::success, (int)pkg.get_result());
    static_cast<cm_command *>(static_cast<cm_composite_command *>(u)->get_list_ptr()->last())
        ->set_caption(ustring("empty"));
    EXPECT_EQ("undo-met [empty:]", shape(u));
    // The undo command takes the scope of its action.
    EXPECT_EQ(3, static_cast<cm_command *>(static_cast<cm_composite_command *>(u)->get_list_ptr()->first())
                     ->get_scope());
    EXPECT_EQ((names{"plain", "met"}), called("get_undo_command"));
    delete u;

    // A condition that cannot be evaluated stops the backup with 10.
    spmessage m;
    pkg.set_error_message(&m);
    unmet->set_condition(ustring("bad"));
    EXPECT_EQ(nullptr, pkg.do_backup(&pkg, nullptr, cm_command::a_execute));
    EXPECT_EQ(result::fatal_failure, (int)pkg.get_result());
    ASSERT_NE(nullptr, m.get_msgstr());
    EXPECT_NE(nullptr, std::strstr(m.get_msgstr(), "cannot be evaluated"));
}

// The backup stops at the first child that fails; an undo tree that no
// parent holds is freed, and so is a failed leaf's undo command.
TEST(UndoTree, StopsAtTheFirstFailure) {
    struct row {
        int failing;  // index into a, [box: b c], d; -1 none
        int result;
        names asked;
    };
    const row rows[] = {
        {-1, 0, {"a", "c", "b", "d"}},
        {0, 9, {"a"}},
        {1, 8, {"a", "c", "b"}},  // b is visited after c (reverse for an install)
        {2, 7, {"a", "c"}},
        {3, 10, {"a", "c", "b", "d"}},
    };
    int before = test_command::live();
    for (const row &r : rows) {
        cm_package pkg;
        std::vector<test_command *> leaves;
        leaves.push_back(kid(pkg, "a"));
        cm_composite_command *b = box(pkg, "box");
        leaves.push_back(kid(*b, "b"));
        leaves.push_back(kid(*b, "c"));
        leaves.push_back(kid(pkg, "d"));
        for (test_command *l : leaves) l->undoable = 1;
        if (r.failing >= 0) leaves[r.failing]->undo_result = r.result;
        test_command::calls().clear();
        cm_command *u = pkg.do_backup(&pkg, nullptr, cm_command::a_execute);
        EXPECT_EQ(r.result, (int)pkg.get_result()) << r.failing;
        EXPECT_EQ(r.asked, called("get_undo_command")) << r.failing;
        if (r.failing < 0) {
            ASSERT_NE(nullptr, u);
            EXPECT_EQ("undo-a [: undo-c undo-b] undo-d", shape(u));
        } else {
            EXPECT_EQ(nullptr, u);
            // The nested composite that failed carries the failure too.
            if (r.failing == 1 || r.failing == 2) {
                EXPECT_EQ(r.result, (int)b->get_result());
            }
        }
        delete u;
        EXPECT_EQ(before + 4, test_command::live()) << r.failing;  // only the original
    }
    EXPECT_EQ(before, test_command::live());
}

// With a parent the undo composite is appended to it, and what was added
// before a failure stays there.
TEST(UndoTree, NestedIntoAGivenParent) {
    cm_package pkg;
    cm_composite_command *b = box(pkg, "box", 0);
    kid(*b, "x")->undoable = 1;
    test_command *y = kid(*b, "y");
    y->undoable = 1;
    cm_composite_command parent(1);
    cm_command *u = b->do_backup(b, &parent, cm_command::a_reverse);
    ASSERT_NE(nullptr, u);
    EXPECT_EQ(u, parent.get_list_ptr()->first());
    y->undo_result = 9;
    EXPECT_EQ(nullptr, b->do_backup(b, &parent, cm_command::a_reverse));
    EXPECT_EQ(result::failure, (int)b->get_result());
    EXPECT_EQ("[: undo-x undo-y] [: undo-x]", shape(&parent));
}

// ---- the backup check -------------------------------------------------------

TEST(BackupCheck, StopsAtTheFirstAnswerOtherThan0Or8) {
    struct row {
        std::vector<int> answers;
        int result;
        names asked;
        const char *operation_result;
    };
    const row rows[] = {
        {{0, 0, 0}, 0, {"k0", "k1", "k2"}, "success"},
        {{8, 0, 0}, 8, {"k0", "k1", "k2"}, "temporary_failure"},
        {{0, 7, 0}, 7, {"k0", "k1"}, "success"},
        {{8, 9, 0}, 9, {"k0", "k1"}, "temporary_failure"},
        {{0, 0, 10}, 10, {"k0", "k1", "k2"}, "success"},
        {{1, 0, 0}, 1, {"k0"}, "success"},
    };
    for (const row &r : rows) {
        cm_package pkg;
        // In a nested composite, which hands its result up.
        cm_composite_command *b = box(pkg, "box");
        for (size_t i = 0; i < r.answers.size(); ++i)
            kid(*b, ("k" + std::to_string(i)).c_str())->backup_result = r.answers[i];
        kid(pkg, "after");
        test_command::calls().clear();
        pkg.can_backup(cm_command::a_execute);
        EXPECT_EQ(r.result, (int)b->get_result());
        EXPECT_EQ(r.result, (int)pkg.get_result());
        names expected = r.asked;
        if (r.result == 0 || r.result == 8) expected.push_back("after");
        EXPECT_EQ(expected, called("can_backup"));
        EXPECT_EQ(r.operation_result, text(pkg.get_operation_result()));
    }
}

TEST(BackupCheck, ConditionsScopeAndThePackagesOwnCondition) {
    hooks_scope hs(scripted_hooks());
    cm_package pkg;
    spmessage m;
    pkg.set_error_message(&m);
    pkg.set_connected(1);
    kid(pkg, "per-user")->set_scope(2);
    kid(pkg, "unmet")->set_condition(ustring("no"));
    test_command *done = kid(pkg, "done");
    done->set_executed(1);  // not consulted
    test_command::calls().clear();
    pkg.can_backup(cm_command::a_execute);
    EXPECT_EQ(result::success, (int)pkg.get_result());
    EXPECT_EQ((names{"done"}), called("can_backup"));

    pkg.set_condition(ustring("no"));
    test_command::calls().clear();
    pkg.can_backup(cm_command::a_execute);
    EXPECT_EQ(result::failure, (int)pkg.get_result());
    EXPECT_TRUE(called("can_backup").empty());
    ASSERT_NE(nullptr, m.get_msgstr());
    EXPECT_NE(nullptr, std::strstr(m.get_msgstr(), "Condition `no' on the package is false"));

    m.reset();
    pkg.set_condition(ustring("bad"));
    pkg.can_backup(cm_command::a_execute);
    EXPECT_EQ(result::fatal_failure, (int)pkg.get_result());
    EXPECT_EQ(nullptr, std::strstr(m.get_msgstr(), "on the package is false"));

    // A child's condition that cannot be evaluated stops the check.
    pkg.set_condition(ustring());
    done->set_condition(ustring("bad"));
    kid(pkg, "last");
    test_command::calls().clear();
    pkg.can_backup(cm_command::a_execute);
    EXPECT_EQ(result::fatal_failure, (int)pkg.get_result());
    EXPECT_TRUE(called("can_backup").empty());

    // A composite outside any package is not walked.
    cm_composite_command alone(1);
    kid(alone, "x");
    alone.can_backup(cm_command::a_execute);
    EXPECT_EQ(result::fatal_failure, (int)alone.get_result());
    EXPECT_EQ(nullptr, alone.do_backup(&alone, nullptr, cm_command::a_execute));
    EXPECT_EQ(result::fatal_failure, (int)alone.get_result());
}

// ---- the data operations ----------------------------------------------------

TEST(DataOperations, StopAtTheFirstFailureAndKeepAnEarlierOne) {
    struct op {
        const char *call;
        std::function<void(test_command &, int)> answer;
        std::function<void(cm_composite_command &)> run;
    };
    const op ops[] = {
        {"save_command 1", [](test_command &c, int r) { c.save_result = r; },
         [](cm_composite_command &k) { k.save_command((zipping_channel *)nullptr); }},
        {"save_command 2", [](test_command &c, int r) { c.save_result = r; },
         [](cm_composite_command &k) { k.save_command((unzipping_channel *)nullptr, nullptr); }},
        {"delta_save_command", [](test_command &c, int r) { c.delta_result = r; },
         [](cm_composite_command &k) { k.delta_save_command(nullptr, nullptr, nullptr); }},
        {"load_command", [](test_command &c, int r) { c.load_result = r; },
         [](cm_composite_command &k) { k.load_command(); }},
    };
    for (const op &o : ops) {
        SCOPED_TRACE(o.call);
        for (int failing : {-1, 0, 1, 2}) {
            cm_package pkg;
            test_command *a = kid(pkg, "a");
            cm_composite_command *b = box(pkg, "box");
            test_command *b1 = kid(*b, "b1");
            test_command *b2 = kid(*b, "b2");
            test_command *c = kid(pkg, "c");
            test_command *all[] = {a, b1, b2, c};
            if (failing >= 0) o.answer(*all[failing], failing == 1 ? 8 : 9);
            test_command::calls().clear();
            o.run(pkg);
            int expected = failing < 0 ? 0 : failing == 1 ? 8 : 9;
            EXPECT_EQ(expected, (int)pkg.get_result()) << failing;
            names ran;
            for (const std::string &call : test_command::calls()) {
                size_t sp = call.find(' ');
                if (call.substr(sp + 1) == o.call) ran.push_back(call.substr(0, sp));
            }
            names order = {"a", "b1", "b2", "c"};
            names expected_ran(order.begin(), failing < 0 ? order.end() : order.begin() + failing + 1);
            EXPECT_EQ(expected_ran, ran) << failing;
        }
        // The result is not cleared first: a failure left by an earlier
        // call stays when every child succeeds.
        cm_package pkg;
        kid(pkg, "a");
        pkg.set_result(cm_command::failure);
        o.run(pkg);
        EXPECT_EQ(result::failure, (int)pkg.get_result());
    }
}

// load_command counts the children again after they were linked directly.
TEST(DataOperations, LoadCountsTheChildrenAgain) {
    cm_package pkg;
    test_command *a = kid(pkg, "a");
    test_command *b = new test_command("b");
    b->set_package(&pkg);
    a->attach(b);  // b before a, behind the list's back
    EXPECT_EQ(1, pkg.get_list_ptr()->size());
    pkg.load_command();
    EXPECT_EQ(2, pkg.get_list_ptr()->size());
    EXPECT_EQ("b a", shape(&pkg));
}

// ---- lookup, functor walks, merging -----------------------------------------

TEST(Find, FirstDescendantInOrderNeverTheCompositeItself) {
    cm_package pkg;
    pkg.set_name(ustring("pkg"));
    test_command *a = kid(pkg, "a");
    cm_composite_command *b = box(pkg, "box");
    test_command *x1 = kid(*b, "x");
    kid(pkg, "x");
    EXPECT_EQ(a, pkg.find(ustring("a"), 1));
    EXPECT_EQ(x1, pkg.find(ustring("x"), 1));
    EXPECT_EQ(nullptr, pkg.find(ustring("X"), 1));
    EXPECT_EQ(a, pkg.find(ustring("?"), 0));
    EXPECT_EQ(x1, pkg.find(ustring("x*"), 0));
    EXPECT_EQ(nullptr, pkg.find(ustring("pkg"), 1));
    EXPECT_EQ(nullptr, pkg.find(ustring("x*"), 1));  // exact: no pattern
    cm_composite_command empty(1);
    EXPECT_EQ(nullptr, empty.find(ustring("*"), 0));
}

// Records every command shown to it; children before their composite.
struct recorder : preview_operation {
    names seen;
    int operator()(cm_command &c) override {
        seen.push_back(label(c));
        return (int)seen.size();
    }
};

// Keeps (answers 1 for) the labels it is given; records every question.
struct keeper : filter_command_algorithm {
    std::set<std::string> keep;
    names asked;
    explicit keeper(std::set<std::string> k) : keep(std::move(k)) {}
    int operator()(cm_object &) override { return 0; }
    int operator()(cm_command &c) override {
        asked.push_back(label(c));
        return keep.count(label(c)) ? 1 : 0;
    }
};

// package: a [box: b [inner: c]] d
struct walk_fixture {
    cm_package pkg;
    cm_composite_command *outer, *inner;
    walk_fixture() {
        pkg.set_caption(ustring("pkg"));
        kid(pkg, "a");
        outer = box(pkg, "box");
        kid(*outer, "b");
        inner = box(*outer, "inner");
        kid(*inner, "c");
        kid(pkg, "d");
    }
};

TEST(FunctorWalks, PreviewShowsEveryCommandChildrenFirst) {
    walk_fixture f;
    recorder r;
    EXPECT_EQ(7, f.pkg.preview(r));  // the package's own answer
    EXPECT_EQ((names{"a", "b", "c", "[inner]", "[box]", "d", "[pkg]"}), r.seen);
}

// The library's recorders over the same walk.
TEST(FunctorWalks, RecordersSeeEveryCommandOnce) {
    walk_fixture f;
    static_cast<test_command *>(f.pkg.find(ustring("d"), 1))->name = ustring("d\xc3\xa9");
    std::string d_bytes = text(static_cast<test_command *>(f.pkg.find(ustring("d*"), 0))->name);
    ASSERT_EQ(3u, d_bytes.size());  // two bytes for the accented letter

    array_output_channel out(64);
    preview_only lines(out);
    f.pkg.preview(lines);
    // Composites have no name: an empty line each, after their children.
    EXPECT_EQ("a\nb\nc\n\n\n" + d_bytes + "\n\n",
              std::string((const char *)out.get_buffer(), (size_t)out.get_index()));

    vector got(1);
    preview_all all(got);
    f.pkg.preview(all);
    ASSERT_EQ(7, got.size());
    EXPECT_EQ("c", text(*static_cast<ustring *>(got[2])));
    EXPECT_EQ("", text(*static_cast<ustring *>(got[3])));

    // Actions of the base kind have no size; a fresh total is 0 and it
    // adds up over walks.
    estimate_size size;
    EXPECT_EQ(0, size.get_estimated_size());
    f.pkg.preview(size);
    EXPECT_EQ(0, size.get_estimated_size());
}

TEST(FunctorWalks, VerificationVisitsEveryChild) {
    struct row {
        std::set<std::string> passing;
        int failed;
        int box_result;
    };
    const row rows[] = {
        {{"a", "b", "c", "d"}, 0, 0},
        {{"b", "c", "d"}, 1, 0},
        {{"a", "d"}, 1, 9},  // two failures in the box: both asked
        {{}, 1, 9},
    };
    for (const row &r : rows) {
        walk_fixture f;
        keeper k(r.passing);
        EXPECT_EQ(r.failed, f.pkg.not_verify(k));
        EXPECT_EQ((names{"a", "b", "c", "d"}), k.asked);  // composites are not asked
        EXPECT_EQ(r.failed ? result::failure : result::success, (int)f.pkg.get_result());
        EXPECT_EQ(r.box_result, (int)f.outer->get_result());
    }
}

TEST(FunctorWalks, SelectionPrunesTheTree) {
    struct row {
        std::set<std::string> keep;
        int answer;
        const char *left;
    };
    const row rows[] = {
        {{"a", "b", "c", "d"}, 1, "a [box: b [inner: c]] d"},
        {{"c"}, 1, "[box: [inner: c]]"},
        {{"b", "d"}, 1, "[box: b] d"},
        {{}, 0, ""},
    };
    int before = test_command::live();
    for (const row &r : rows) {
        {
            walk_fixture f;
            keeper k(r.keep);
            EXPECT_EQ(r.answer, f.pkg.select_commands(k, 0));
            EXPECT_EQ((names{"a", "b", "c", "d"}), k.asked);
            EXPECT_EQ(r.left, shape(&f.pkg));
            EXPECT_EQ(before + (int)r.keep.size(), test_command::live());
        }
        EXPECT_EQ(before, test_command::live());
    }
}

TEST(FunctorWalks, SelectionWithConditions) {
    hooks_scope hs(scripted_hooks());
    for (const char *cond : {"", "yes", "no", "bad"}) {
        walk_fixture f;
        f.outer->set_condition(ustring(cond));
        keeper k({"a", "b", "c", "d"});
        EXPECT_EQ(1, f.pkg.select_commands(k, 1)) << cond;
        int held = std::string(cond).empty() || std::string(cond) == "yes";
        // A composite whose condition does not hold loses every child
        // without asking, then goes itself.
        EXPECT_EQ(held ? "a [box: b [inner: c]] d" : "a d", shape(&f.pkg)) << cond;
        EXPECT_EQ(held ? (names{"a", "b", "c", "d"}) : (names{"a", "d"}), k.asked) << cond;
    }
    // Without the check every child is asked, whatever the conditions.
    walk_fixture f;
    f.pkg.set_condition(ustring("no"));
    keeper k({"a"});
    EXPECT_EQ(1, f.pkg.select_commands(k, 0));
    EXPECT_EQ("a", shape(&f.pkg));
}

TEST(Merge, EveryChildGoesIntoThePackageTheCompositeDoesNot) {
    cm_package target;
    kid(target, "a", 1);
    kid(target, "z", 1);
    cm_package source;
    cm_composite_command *b = box(source, "box");
    kid(*b, "a", 2);
    kid(*b, "n", 2);
    source.add_to_package(&target);
    EXPECT_EQ("a z n", shape(&target));
    EXPECT_EQ(3, target.get_list_ptr()->size());
    for (list_iterator it(target.get_list_ptr(), 0); it; it++) {
        test_command *c = static_cast<test_command *>(*it);
        EXPECT_EQ(&target, c->get_package());
        EXPECT_EQ(text(c->name) == "z" ? 1 : 2, c->do_result) << text(c->name);
    }
    EXPECT_EQ("[box: a n]", shape(&source));
}

// ---- package definitions ----------------------------------------------------

// A stanza of a definition: its keys and its child stanzas.
struct stanza {
    std::string name;
    std::map<std::string, std::string> keys;
    std::vector<stanza> children;
};

std::string dump(const stanza &s) {
    std::string out = s.name + "{";
    for (const auto &k : s.keys) out += k.first + "=" + k.second + ";";
    for (const stanza &c : s.children) out += dump(c);
    return out + "}";
}

// An action that writes a stanza of its own, as the plug-in kinds do.
struct stanza_command : test_command {
    explicit stanza_command(const char *n = "") : test_command(n) {}
    void import(importer &imp) override {
        imp.get_string(ustring("name"), name);
        cm_command::import(imp);
    }
    void export_(exporter &exp) override {
        exp.begin_stanza(ustring("action"));
        exp.put_string(ustring("name"), name);
        cm_command::export_(exp);
        exp.end_stanza();
    }
};

// A composite that the exporter plug-in writes as a stanza of its own.
struct stanza_composite : cm_composite_command {
    explicit stanza_composite(const char *kind = "composite") : cm_composite_command(1), kind(kind) {}
    void export_(exporter &exp) override {
        exp.begin_stanza(ustring(kind.c_str()));
        cm_composite_command::export_(exp);
        exp.end_stanza();
    }
    std::string kind;
};

// Codable names that make the kinds of the mixed-package rule.
struct device_command : stanza_command {
    const char *codable_name() const override { return "com.corvex.zq.cmObjects.CmAddDeviceObject"; }
};
struct generic_container : stanza_composite {
    generic_container() : stanza_composite("generic") {}
    const char *codable_name() const override { return "com.corvex.zq.cmObjects.CmGenericContainer"; }
};

// Reads a stanza tree: the getters answer from the stanza being read,
// next_command builds a command from the next child stanza and imports it.
class tree_importer : public blank_importer {
public:
    tree_importer(const stanza &root, spmessage *m) : root(root) {
        _message_handle = m;
        open.push_back({&root, 0});
    }
    int get_boolean(const ustring &key, int &value) override {
        const std::string *v = key_of(key);
        if (v == nullptr) return 0;
        value = *v == "true";
        return 1;
    }
    int get_string(const ustring &key, ustring &value) override {
        const std::string *v = key_of(key);
        if (v == nullptr) return 0;
        value = ustring(v->c_str());
        return 1;
    }
    cm_command *next_command() override {
        frame &top = open.back();
        if (top.next >= top.s->children.size()) return nullptr;
        const stanza &s = top.s->children[top.next++];
        cm_command *c;
        if (s.name == "composite")
            c = new stanza_composite;
        else if (s.name == "generic")
            c = new generic_container;
        else if (s.name == "device")
            c = new device_command;
        else
            c = new stanza_command;
        open.push_back({&s, 0});
        containers.push_back(label(*current));
        c->import(*this);
        open.pop_back();
        return c;
    }
    cm_command *get_current_container() override { return current; }
    void set_current_container(cm_command *c) override { current = c; }

    const stanza &root;
    cm_command *current = nullptr;
    names containers;  // the current container when each child was read

private:
    struct frame {
        const stanza *s;
        size_t next;
    };
    const std::string *key_of(const ustring &key) {
        const std::map<std::string, std::string> &k = open.back().s->keys;
        auto f = k.find(text(key));
        return f == k.end() ? nullptr : &f->second;
    }
    std::vector<frame> open;
};

// Writes a stanza tree.
class tree_exporter : public blank_exporter {
public:
    explicit tree_exporter(const char *root_name = "package") {
        root.name = root_name;
        open.push_back(&root);
    }
    void put_boolean(const ustring &k, int v) override { open.back()->keys[text(k)] = v ? "true" : "false"; }
    void put_string(const ustring &k, const ustring &v) override { open.back()->keys[text(k)] = text(v); }
    ustring get_stanza_name() override { return ustring(open.back()->name.c_str()); }
    void begin_stanza(const ustring &n) override {
        open.back()->children.push_back(stanza{text(n), {}, {}});
        open.push_back(&open.back()->children.back());
    }
    void end_stanza() override { open.pop_back(); }
    stanza root;

private:
    std::vector<stanza *> open;
};

TEST(Definition, ExportImportRoundTrip) {
    hooks_scope hs(scripted_hooks());
    cm_package pkg;
    pkg.set_stop_on_failure(0);
    pkg.set_condition(ustring("yes"));
    pkg.add(new stanza_command("a"), nullptr);
    stanza_composite *b = new stanza_composite;
    pkg.add(b, nullptr);
    b->set_condition(ustring("no"));
    b->add(new stanza_command("b1"), nullptr);
    stanza_composite *inner = new stanza_composite;
    inner->set_stop_on_failure(0);
    b->add(inner, nullptr);
    inner->add(new stanza_command("b2"), nullptr);
    stanza_command *per_user = new stanza_command("c");
    per_user->set_scope(2);
    pkg.add(per_user, nullptr);

    // The composite's part of the package (the package's own keywords are
    // the package's tests').
    tree_exporter e;
    pkg.cm_composite_command::export_(e);
    const std::string written = dump(e.root);
    EXPECT_EQ("package{condition=yes;stop_on_failure=false;"
              "action{condition=;name=a;}"
              "composite{condition=no;stop_on_failure=true;"
              "action{condition=;name=b1;}"
              "composite{condition=;stop_on_failure=false;action{condition=;name=b2;}}}"
              "action{condition=;name=c;}}",
              written);

    spmessage m;
    tree_importer imp(e.root, &m);
    cm_package back;
    back.set_caption(ustring("back"));
    back.cm_composite_command::import(imp);
    EXPECT_EQ(importer::import_ok, imp.get_result());
    EXPECT_EQ(nullptr, imp.current);  // the outer container is put back
    EXPECT_EQ((names{"[back]", "[back]", "[]", "[]", "[]", "[back]"}), imp.containers);
    EXPECT_EQ("a [: b1 [: b2]] c", shape(&back));
    EXPECT_EQ(0, back.get_stop_on_failure());
    EXPECT_EQ("yes", text(back.get_condition()));
    // Every imported command belongs to the importing package.
    std::function<void(cm_command *)> check = [&](cm_command *c) {
        EXPECT_EQ(&back, c->get_package()) << label(*c);
        cm_composite_command *k = dynamic_cast<cm_composite_command *>(c);
        if (k == nullptr) return;
        for (list_iterator it(k->get_list_ptr(), 0); it; it++) check(static_cast<cm_command *>(*it));
    };
    check(&back);

    tree_exporter again;
    back.cm_composite_command::export_(again);
    EXPECT_EQ(written, dump(again.root));
    EXPECT_EQ(nullptr, m.get_msgstr());
}

TEST(Definition, CorequisiteFilesStanzaHoldsOnlyTheChildren) {
    cm_composite_command k(1);
    k.set_condition(ustring("yes"));
    k.add(new stanza_command("f"), nullptr);
    tree_exporter e("corequisite_files");
    k.export_(e);
    EXPECT_EQ("corequisite_files{action{condition=;name=f;}}", dump(e.root));
}

TEST(Definition, MixedPackageRule) {
    struct row {
        const char *name;
        int before, after, mixed;
    };
    const row rows[] = {
        {"com.corvex.zq.cmObjects.CmGenericContainer", 0, 1, 0},
        {"com.corvex.zq.cmObjects.CmGenericContainerOfDevices", 4, 5, 0},  // generic wins
        {"com.corvex.zq.cmObjects.CmAddDeviceObject", 1, 5, 0},
        {"com.corvex.zq.cmObjects.CmAddDeviceObject", 2, 6, 1},
        {"com.corvex.zq.cmObjects.CmAdddeviceObject", 4, 6, 1},  // case-sensitive: a desktop kind
        {"com.corvex.zq.cmObjects.CmCompositeCommand", 1, 3, 0},
        {"com.corvex.zq.cmObjects.TestCommand", 6, 6, 1},
    };
    struct named : cm_command {
        const char *n;
        explicit named(const char *n) : n(n) {}
        const char *codable_name() const override { return n; }
    };
    for (const row &r : rows) {
        named c(r.name);
        int kinds = r.before;
        EXPECT_EQ(r.mixed, mixed_package(&c, kinds)) << r.name;
        EXPECT_EQ(r.after, kinds) << r.name;
    }
    cm_command nameless;  // no codable name: a desktop kind
    int kinds = 4;
    EXPECT_EQ(1, mixed_package(&nameless, kinds));
    kinds = 4;
    EXPECT_EQ(0, mixed_package(nullptr, kinds));
    EXPECT_EQ(4, kinds);
}

TEST(Definition, MixedPackageIsReportedAtEveryFurtherChild) {
    int count_558 = 0;
    struct row {
        stanza definition;
        int messages;
    };
    const row rows[] = {
        // device then desktop: reported at the second and at every later one,
        // nested ones included
        {{"package", {}, {{"device", {}, {}}, {"action", {}, {}}, {"action", {}, {}}}}, 2},
        {{"package", {}, {{"device", {}, {}}, {"generic", {}, {{"action", {}, {}}}}}}, 2},
        // generic containers and device actions only: not mixed
        {{"package", {}, {{"generic", {}, {{"device", {}, {}}}}, {"device", {}, {}}}}, 0},
        // a plain composite counts as a desktop action
        {{"package", {}, {{"composite", {}, {{"device", {}, {}}}}}}, 1},
    };
    for (const row &r : rows) {
        spmessage m;
        tree_importer imp(r.definition, &m);
        cm_package pkg;
        cm_composite_command::target = 6;  // left from an earlier import
        pkg.cm_composite_command::import(imp);
        count_558 = 0;
        const char *all = m.get_msgstr();
        for (const char *p = all; p != nullptr && (p = std::strstr(p, "mixed Package")) != nullptr; ++p)
            ++count_558;
        EXPECT_EQ(r.messages, count_558) << dump(r.definition);
        EXPECT_EQ(r.messages ? importer::import_mixed_package : importer::import_ok, imp.get_result())
            << dump(r.definition);
    }
    // A composite that is not the package goes on with the kinds met so far.
    cm_composite_command::target = 4;
    stanza part{"composite", {}, {{"action", {}, {}}}};
    spmessage m;
    tree_importer imp(part, &m);
    cm_composite_command k(1);
    k.import(imp);
    EXPECT_EQ(importer::import_mixed_package, imp.get_result());
    EXPECT_EQ(6, cm_composite_command::target);
}

}  // namespace
