// The command list, the command base and the composite's walk as far as
// the operation log and the package need them.
#include "actions/cm_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/cm_composite_command.h"
#include "actions/list.h"
#include "actions/list_iterator.h"
#include "actions/operation_vocabulary.h"
#include "package/cm_package.h"
#include "text/ustring.h"

namespace {

// Turns a null mbcs_str() into an empty string, since building a std::string from null is
// undefined.
std::string text(const ustring &s) { return s.mbcs_str() ? s.mbcs_str() : ""; }

// A command that records its runs and answers a fixed result.
class probe : public cm_command {
public:
    // runs is borrowed and may be null for a probe whose runs do not matter; otherwise the vector
    // must outlive every execution.
    probe(int id, std::vector<int> *runs, int outcome = success)
        : id(id), runs(runs), outcome(outcome) {
        ++alive;
    }
    ~probe() override { --alive; }
    codable *clone() const override { return new probe(*this); }
    // A copy has to count itself too, because its destructor decrements alive like any other. It
    // shares the original's runs vector.
    probe(const probe &o) : cm_command(o), id(o.id), runs(o.runs), outcome(o.outcome) { ++alive; }
    // The id is recorded before the result is set, so runs shows the order of calls whatever the
    // outcome. The cast lets a row use a number outside the enumeration, such as 12.
    void do_execute(int, int) override {
        if (runs) runs->push_back(id);
        set_result((result)outcome);
    }
    ustring get_name() override { return ustring(("p" + std::to_string(id)).c_str()); }
    int id;
    std::vector<int> *runs;
    int outcome;
    // Probes now in existence, over all tests. It shows whether a list deleted its members, so a
    // probe leaked elsewhere would upset the count.
    static int alive;
};
int probe::alive = 0;

// Collects the ids in walking order. from_end selects both the starting end and the direction of
// the step, and the two must agree. The list may hold only probes because of the unchecked cast.
std::vector<int> ids(const list &l, int from_end) {
    std::vector<int> out;
    list_iterator it(&l, from_end);
    while (it) {
        out.push_back(static_cast<probe *>(*it)->id);
        if (from_end)
            it--;
        else
            it++;
    }
    return out;
}

TEST(CommandList, InsertAppendReverseAndRemove) {
    {
        list l;
        // On an empty list both ends are the end mark, so callers compare with end() and not with
        // null.
        EXPECT_EQ(l.end(), l.first());
        EXPECT_EQ(l.end(), l.last());
        EXPECT_EQ(0, l.update_size());
        l.reverse();
        EXPECT_TRUE(l.empty());
        // Started from the back of an empty list, the iterator is false at once and nextElement()
        // gives null.
        list_iterator none(&l, 1);
        EXPECT_FALSE(none);
        EXPECT_EQ(nullptr, none.nextElement());

        probe *a = new probe(1, nullptr), *b = new probe(2, nullptr), *c = new probe(3, nullptr);
        l.append(a);
        EXPECT_EQ(a, l.first());
        EXPECT_EQ(a, l.last());
        l.append(c, a);  // after the last: same as append
        // insert() puts the new link before the given one, so 1, 3 becomes 1, 2, 3. Reading it
        // from both ends checks the links in each direction.
        l.insert(b, c);
        EXPECT_EQ(3, l.size());
        EXPECT_EQ((std::vector<int>{1, 2, 3}), ids(l, 0));
        EXPECT_EQ((std::vector<int>{3, 2, 1}), ids(l, 1));
        // Inserting before the first link must also move the head of the list.
        l.insert(new probe(0, nullptr), l.first());
        EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), ids(l, 0));
        l.reverse();
        EXPECT_EQ((std::vector<int>{3, 2, 1, 0}), ids(l, 0));
        EXPECT_EQ(4, l.update_size());

