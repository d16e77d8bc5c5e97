// The add and remove actions' decisions, against a scripted object that
// records the calls it gets: the replace and removal rules, the sharing
// rules with a real reference-count table (and one that refuses updates),
// the undo actions, and the wire forms with their object checks.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "actions/cm_add_object.h"
#include "actions/cm_object.h"
#include "actions/cm_remove_object.h"
#include "actions/operation_vocabulary.h"
#include "actions/restart.h"
#include "file_kind_support.h"
#include "package/cm_package.h"
#include "store/cm_ref_count_table.h"
#include "support/test_support.h"
#include "text/spmessage.h"

namespace {

// Answers from its fields; every call lands in `calls`.
class scripted_object : public cm_object {
public:
    // The default name "obj" is also the key under which the tests look the object up in the
    // reference-count table, so the two have to stay equal.
    explicit scripted_object(const char *n = "obj") : name(n) {}
    codable *clone() const override { return new scripted_object(*this); }
    const char *codable_name() const override { return "com.corvex.zq.cmObjects.ScriptedObject"; }
    // The comma operator records the call first and then yields the scripted answer, so a call
    // that is told to fail still shows up in `calls`.
    int add(int p) override { return note("add", p), add_result; }
    int remove(int p) override { return note("remove", p), remove_result; }
    // Has no result field to script: the check of an addition succeeds in all the tests here,
    // unlike check_remove, whose refusal can be set.
    int check_add(int p) override { return note("check_add", p), 0; }
    int check_remove(int p) override { return note("check_remove", p), check_remove_result; }
    int exists(int p) override { return note("exists", p), there; }
    int is_identical(int p) override { return note("is_identical", p), identical; }
    int is_newer() override { return note("is_newer", -1), newer; }
    int skip_data() override { return note("skip_data", -1), 0; }
    // Hands out a new heap copy that keeps the scripted answers but starts with an empty log, so
    // that calls made on the original are not taken for calls on the undo object.
    cm_object *get_undo_object() override {
        note("get_undo_object", -1);
        auto *u = new scripted_object(*this);
        u->calls.clear();
        return u;
    }
    ustring get_name() override { return ustring(name.c_str()); }

    // A negative p stands for a call without a phase and leaves the bare name: note("add", 1)
    // stores "add(1)", note("is_newer", -1) stores "is_newer".
    void note(const char *what, int p) {
        calls.push_back(p < 0 ? std::string(what) : std::string(what) + "(" + std::to_string(p) + ")");
    }
    // Compares the whole text, phase included: called("remove(1)") stays false when remove ran in
    // another phase.
    bool called(const std::string &c) const {
        for (const std::string &x : calls)
            if (x == c) return true;
        return false;
    }

    std::string name;
    // The defaults describe an object that is not there and whose operations succeed; a test sets
    // only the answers that its case depends on.
    int there = 0, identical = 0, newer = 0, add_result = 0, remove_result = 0, check_remove_result = 0;
    std::vector<std::string> calls;
};

// A table whose updates are refused.
class refusing_table : public cm_ref_count_table {
public:
    explicit refusing_table(const zq_pathname &dir) : cm_ref_count_table(dir, 1) {}
    // Returning 0 without touching the table is how the refusal reaches the action;
    // ARefusedCounterUpdateIsAWarningWithAMessage relies on it.
    int set_counter(const ustring &, const ustring &, const ustring &, int) override { return 0; }
    int reset_counter(const ustring &, const ustring &, const ustring &) override { return 0; }
};

class ObjectActions : public ulvex_test::temp_dir_test {
protected:
    const char *tag() const override { return "objact"; }
    // The base class goes first, as it prepares the directory that the tests give to their tables.
    // The name "p1" and version "1.0" set here identify this package's counter there, so the
    // lookups in the tests must use the same pair.
    void SetUp() override {
        temp_dir_test::SetUp();
        pkg.set_name(ustring("p1"));
        pkg.set_version(ustring("1.0"));
        // Routes the package's error texts into `messages`, where a test can read what an action
        // reported.
        pkg.set_error_message(&messages);
    }
    // Gives back both ends of one pair: the action through `a` and the object it works on as the
    // result. The action keeps that very object, so changing the object's fields between two runs
    // changes what the action sees next.
    scripted_object *add_action(cm_add_object *&a) {
        auto *o = new scripted_object();
        a = new cm_add_object(o);
        pkg.add(a, nullptr);
        return o;
    }
    scripted_object *remove_action(cm_remove_object *&r) {
        auto *o = new scripted_object();
        r = new cm_remove_object(o);
        pkg.add(r, nullptr);
        return o;
    }
    cm_package pkg;
    spmessage messages;
};

// The object is present in each row, so what is decided is whether the install overwrites it. That
// takes an effective action, replace set and an object that is not identical; a newer one also
// needs replace_newer.
TEST_F(ObjectActions, ReplaceRule) {
    struct row {
        int effective, replace, replace_newer, newer, identical, replaced;
    };
    // Row by row: plain replacement; kept, as it is newer and replace_newer is off; replaced, as
    // replace_newer is on; kept, as it is identical; kept, as replace is off, whatever
    // replace_newer says; kept, as the action is not effective.
    const row rows[] = {
        {1, 1, 0, 0, 0, 1}, {1, 1, 0, 1, 0, 0}, {1, 1, 1, 1, 0, 1}, {1, 1, 1, 0, 1, 0},
        {1, 0, 1, 0, 0, 0}, {0, 1, 1, 0, 0, 0},
    };
    for (const row &r : rows) {
        // A failure prints the row's inputs as digits: 11010 is the second row, with effective,
        // replace and newer set.
        SCOPED_TRACE(::testing::Message() << r.effective << r.replace << r.replace_newer << r.newer << r.identical);
        cm_add_object *a;
        scripted_object *o = add_action(a);
        o->there = 1;
        o->newer = r.newer;
        o->identical = r.identical;
        a->set_is_effective(r.effective);
        a->set_replace_if_existing(r.replace);
        a->set_replace_if_newer(r.replace_newer);
        a->do_execute(action::install, phase::do_phase);
        // Keeping the object is a success too, so the result cannot tell the rows apart; the
        // recorded calls have to.
        EXPECT_EQ(result::success, (int)a->get_result());
        EXPECT_EQ(r.replaced != 0, o->called("add(1)"));
        // A kept object's data is passed over in the do phase.
        EXPECT_EQ(r.replaced == 0, o->called("skip_data"));
        // With replace_newer set the answer could not change the decision, so the object must not
        // be asked at all.
        if (r.replace_newer) {
            EXPECT_FALSE(o->called("is_newer"));
        }
        // Takes the action out again, so that the next row starts with a package that holds no
        // action of an earlier row.
        pkg.remove(a);
    }
}

TEST_F(ObjectActions, PhasesOfTheAddAction) {
    cm_add_object *a;
    scripted_object *o = add_action(a);
    o->there = 1;  // identical: kept in the walk phases
    o->identical = 1;
    // In these phases the action passes the phase straight on. Comparing the whole log also proves
    // that it did not ask exists or is_identical first, although the object would be kept in the
    // do phase.
    for (int p :
         {phase::prepare, phase::do_cleanup, phase::prepare_cleanup, phase::commit_cleanup, phase::undo_package_save}) {
        o->calls.clear();
        a->do_execute(action::install, p);
        EXPECT_EQ(std::vector<std::string>{"add(" + std::to_string(p) + ")"}, o->calls) << p;
    }
    // The accept phases must not reach the object in any way, not even with a question.
    for (int p : {phase::accept, phase::accept_cleanup}) {
        o->calls.clear();
        a->do_execute(action::install, p);
        EXPECT_TRUE(o->calls.empty()) << p;
    }
    // A phase that the install does not take ends in failure instead of being ignored.
    a->do_execute(action::install, 12);
    EXPECT_EQ(result::failure, (int)a->get_result());
    // The same phase is passed on to the object when installing, as the loop above shows, but is a
    // failure when removing: which phases are valid depends on the action.
    a->do_execute(action::remove, phase::undo_package_save);
    EXPECT_EQ(result::failure, (int)a->get_result());
    o->calls.clear();
    a->do_execute(action::install, phase::commit);  // kept: no skip outside the do phase
    EXPECT_FALSE(o->called("skip_data"));
}

TEST_F(ObjectActions, SharedObjectsAreCountedPerPackage) {
    cm_ref_count_table table(zq_pathname(dir.c_str()), 1);
    pkg.set_ref_count_table(&table);
    cm_add_object *a;
    scripted_object *o = add_action(a);
    // The shared flag is what makes the install enter this package in the table during the do
    // phase.
    o->set_is_shared(1);
    a->do_execute(action::install, phase::do_phase);
    EXPECT_EQ(1, table.get_ref_count(ustring("obj"), ustring("p1"), ustring("1.0")));
    a->do_execute(action::install, phase::commit_keep_references);  // phase 4 leaves the table alone
    // Written straight into the table, which stands in for a second package that installed the
    // same object.
    table.set_counter(ustring("obj"), ustring("p2"), ustring("1.0"), 1);

    // Another package still holds it: only this package's counter goes.
    o->there = 1;
    // Forgets the calls of the install, so that the check below sees only what the removal did.
    o->calls.clear();
    a->do_execute(action::remove, phase::do_phase);
    EXPECT_EQ(result::success, (int)a->get_result());
    EXPECT_FALSE(o->called("remove(1)"));
    // The lookup with three keys reads one package's counter, now 0. The lookup by name alone
    // still finds the 1 of p2, and that is the reason the object itself had to stay.
    EXPECT_EQ(0, table.get_ref_count(ustring("obj"), ustring("p1"), ustring("1.0")));
    EXPECT_EQ(1, table.get_ref_count(ustring("obj")));
}

TEST_F(ObjectActions, TheRemovalRuleWithoutATableMeansNoOtherHolder) {
    cm_add_object *a;
    scripted_object *o = add_action(a);
    o->there = 1;
    o->identical = 1;
    // The package was given no table, so nothing can speak for another holder and only the
    // identity of the object decides.
    a->do_execute(action::remove, phase::do_phase);
    EXPECT_TRUE(o->called("remove(1)"));
    // A modified object stays unless remove_if_modified is set.
    o->identical = 0;
    o->calls.clear();
    a->do_execute(action::remove, phase::do_phase);
    EXPECT_FALSE(o->called("remove(1)"));
}

// An object that the kind does not see may be missing or at a path that
// the kind refuses to reach: the removal's check and walk ask the kind, so
// that a refusal fails the removal instead of passing over the object.
TEST_F(ObjectActions, TheRemovalOfAnAbsentObjectAsksTheKind) {
    struct row {
        int effective, refused;
    };
    // The third row shows that the effective flag comes before the refusal: an action that is not
    // effective succeeds because it never asks the object.
    for (const row &w : {row{1, 0}, row{1, 1}, row{0, 1}}) {
        SCOPED_TRACE(::testing::Message() << "effective " << w.effective << ", refused " << w.refused);
        cm_add_object *a;
        scripted_object *o = add_action(a);
        a->set_is_effective(w.effective);
        // `there` stays 0, so exists reports no object. `identical` is 0 as well, yet the removal
        // must still be tried: the rule that keeps a modified object does not apply to one that is
        // not seen.
        o->check_remove_result = w.refused ? 9 : 0;
        o->remove_result = w.refused ? 9 : 0;
        // The object's own code has to come out unchanged as the action's result, not turned into
        // a general failure: 9 in gives 9 out, and 0 where nothing was asked or refused.
        const int expected = w.effective && w.refused ? 9 : 0;
        // The check has to go through check_remove and the run through remove, and both must reach
        // the same result; otherwise a removal could pass its check and then fail halfway.
        a->can_execute(action::remove, phase::do_phase);
        EXPECT_EQ(expected, (int)a->get_result());
        EXPECT_EQ(w.effective != 0, o->called("check_remove(1)"));
        a->do_execute(action::remove, phase::do_phase);
        EXPECT_EQ(expected, (int)a->get_result());
        EXPECT_EQ(w.effective != 0, o->called("remove(1)"));
        pkg.remove(a);
    }
}

TEST_F(ObjectActions, ARefusedCounterUpdateIsAWarningWithAMessage) {
    refusing_table table(zq_pathname(dir.c_str()));
    pkg.set_ref_count_table(&table);
    cm_add_object *a;
    scripted_object *o = add_action(a);
    o->set_is_shared(1);
    a->do_execute(action::install, phase::do_phase);
    // The install goes on with a warning, since only the bookkeeping failed, and the message has
    // to name the object concerned.
    EXPECT_EQ(result::warning, (int)a->get_result());
    // Ends the test on a null text, which strstr must not be given.
    ASSERT_NE(nullptr, messages.get_msgstr());
    EXPECT_NE(nullptr, std::strstr(messages.get_msgstr(), "obj"));
}

TEST_F(ObjectActions, TheRemoveActionRunAsksTheTableAsItsCheckDoes) {
    cm_ref_count_table table(zq_pathname(dir.c_str()), 1);
    pkg.set_ref_count_table(&table);
    // Not marked shared, but another package counts it.
    table.set_counter(ustring("obj"), ustring("p2"), ustring("1.0"), 1);
    cm_remove_object *r;
    scripted_object *o = remove_action(r);
    o->there = 1;
    // For a remove action, installing is the direction that removes the object. The check has to
    // see the count of p2 and leave the object alone, just as the run below does.
    r->can_execute(action::install, phase::do_phase);
    EXPECT_FALSE(o->called("check_remove(1)"));
    r->do_execute(action::install, phase::do_phase);
    EXPECT_EQ(result::success, (int)r->get_result());
    EXPECT_FALSE(o->called("remove(1)"));
    // The action drops no counter that belongs to another package: p2 still holds its 1.
    EXPECT_EQ(1, table.get_ref_count(ustring("obj")));
    // Its undo does not put the object back.
    std::unique_ptr<cm_command> u(r->get_undo_command(action::install));
    auto *ur = dynamic_cast<cm_remove_object *>(u.get());
    ASSERT_NE(nullptr, ur);
    // The run removed nothing, so its undo is a remove action that is switched off, not an add
    // action that would write the object anew.
    EXPECT_EQ(0, ur->get_is_effective());
}

// Verifying a remove action turns the usual question round: success means that the object is gone,
// or that it stays for the sake of another package.
TEST_F(ObjectActions, TheRemoveActionVerificationFailsWhileTheObjectIsThere) {
    cm_remove_object *r;
    scripted_object *o = remove_action(r);
    o->there = 1;
    r->do_execute(action::verify_install, phase::do_phase);
    EXPECT_EQ(result::failure, (int)r->get_result());
    o->there = 0;
    r->do_execute(action::verify_install, phase::do_phase);
    EXPECT_EQ(result::success, (int)r->get_result());
    // A shared one that others hold is good.
    cm_ref_count_table table(zq_pathname(dir.c_str()), 1);
    pkg.set_ref_count_table(&table);
    table.set_counter(ustring("obj"), ustring("p2"), ustring("1.0"), 1);
    // The same state that failed at the start; only the table with the count of p2 differs now, so
    // the success must come from there.
    o->there = 1;
    r->do_execute(action::verify_install, phase::do_phase);
    EXPECT_EQ(result::success, (int)r->get_result());
    pkg.set_ref_count_table(nullptr);
}

TEST_F(ObjectActions, UndoActions) {
    cm_add_object *a;
    scripted_object *o = add_action(a);
    // Missing: the undo removes what the install creates, with count -1.
    std::unique_ptr<cm_command> u(a->get_undo_command(action::install));
    // The kind of undo depends on what the install would do to the object at this moment, so the
    // test changes the object's answers and asks the same action again.
    auto *ur = dynamic_cast<cm_remove_object *>(u.get());
    ASSERT_NE(nullptr, ur);
    EXPECT_EQ(-1, ur->get_object()->get_ref_count());
    // Replaced: the undo puts the old one back.
    o->there = 1;
    // The undo_ settings of the action become the plain settings of its undo: the 0 set here comes
    // back as replace_if_existing of the new action.
    a->set_undo_replace_if_existing(0);
    // reset destroys the previous undo action, so `ur` must not be used from here on.
    u.reset(a->get_undo_command(action::install));
    auto *ua = dynamic_cast<cm_add_object *>(u.get());
    ASSERT_NE(nullptr, ua);
    EXPECT_EQ(0, ua->get_replace_if_existing());
    EXPECT_EQ(1, ua->get_replace_if_newer());
    // Kept and not shared: nothing to undo.
    o->identical = 1;
    u.reset(a->get_undo_command(action::install));
    EXPECT_EQ(nullptr, u.get());
    // A null undo alone could also mean an error; the success result tells the caller that there
    // was just nothing to do.
    EXPECT_EQ(result::success, (int)a->get_result());
    // Removing the package: the undo adds it back.
    u.reset(a->get_undo_command(2));
    // The object's state is the one that gave no undo for the install, so the answer depends on
    // the action asked for as well as on the object.
    EXPECT_NE(nullptr, dynamic_cast<cm_add_object *>(u.get()));
}

TEST_F(ObjectActions, NamesAndLogTexts) {
    cm_add_object *a;
    add_action(a);
    cm_remove_object *r;
    remove_action(r);
    // The name states what the action is for and stays fixed, while the log text follows the
    // direction of the run: an add action that is being undone or removed logs "remove obj", and a
    // remove action the reverse.
    EXPECT_EQ("add obj", std::string(a->get_name().mbcs_str()));
    EXPECT_EQ("remove obj", std::string(a->get_log(2).mbcs_str()));
    EXPECT_EQ("remove obj", std::string(r->get_name().mbcs_str()));
    EXPECT_EQ("add obj", std::string(r->get_log(4).mbcs_str()));
}

// A shared object has a count of at least 1. Setting the flag lifts -2 to 1 but leaves 3 alone,
// and clearing the flag does not lower the count, so the 3 survives.
TEST_F(ObjectActions, SharedFlagInvariant) {
    scripted_object o;
    o.set_ref_count(-2);
    o.set_is_shared(1);
    EXPECT_EQ(1, o.get_ref_count());
    o.set_ref_count(3);
    o.set_is_shared(1);
    EXPECT_EQ(3, o.get_ref_count());
    o.set_is_shared(0);
    EXPECT_EQ(3, o.get_ref_count());
}

// ---- wire forms ------------------------------------------------------------------

TEST(ObjectActionWire, AddActionRoundTripWithARealKind) {
    using namespace file_kind_test;
    ASSERT_NE(nullptr, api().make);
    // The last two values are the shared flag and the reference count, which are checked again
    // after the decoding as 1 and 2.
    cm_add_object a(make_object({"dir/file.txt", 0, 0640, "bytes", 1, 2}));
    // These two get the opposite of their defaults, 1 and 0, so a field lost on the way would show
    // up as a default value.
    a.set_replace_if_existing(0);
    a.set_replace_if_newer(1);
    a.set_undo_remove_if_modified(1);
    a.set_is_effective(0);
    ulvex_test::bytes wire = ulvex_test::encoded(&a);
    // Starts at a value other than success, so that the 0 below proves that the decoding set it.
    int error = -1;
    std::unique_ptr<codable> back(ulvex_test::decoded(wire, &error));
    EXPECT_EQ(0, error);
    auto *b = dynamic_cast<cm_add_object *>(back.get());
    ASSERT_NE(nullptr, b);
    ASSERT_NE(nullptr, b->get_object());
    EXPECT_EQ("add dir/file.txt", std::string(b->get_name().mbcs_str()));
    EXPECT_EQ(0, b->get_replace_if_existing());
    EXPECT_EQ(1, b->get_replace_if_newer());
    EXPECT_EQ(1, b->get_undo_remove_if_modified());
    EXPECT_EQ(0, b->get_is_effective());
    EXPECT_EQ(2, b->get_object()->get_ref_count());
    EXPECT_EQ(1, b->get_object()->is_shared());
    // Encoding the decoded action again must give the same bytes, which also covers the fields
    // that have no check of their own above.
    EXPECT_EQ(wire, ulvex_test::encoded(b));
}

TEST(ObjectActionWire, RemoveActionHasNoField202) {
    using namespace file_kind_test;
    cm_remove_object r(make_object({"x", 0, 0644, ""}));
    r.set_is_effective(0);
    ulvex_test::bytes wire = ulvex_test::encoded(&r);
    std::unique_ptr<codable> back(ulvex_test::decoded_cleanly(wire));
    auto *b = dynamic_cast<cm_remove_object *>(back.get());
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(0, b->get_is_effective());
    EXPECT_EQ(wire, ulvex_test::encoded(b));
    // 201 is is_effective here; 203 and 204 follow it directly.
    r.set_undo_replace_if_existing(0);
    // Differs from the value set just before, so that exchanging the two neighbouring fields would
    // be noticed.
    r.set_undo_replace_if_newer(1);
    std::unique_ptr<codable> again(ulvex_test::decoded_cleanly(ulvex_test::encoded(&r)));
    auto *c = dynamic_cast<cm_remove_object *>(again.get());
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(0, c->get_undo_replace_if_existing());
    EXPECT_EQ(1, c->get_undo_replace_if_newer());
}

TEST(ObjectActionWire, AnActionWithoutItsObjectFailsTheDecoding) {
    // The casts give both actions one common type, which the braced list needs; `keep` then owns
    // each of them for its turn of the loop.
    for (codable *made : {(codable *)new cm_add_object(nullptr), (codable *)new cm_remove_object(nullptr)}) {
        std::unique_ptr<codable> keep(made);
        int error = 0;
        std::unique_ptr<codable> back(ulvex_test::decoded(ulvex_test::encoded(made), &error));
        EXPECT_NE(0, error) << made->codable_name();
        // And the action is harmless if a caller uses it anyway.
        cm_command *c = dynamic_cast<cm_command *>(back.get());
        // The decoder may hand back an action along with the error. Running it has to end in a
        // failure result, not in a use of the object it lacks.
        if (c != nullptr) {
            c->do_execute(action::install, phase::do_phase);
            EXPECT_EQ(result::failure, (int)c->get_result());
        }
    }
    // An object field that holds something else than a file-system object.
    struct add_with_restart : public cm_add_object {
        add_with_restart() : cm_add_object(nullptr) {}
        // Calls the base version by its qualified name, so the add action's own fields are left
        // out, then puts a restart where the object belongs. The type name is inherited, so the
        // record still claims to be an add action.
        void encode_object(encoder &e) const override {
            cm_command::encode_object(e);
            e.encode_object_field(200, &r);
        }
        restart r;
    };
    add_with_restart odd;
    int error = 0;
    std::unique_ptr<codable> back(ulvex_test::decoded(ulvex_test::encoded(&odd), &error));
    EXPECT_NE(0, error);
}

TEST(RestartAction, WireDefaultsAndUndo) {
    restart r;
    // The mode is 1 from the constructor; ARecordWithoutItsFieldsGivesZeros relies on this to show
    // that decoding overwrites it.
    EXPECT_EQ(1, r.get_restart_mode());
    r.set_execute_option(0);
    r.set_undo_option(2);
    r.set_reverse_option(1);
    std::unique_ptr<codable> back(ulvex_test::decoded_cleanly(ulvex_test::encoded(&r)));
    auto *b = dynamic_cast<restart *>(back.get());
    ASSERT_NE(nullptr, b);
    EXPECT_TRUE(*b == r);
    std::unique_ptr<cm_command> u(r.get_undo_command(action::install));
    auto *ur = dynamic_cast<restart *>(u.get());
    ASSERT_NE(nullptr, ur);
    // The undo runs with the option meant for undoing: undo_option 2 of the original becomes the
    // execute_option of the new action.
    EXPECT_EQ(2, ur->get_execute_option());
    // No undo for this action is a regular answer, as the success result on the next line
    // confirms; being null, the pointer leaves nothing to free.
    EXPECT_EQ(nullptr, r.get_undo_command(3));
    EXPECT_EQ(result::success, (int)r.get_result());
    EXPECT_EQ("immediately", std::string(from_reboot_option(2).mbcs_str()));
    // A value outside the known options falls back to "none" instead of failing.
    EXPECT_EQ("none", std::string(from_reboot_option(7).mbcs_str()));
}

TEST(RestartAction, ARecordWithoutItsFieldsGivesZeros) {
    // The command's fields only: what a plain command record carries.
    cm_command plain;
    // Writes the base fields alone, so the restart reads a record that ends before its own fields
    // begin.
    ulvex_test::bytes fields = ulvex_test::encoded_with([&](encoder &e) { plain.cm_command::encode_object(e); });
    restart r;
    decode_channel channel(new array_input_channel(fields.data(), (int)fields.size()), nullptr);
    decoder d(&channel);
    r.decode_object(d, 1);
    // The constructor set this to 1, so the 0 shows that a missing field is stored as zero and
    // does not leave the default in place.
    EXPECT_EQ(0, r.get_restart_mode());
    EXPECT_EQ(0, r.get_undo_option());
}

TEST(RestartAction, RunMarksThePackage) {
    cm_package pkg;
    restart *r = new restart();
    pkg.add(r, nullptr);
    struct row {
        int action, phase, result;
    };
    // The valid phases differ per action: removing succeeds in the commit phase but fails in the
    // three other phases listed for it.
    for (const row &x : {row{action::install, phase::do_phase, result::success},
                         row{action::install, phase::commit_cleanup, result::success},
                         row{action::remove, phase::commit, result::success},
                         row{action::remove, phase::commit_keep_references, result::failure},
                         row{action::remove, phase::commit_after_reboot, result::failure},
                         row{action::remove, phase::undo_package_save, result::failure},
                         row{action::verify_install, phase::do_phase, result::success}}) {
        // Clears the mark before each row, so that a mark left by the row before cannot pass for
        // this one's.
        pkg.set_restart_internal(0);
        r->do_execute(x.action, x.phase);
        EXPECT_EQ(x.result, (int)r->get_result()) << x.action << ":" << x.phase;
        // Expected for the failing rows too: the package is marked whatever the result of the run.
        EXPECT_EQ(1, pkg.check_restart_internal());
    }
}

}  // namespace