        // Removing through the iterator: the next step reaches the follower.
        list_iterator it(&l, 0);
        it++;  // 2
        // The pointer is saved first because remove() only unlinks; deleting the probe is left to
        // the caller.
        newlink *gone = *it;
        it.remove();
        delete gone;
        // The list was 3, 2, 1, 0 and the 2 is gone, so this step must land on 1, even though the
        // removed link has already been deleted.
        it++;
        EXPECT_EQ(1, static_cast<probe *>(*it)->id);
        EXPECT_EQ(3, l.size());
        // Empties the list while walking it: each pass unlinks and deletes the current link, and
        // the step must still find the next one.
        for (list_iterator all(&l, 0); all; all++) {
            newlink *n = *all;
            all.remove();
            delete n;
        }
        EXPECT_EQ(0, l.size());
        EXPECT_EQ(l.end(), l.first());
        l.append(new probe(7, nullptr));
        l.append(new probe(8, nullptr));
        l.append(new probe(9, nullptr));
        // The first five probes have been deleted one by one, so only 7, 8 and 9 remain for the
        // list to delete at the end of the block.
        EXPECT_EQ(3, probe::alive);
    }
    // The list deletes what it still holds.
    EXPECT_EQ(0, probe::alive);
}

TEST(CommandBase, DefaultsAndResultNames) {
    cm_command c;
    EXPECT_EQ(cm_command::success, c.get_result());
    EXPECT_EQ(0, c.get_executed());
    EXPECT_EQ(1, c.get_scope());
    EXPECT_EQ(nullptr, c.get_package());
    EXPECT_TRUE(c.get_condition().empty());
    EXPECT_TRUE(c.get_caption().empty());
    EXPECT_TRUE(c.get_name().empty());
    EXPECT_TRUE(c.get_log(1).empty());
    EXPECT_EQ(nullptr, c.codable_name());
    // The position in this table is the numeric value of the result, so the order must follow the
    // enumeration from 0 to 10.
    const char *names[] = {"success",
                           "success_reboot_now",
                           "success_reboot_now_reexecute",
                           "success_reboot_after",
                           "success_reboot_after_reexecute",
                           "success_in_a_reboot",
                           "success_retry",
                           "warning",
                           "temporary_failure",
                           "failure",
                           "fatal_failure"};
    for (int r = 0; r <= 10; ++r) {
        c.set_result((cm_command::result)r);
        EXPECT_EQ(names[r], text(c.map_result()));
    }
    // Just below, just above and far beyond the known results: each must give an empty text and
    // not read outside the names.
    for (int r : {-1, 11, 1000}) {
        c.set_result((cm_command::result)r);
        EXPECT_EQ("", text(c.map_result()));
    }
    // The log text of a command is its name unless a kind says otherwise.
    probe p(4, nullptr);
    EXPECT_EQ("p4", text(p.get_log(2)));
}

TEST(Composite, ChildrenGetThePackageAndCopiesAreDeep) {
    cm_package pkg;
    EXPECT_EQ(&pkg, pkg.get_package());
    EXPECT_NE(0, pkg.get_stop_on_failure());
    cm_composite_command *box = new cm_composite_command(0);
    probe *inner = new probe(1, nullptr);
    // The probe goes into the box before the box goes into the package, so the later add() must
    // hand the package down to children already there.
    box->add(inner, nullptr);
    pkg.add(box, nullptr);
    EXPECT_EQ(&pkg, box->get_package());
    EXPECT_EQ(&pkg, inner->get_package());
    codable *copy = box->clone();
    cm_composite_command *c = dynamic_cast<cm_composite_command *>(copy);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(0, c->get_stop_on_failure());
    ASSERT_EQ(1, c->get_list_ptr()->size());
    // A different address shows that the child itself was cloned and not shared. The next check
    // shows that the clone still refers to the same package.
    EXPECT_NE(static_cast<newlink *>(inner), c->get_list_ptr()->first());
    EXPECT_EQ(&pkg, static_cast<cm_command *>(c->get_list_ptr()->first())->get_package());
    delete copy;
    box->remove(inner);
    EXPECT_TRUE(box->is_empty());
}