namespace {

// Keys from a table; every key asked for is recorded.
class keyed_importer : public ulvex_test::blank_importer {
public:
    std::map<std::string, int> values;
    std::string keyword;
    int shared_supported = 0;
    std::vector<std::string> asked;
    int kind = -1;
    // Goes through get_integer, so both types share one table and one record of the keys asked
    // for.
    int get_boolean(const ustring &k, int &v) override { return get_integer(k, v); }
    int get_integer(const ustring &k, int &v) override {
        asked.push_back(k.mbcs_str());
        auto it = values.find(k.mbcs_str());
        // A missing key returns 0 and leaves v untouched, so the caller's value stays as it was.
        if (it == values.end()) return 0;
        v = it->second;
        return 1;
    }
    int is_shared_supported() override { return shared_supported; }
    void set_action_kind(int k) override { kind = k; }
    ustring get_action_keyword() override { return ustring(keyword.c_str()); }
};

// Turns what is exported into text lines in the order of the calls, so that comparing the list
// checks the keys, their values and their order at once.
class keyed_exporter : public ulvex_test::blank_exporter {
public:
    std::vector<std::string> lines;
    std::string keyword;
    int shared_supported = 0;
    void put_boolean(const ustring &k, int v) override { lines.push_back(std::string(k.mbcs_str()) + "=" + std::to_string(v)); }
    void put_string(const ustring &k, const ustring &v) override {
        // A null text is written as empty, which is how an unset condition becomes "condition=".
        lines.push_back(std::string(k.mbcs_str()) + "=" + (v.mbcs_str() ? v.mbcs_str() : ""));
    }
    int is_shared_supported() override { return shared_supported; }
    ustring get_action_keyword() override { return ustring(keyword.c_str()); }
    void begin_stanza(const ustring &n) override { lines.push_back(std::string("{") + n.mbcs_str()); }
    void end_stanza() override { lines.push_back("}"); }
};

TEST(ObjectActionDefinition, AddActionKeys) {
    cm_add_object a(new scripted_object());
    keyed_importer imp;
    imp.values = {{"replace_if_existing", 0}, {"replace_if_newer", 1}, {"remove_if_modified", 1}, {"is_shared", 1}};
    imp.shared_supported = 1;
    a.import(imp);
    // The importer starts with kind -1, so the 1 shows that the action announced itself.
    EXPECT_EQ(1, imp.kind);
    EXPECT_EQ(0, a.get_replace_if_existing());
    EXPECT_EQ(1, a.get_replace_if_newer());
    EXPECT_EQ(1, a.get_remove_if_modified());
    EXPECT_EQ(1, a.get_object()->is_shared());

    // The registry-key kind neither reads nor writes replace_if_newer.
    cm_add_object reg(new scripted_object());
    keyed_importer imp2;
    imp2.keyword = "add_win_registry_key";
    // Offers the key on purpose: the 0 expected below shows that the action ignores it for this
    // keyword, not that it was missing.
    imp2.values = {{"replace_if_newer", 1}};
    reg.import(imp2);
    EXPECT_EQ(0, reg.get_replace_if_newer());
    keyed_exporter exp;
    exp.keyword = "add_win_registry_key";
    reg.export_(exp);
    EXPECT_EQ((std::vector<std::string>{"condition=", "replace_if_existing=1", "remove_if_modified=0"}), exp.lines);
    // An exporter without shared support writes no "is_shared".
    keyed_exporter plain;
    // The action is shared after its import, so only the exporter's lack of support can keep the
    // "is_shared" line out.
    a.export_(plain);
    EXPECT_EQ((std::vector<std::string>{"condition=", "replace_if_existing=0", "replace_if_newer=1",
                                        "remove_if_modified=1"}),
              plain.lines);
}

TEST(ObjectActionDefinition, RestartStanza) {
    restart r;
    keyed_importer imp;
    imp.values = {{"during_install", 2}, {"during_undo", 1}};
    r.import(imp);
    EXPECT_EQ(2, r.get_execute_option());
    // The table has no key for the removal, so this option keeps its 0.
    EXPECT_EQ(0, r.get_reverse_option());
    EXPECT_EQ(1, r.get_undo_option());
    // An option without a text of its own: it must come out as "none", while 2 gives "immediately"
    // and 1 gives "after".
    r.set_reverse_option(9);
    keyed_exporter exp;
    r.export_(exp);
    // The condition comes after the restart's own keys here, whereas the add action writes it
    // first; the order is part of what is compared.
    EXPECT_EQ((std::vector<std::string>{"{restart", "during_install=immediately", "during_remove=none",
                                        "during_undo=after", "condition=", "}"}),
              exp.lines);
}

}  // namespace