// The walk's results and executed flags for a row of child results.
TEST(Composite, WalkStopsAndGoesOnByTheChildResults) {
    // One walk: what each child answers, whether the package stops on failure, the package's
    // result (negative when it is not checked), the children that ran, every child's executed flag
    // and the operation's text.
    struct row {
        std::vector<int> results;
        int stop_on_failure;
        int expected;
        std::vector<int> ran;
        std::vector<int> executed;
        const char *operation_result;
    };
    // In the first row child 0 succeeds and child 1 asks for a reboot with 1, so child 2 never
    // runs, yet child 1 counts as executed. With 2 or 6 the walk stops too, but the child stays
    // unexecuted. An 8 that stops the walk gives the package 9 while the text stays
    // temporary_failure, and the unknown 12 ends as 10.
    const row rows[] = {
        {{0, 1, 0}, 0, 1, {0, 1}, {1, 1, 0}, "success_reboot_now"},
        {{2, 0}, 0, 2, {0}, {0, 0}, "success_reboot_now_reexecute"},
        {{6, 0}, 0, 6, {0}, {0, 0}, "success_retry"},
        // A walk that goes on: the flags and texts (the outcome bits of a
        // complete walk are not looked at here).
        {{4, 0}, 0, -1, {0, 1}, {0, 1}, "success"},
        {{9, 0}, 0, -1, {0, 1}, {1, 1}, "success"},
        {{9, 0}, 1, 9, {0}, {1, 0}, "failure"},
        {{8, 0}, 1, 9, {0}, {1, 0}, "temporary_failure"},
        {{0, 9}, 0, -1, {0, 1}, {1, 1}, "permanent_failure"},
        {{0, 8}, 0, -1, {0, 1}, {1, 1}, "temporary_failure"},
        {{12, 0}, 0, 10, {0}, {0, 0}, "fatal_failure"},
        {{10}, 0, 10, {0}, {0}, "fatal_failure"},
    };
    for (const row &r : rows) {
        cm_package pkg;
        pkg.set_stop_on_failure(r.stop_on_failure);
        std::vector<int> runs;
        std::vector<probe *> kids;
        for (size_t i = 0; i < r.results.size(); ++i) {
            // The id is the child's position, so runs can be compared directly with the row's ran.
            kids.push_back(new probe((int)i, &runs, r.results[i]));
            pkg.add(kids.back(), nullptr);
        }
        pkg.do_execute(cm_command::a_execute, cm_command::p_do);
        if (r.expected >= 0) {
            EXPECT_EQ(r.expected, (int)pkg.get_result());
        }
        EXPECT_EQ(r.ran, runs);
        std::vector<int> executed;
        // Includes children the walk never reached, whose flag must still be 0.
        for (probe *k : kids) executed.push_back(k->get_executed());
        EXPECT_EQ(r.executed, executed);
        EXPECT_EQ(r.operation_result, text(pkg.get_operation_result()));
    }
}

// The package holds 0, a box with 1 and 2, and 3. Under the reverse action only the inside of the
// box is turned round, which gives 0, 2, 1, 3.
TEST(Composite, AReverseActionWalksNestedChildrenBackwards) {
    cm_package pkg;
    std::vector<int> runs;
    cm_composite_command *box = new cm_composite_command(0);
    box->add(new probe(1, &runs), nullptr);
    box->add(new probe(2, &runs), nullptr);
    pkg.add(new probe(0, &runs), nullptr);
    pkg.add(box, nullptr);
    pkg.add(new probe(3, &runs), nullptr);
    pkg.do_execute(cm_command::a_reverse, cm_command::p_do);
    // The package's own children always run first to last.
    EXPECT_EQ((std::vector<int>{0, 2, 1, 3}), runs);
    // Cleared so that the next comparison sees the second walk alone.
    runs.clear();
    pkg.reset_command_status();
    // The plain execute action in this phase runs the box's children forwards again, which shows
    // that the action decides the direction.
    pkg.do_execute(cm_command::a_execute, phase::undo_package_save);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), runs);
    // Phase 11 leaves every child not executed.
    EXPECT_EQ(0, box->get_executed());
}

}  // namespace
