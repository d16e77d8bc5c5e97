// The catalogue status validation: checked against the lifecycle that the
// state table gives, over the entry's markers (hidden, discovered, error,
// waiting for a reboot, not final), for host and internal calls, with a
// real catalogue file.
#include "package/status_validation.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "actions/operation_vocabulary.h"
#include "codable/pair.h"
#include "package/cm_operation.h"
#include "package/cm_package.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "support/test_support.h"
#include "text/trace.h"

using namespace ulvex_test;

namespace {

// Lies above the state numbers, so it can be or-ed onto a state without losing it: in_error()
// expects s | error_value as the status handed back for some refusals. On its own it is the
// current status of an entry in error.
const zlong error_value = 0x10000;

// Only the two status words lack a default, so entry_setup{s, s} describes a visible, undiscovered
// entry at rest in state s. Markers are then set one at a time, which keeps each test to the
// marker it is about.
struct entry_setup {
    zlong settled;
    zlong current;
    int last_action = cm_command::a_execute;
    // Any test that sets this uses 5: left in an entry that is not hidden, it makes the validation
    // answer v_waiting_for_reboot.
    int current_result = 0;
    int hidden = 0;
    int discovered = 0;
};

// The defaults stand for a plain host call. The operation has no default, so it must be assigned
// before the request goes to run().
struct request {
    int operation;
    int action = cm_command::a_execute;
    int mode = 0;
    int external = 1;
};

struct outcome {
    int result;
    // run() seeds this with 12345, so a validation that leaves the status unwritten shows up as
    // that number in a comparison.
    int status;
    // The bound entry after the call (-2: none).
    zlong current_after;
    // Read with current_after from the package's own entry, not from the catalogue, so it shows
    // what the validation did to the copy in memory.
    zlong settled_after;
};

class Validation : public temp_dir_test {
protected:
    const char *tag() const override { return "validate"; }
    void SetUp() override {
        temp_dir_test::SetUp();
        catalog.reset(new Persistent_Hashtable(zq_pathname(at("catalog").c_str()), 0));
        ASSERT_EQ(0, catalog->get_error());
    }

    // The name and version must stay the same as those set in package(): a host call finds its
    // entry by them, and with a difference every stored entry would look missing.
    cm_catalog_key key() const { return cm_catalog_key(ustring("pkg"), ustring("1.0")); }

    // Builds the entry by value, so store() and the internal branch of run() work from equal
    // entries. Hidden is expressed as the top bit of the db status, not as a field of its own.
    static cm_catalog_entry make(const entry_setup &e) {
        cm_catalog_entry r;
        r.set_cm_status(e.settled);
        r.set_current_cm_status(e.current);
        r.set_last_action(e.last_action);
        r.set_current_result(e.current_result);
        if (e.hidden) r.set_db_status((zlong)0x80000000u);
        r.set_discovered(e.discovered);
        return r;
    }

    // A failed ASSERT here leaves only this helper; the calling test goes on, so later failures
    // may just follow from this one.
    void store(const entry_setup &e) { ASSERT_EQ(1, catalog->update(key(), make(e))); }

    // Expects remove to return 1, so it may be called only while a record is stored under the key.
    void forget() {
        cm_catalog_key k = key();  // stays ours
        ASSERT_EQ(1, catalog->remove(&k));
    }

    // The package gets the fixture's catalogue as a plain pointer and must not outlive it. No
    // entry is bound and the external flag keeps its constructor value, which is what tests
    // calling validate_cm_status directly run with.
    std::unique_ptr<cm_package> package() {
        std::unique_ptr<cm_package> p(new cm_package());
        p->set_name(ustring("pkg"));
        p->set_version(ustring("1.0"));
        p->set_catalog(catalog.get());
        return p;
    }

    // Host call: the entry comes from the catalogue. Internal call: the
    // same entry bound in memory, the catalogue not read.
    outcome run(const entry_setup *e, const request &r) {
        // The record is written for internal calls too. With e null nothing is stored or bound,
        // which is how a missing entry is produced.
        if (e != nullptr) store(*e);
        std::unique_ptr<cm_package> p = package();
        if (!r.external && e != nullptr) p->set_catalog_entry(new cm_catalog_entry(make(*e)));
        p->set_external_call(r.external);
        outcome o;
        o.status = 12345;
        o.result = p->validate_cm_status(r.operation, r.action, r.mode, 0, &o.status);
        // The pointer belongs to the package's state, so both status words are copied out here,
        // before p is destroyed at the end of run().
        const cm_catalog_entry *after = p->get_catalog_entry();
        o.current_after = after ? after->get_current_cm_status() : -2;
        o.settled_after = after ? after->get_cm_status() : -2;
        // Leaves the catalogue as it was before the call, so runs in a loop do not see each
        // other's entry and run(nullptr, ...) really finds none.
        if (e != nullptr) forget();
        return o;
    }

    std::unique_ptr<Persistent_Hashtable> catalog;
};

std::string where(const request &r, zlong settled, zlong current) {
    return "op " + std::to_string(r.operation) + " action " + std::to_string(r.action) + " mode 0x" +
           std::to_string(r.mode) + (r.external ? " host" : " internal") + " status " + std::to_string(settled) +
           "/" + std::to_string(current);
}

// ---- the lifecycle list -----------------------------------------------------

struct transition {
    // One allowed move: the operation, applied in state from, leads to state to.
    int operation;
    cm_state from;
    cm_state to;
};

struct lifecycle_row {
    const char *what;
    std::vector<transition> moves;
};

// Has to be complete for the operations it names, since the test takes every unlisted state as a
// refusal. Leaving out the commit from s_prepared, for example, would make the test expect
// v_refused there.
const lifecycle_row lifecycle[] = {
    {"1: execute from s_initial",
     {{o_execute, s_initial, s_committed},
      {o_execute_undoable, s_initial, s_committed_undoable},
      {o_prepare, s_initial, s_prepared},
      {o_prepare_undoable, s_initial, s_prepared_undoable},
      {o_prepare_backup_prepared, s_initial, s_prepared_backup_prepared}}},
    {"2: commit",
     {{o_commit, s_prepared, s_committed},
      {o_commit, s_prepared_backup_prepared, s_committed_undoable},
      {o_commit, s_prepared_undoable, s_committed_undoable},
      {o_commit, s_committed_restore_prepared, s_initial}}},
    {"3: rollback",
     {{o_rollback, s_prepared, s_initial},
      {o_rollback, s_prepared_backup_prepared, s_initial},
      {o_rollback, s_prepared_undoable, s_initial}}},
    {"4: accept",
     {{o_accept, s_prepared_backup_prepared, s_prepared},
      {o_accept, s_prepared_undoable, s_prepared},
      {o_accept, s_committed_undoable, s_committed},
      {o_accept, s_committed_restore_prepared, s_committed}}},
    {"5: undo", {{o_undo, s_committed_undoable, s_initial}, {o_undo_ep, s_committed_undoable, s_committed_restore_prepared}}},
};

// The one place where the validation is stricter than the table: accept
// has a transition from s_committed_restore_prepared but is refused there.
bool refused_although_listed(const transition &t) {
    return t.operation == o_accept && t.from == s_committed_restore_prepared;
}

// Works in two passes per row: first the listed moves, as host and as internal call, then the
// remaining states of the same operations, as host calls only.
TEST_F(Validation, AgreesWithTheLifecycleList) {
    for (const lifecycle_row &row : lifecycle) {
        SCOPED_TRACE(row.what);
        std::vector<int> ops;
        for (const transition &t : row.moves) {
            // Collects each operation once for the second pass: the commit row has four moves but
            // adds o_commit a single time.
            if (std::find(ops.begin(), ops.end(), t.operation) == ops.end()) ops.push_back(t.operation);
            EXPECT_EQ((int)t.to, cm_package::_state_diagram[t.operation][t.from].next_state);
            for (int external : {1, 0}) {
                request r;
                r.operation = t.operation;
                r.external = external;
                // Settled and current status are equal, so neither the error check nor the
                // not-final check can answer before the state itself is judged.
                entry_setup e{t.from, t.from};
                outcome o = run(&e, r);
                SCOPED_TRACE(where(r, t.from, t.from));
                if (refused_although_listed(t)) {
                    EXPECT_EQ(v_refused, o.result);
                    EXPECT_EQ((int)t.from, o.status);
                } else {
                    // The status is left unchecked on this path; RequestsOfExecute compares it for
                    // calls that proceed as well.
                    EXPECT_EQ(v_proceed, o.result);
                }
            }
        }
        // From every state the row does not list, the operation is refused
        // and its cell keeps the state.
        for (int op : ops) {
            for (int s = 0; s < cm_state_columns; ++s) {
                bool listed = false;
                // Both operation and state must match. In the undo row, o_undo and o_undo_ep share
                // their start state, yet each is checked against its own moves.
                for (const transition &t : row.moves) listed |= t.operation == op && (int)t.from == s;
                if (listed) continue;
                request r;
                r.operation = op;
                entry_setup e{s, s};
                outcome o = run(&e, r);
                SCOPED_TRACE(where(r, s, s));
                EXPECT_EQ(v_refused, o.result);
                EXPECT_EQ(s, o.status);
                // A refusing cell of the state table is recognised by two things together: the
                // next state equals the column and the code is not zero.
                EXPECT_EQ(s, cm_package::_state_diagram[op][s].next_state);
                EXPECT_NE(0, cm_package::_state_diagram[op][s].code);
            }
        }
    }
    // The operations without a lifecycle row: verify and "any".
    for (int s = 0; s < cm_state_columns; ++s) {
        request v;
        v.operation = o_verify;
        entry_setup e{s, s};
        // Verify is refused in the three prepared states and proceeds in the others, whereas o_any
        // below proceeds from s_committed alone.
        bool prepared = s == s_prepared || s == s_prepared_backup_prepared || s == s_prepared_undoable;
        EXPECT_EQ(prepared ? v_refused : v_proceed, run(&e, v).result) << s;
        request any;
        any.operation = o_any;
        EXPECT_EQ(s == s_committed ? v_proceed : v_refused, run(&e, any).result) << s;
    }
}

// The refusal needs three things at once: a host call, the transactional mode and exactly
// s_prepared. Making the call internal, or starting from s_prepared_undoable, lets the same
// rollback proceed.
TEST_F(Validation, TransactionalRollbackOfAPreparedPackage) {
    entry_setup e{s_prepared, s_prepared};
    request r;
    r.operation = o_rollback;
    r.mode = mode::transactional;
    outcome o = run(&e, r);
    EXPECT_EQ(v_refused, o.result);
    EXPECT_EQ(s_prepared, o.status);
    r.external = 0;
    EXPECT_EQ(v_proceed, run(&e, r).result);
    entry_setup undoable{s_prepared_undoable, s_prepared_undoable};
    r.external = 1;
    EXPECT_EQ(v_proceed, run(&undoable, r).result);
}

// ---- markers ----------------------------------------------------------------

const int all_operations[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

TEST_F(Validation, HiddenAndWaitingEntries) {
    for (int op : all_operations) {
        for (int s = 0; s < cm_state_columns; ++s) {
            request r;
            r.operation = op;
            // Carries the error value, the discovered mark and a pending result as well, so
            // v_hidden proves that the hidden mark is looked at before those. The status is then
            // -1, not the settled state.
            entry_setup hidden{s, error_value};
            hidden.hidden = 1;
            hidden.discovered = 1;
            hidden.current_result = 5;
            outcome o = run(&hidden, r);
            EXPECT_EQ(v_hidden, o.result) << where(r, s, s);
            EXPECT_EQ(-1, o.status);

            // The pending result wins over the state table in every state and for both kinds of
            // call, even where the operation would otherwise proceed. Unlike a hidden entry, it
            // reports the settled state.
            entry_setup waiting{s, s};
            waiting.current_result = 5;
            for (int external : {1, 0}) {
                r.external = external;
                o = run(&waiting, r);
                EXPECT_EQ(v_waiting_for_reboot, o.result) << where(r, s, s);
                EXPECT_EQ(s, o.status);
            }
        }
    }
}

// The expected answer for an entry in error, by the operation families of
// the validation.
struct error_expectation {
    int result;
    int status;
    // Tells whether the validation cleared the error in the package's entry: s if it did,
    // error_value if it left it.
    zlong current_after;
};

// Depends on the numeric order of the operations: those up to o_prepare_backup_prepared form the
// execute family, and the later ones are told apart by name.
error_expectation in_error(int op, int s, int mode) {
    const zlong flagged = s | error_value;
    const bool prepared = s == s_prepared || s == s_prepared_backup_prepared || s == s_prepared_undoable;
    if (op <= o_prepare_backup_prepared) {
        // Force lets the execute family past the error but does not clear it; without force the
        // status comes back with the error bit on top of the settled state.
        if (mode & mode::force) return {v_proceed, s, error_value};
        return {v_refused, (int)flagged, error_value};
    }
    // From these two states the error is cleared first and the settled state then decides. An undo
    // of s_committed_undoable proceeds; one of s_prepared_undoable is refused with the plain
    // state, without the error bit.
    if ((op == o_undo || op == o_undo_ep) && (s == s_prepared_undoable || s == s_committed_undoable)) {
        return {s == s_committed_undoable ? v_proceed : v_refused, s, s};
    }
    if (op == o_verify) return {prepared ? v_refused : v_proceed, s, s};
    // Judged by the settled state while the error stays: s_committed with error_value proceeds and
    // current_after is still error_value.
    if (op == o_any) return {s == s_committed ? v_proceed : v_refused, s, error_value};
    // Commit, rollback, accept, and undo from any other state end here, whatever the mode: force
    // helps only the execute family.
    return {v_refused, (int)flagged, error_value};
}

TEST_F(Validation, EntriesInError) {
    for (int mode : {mode::none, mode::force}) {
        for (int op : all_operations) {
            for (int s = 0; s < cm_state_columns; ++s) {
                request r;
                r.operation = op;
                r.mode = mode;
                entry_setup e{s, error_value};
                outcome o = run(&e, r);
                error_expectation x = in_error(op, s, mode);
                SCOPED_TRACE(where(r, s, error_value));
                EXPECT_EQ(x.result, o.result);
                // The expected status is meaningful for refusals only, so it is not compared when
                // the call proceeds.
                if (x.result != v_proceed) {
                    EXPECT_EQ(x.status, o.status);
                }
                EXPECT_EQ(x.current_after, o.current_after);
                EXPECT_EQ(s, o.settled_after);
            }
        }
    }
    // The error is cleared only in the package's copy.
    entry_setup e{s_committed_undoable, error_value};
    request r;
    r.operation = o_undo;
    EXPECT_EQ(v_proceed, run(&e, r).result);
    store(e);
    cm_catalog_key k = key();
    std::unique_ptr<codable> stored(catalog->get(&k));  // a clone
    cm_catalog_entry *back = dynamic_cast<cm_catalog_entry *>(stored.get());
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(error_value, back->get_current_cm_status());
    // An internal call sees no error checks: the in-progress state decides.
    request internal;
    internal.operation = o_commit;
    internal.external = 0;
    // The two words differ on purpose: commit is allowed from s_prepared but not from s_initial,
    // so v_proceed shows that the current status was used. A host call with differing words gets
    // v_not_final instead.
    entry_setup in_progress{s_initial, s_prepared};
    EXPECT_EQ(v_proceed, run(&in_progress, internal).result);
}

TEST_F(Validation, DiscoveredEntries) {
    struct discovered_case {
        int operation;
        int action;
        int mode;
        zlong state;
        int result;
    };
    // Rows differ in few bits so that the deciding one is visible: adding transactional to the
    // forced remove turns it into a refusal, while dropping force does not.
    const discovered_case cases[] = {
        {o_execute, action::remove, mode::not_transactional | mode::force, s_committed,
         v_proceed},  // remove with force only
        {o_execute, action::remove, mode::not_transactional | mode::force | 0x20000, s_committed, v_proceed},
        {o_execute, action::remove, mode::not_transactional | mode::transactional | mode::force, s_committed,
         v_refused},
        {o_execute, action::remove, mode::not_transactional, s_committed, v_proceed},
        {o_execute, action::install, mode::transactional, s_initial,
         v_proceed},  // install: any mode but the three bits
        {o_execute, action::install, mode::preview, s_initial, v_refused},
        {o_execute, action::install, mode::repair, s_committed, v_refused},
        {o_execute, action::install, mode::source, s_committed, v_refused},
        {o_verify, action::install, mode::none, s_committed, v_refused},
        {o_commit, action::install, mode::none, s_prepared, v_proceed},
        {o_undo, action::install, mode::none, s_committed_undoable, v_proceed},
    };
    for (const discovered_case &c : cases) {
        request r;
        r.operation = c.operation;
        r.action = c.action;
        r.mode = c.mode;
        entry_setup e{c.state, c.state};
        e.discovered = 1;
        outcome o = run(&e, r);
        EXPECT_EQ(c.result, o.result) << where(r, c.state, c.state);
        // A refused discovered entry reports -1 as its status, as a hidden one does, and not the
        // state it is in.
        if (c.result == v_refused) {
            EXPECT_EQ(-1, o.status);
        }
    }
}

TEST_F(Validation, EntriesNotInAFinalState) {
    // Commit is allowed from either of these states, so the answer can only come from their
    // difference. The status reported is the settled one.
    entry_setup e{s_prepared, s_prepared_undoable};
    request r;
    r.operation = o_commit;
    outcome o = run(&e, r);
    EXPECT_EQ(v_not_final, o.result);
    EXPECT_EQ(s_prepared, o.status);

    // A settled status that is no state is rewritten as the error value.
    entry_setup broken{9, 3};
    store(broken);
    std::unique_ptr<cm_package> p = package();
    int status = 0;
    // The caller still receives the old value, 9, although the record is rewritten by this call.
    EXPECT_EQ(v_not_final, p->validate_cm_status(o_execute, 1, 0, 0, &status));
    EXPECT_EQ(9, status);
    // Opens the file a second time, so the check does not rest on what the first catalogue object
    // holds.
    Persistent_Hashtable reread(zq_pathname(at("catalog").c_str()), 0);
    cm_catalog_key k = key();
    std::unique_ptr<codable> stored(reread.get(&k));  // a clone
    cm_catalog_entry *back = dynamic_cast<cm_catalog_entry *>(stored.get());
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(error_value, back->get_cm_status());
    EXPECT_EQ(error_value, back->get_current_cm_status());
}

TEST_F(Validation, RequestsOfExecute) {
    // Here the status is compared for calls that proceed as well, so each row needs its real
    // value.
    struct execute_case {
        const char *what;
        zlong settled;
        zlong current;
        int last_action;
        int action;
        int mode;
        int result;
        int status;
    };
    // Two rows are easy to misread. Repair after a remove answers v_no_entry but reports
    // s_committed, not -1, since a record does exist. An install over s_initial depends on the
    // last action: after a remove it is v_not_final, after an install it proceeds.
    const execute_case cases[] = {
        {"again over a settled install", s_committed, s_committed, action::install, action::install, mode::none,
         v_refused, s_committed},
        {"forced over it", s_committed, s_committed, action::install, action::install, mode::force, v_proceed,
         s_committed},
        {"repair over IC---", s_committed, s_committed, action::install, action::install, mode::repair, v_proceed,
         s_committed},
        {"source over IC--E", s_committed, error_value, action::install, action::install, mode::source, v_proceed,
         s_committed},
        {"repair over IC--E of a prepared one", s_prepared, error_value, 1, 1, 0x2000, v_refused,
         (int)(s_prepared | error_value)},
        {"repair over RC---", s_committed, s_committed, action::remove, action::install, mode::repair, v_no_entry,
         s_committed},
        {"remove of a settled install", s_committed, s_committed, action::install, action::remove, mode::none,
         v_proceed, s_committed},
        {"remove of a prepared install", s_prepared, s_prepared, action::install, action::remove, mode::none, v_refused,
         s_prepared},
        {"install over an initial entry of a remove", s_initial, s_initial, action::remove, action::install, mode::none,
         v_not_final, s_initial},
        {"install over an initial entry of an install", s_initial, s_initial, action::install, action::install,
         mode::none, v_proceed, s_initial},
    };
    for (const execute_case &c : cases) {
        // Each row must give the same answer for the whole execute family; the loop relies on
        // those operations being numbered consecutively.
        for (int op = o_execute; op <= o_prepare_backup_prepared; ++op) {
            request r;
            r.operation = op;
            r.action = c.action;
            r.mode = c.mode;
            entry_setup e{c.settled, c.current};
            e.last_action = c.last_action;
            outcome o = run(&e, r);
            EXPECT_EQ(c.result, o.result) << c.what << " op " << op;
            EXPECT_EQ(c.status, o.status) << c.what << " op " << op;
        }
    }
}

TEST_F(Validation, MissingEntries) {
    for (int op : all_operations) {
        for (int mode : {mode::none, mode::force, mode::repair, mode::source}) {
            request r;
            r.operation = op;
            r.mode = mode;
            outcome o = run(nullptr, r);
            bool execute_kind = op <= o_prepare_backup_prepared;
            // Only the execute family can do without an entry, and not for repair or source. So
            // o_execute with force proceeds, o_execute with repair gives v_no_entry, and o_commit
            // gives v_no_entry in every mode.
            int expected = execute_kind && !(mode & (mode::repair | mode::source)) ? v_proceed : v_no_entry;
            EXPECT_EQ(expected, o.result) << where(r, -1, -1);
            EXPECT_EQ(-1, o.status);
        }
    }
    // An internal call with no entry bound has none either.
    request r;
    r.operation = o_rollback;
    r.external = 0;
    EXPECT_EQ(v_no_entry, run(nullptr, r).result);
}

TEST_F(Validation, LookupFailuresAreTheLookupsOwn) {
    // A result left by an earlier operation is no failed lookup.
    for (cm_command::result left : {cm_command::failure, cm_command::fatal_failure, cm_command::temporary_failure}) {
        std::unique_ptr<cm_package> p = package();
        p->set_result(left);
        // The status pointer may be null; the answer is then the result alone.
        EXPECT_EQ(v_no_entry, p->validate_cm_status(o_rollback, 1, 0, 0, nullptr));
        EXPECT_EQ(left, p->get_result());
        // The same package is asked again after the record appears, so a lookup that found nothing
        // must not be remembered as final.
        store(entry_setup{s_prepared, s_prepared});
        EXPECT_EQ(v_proceed, p->validate_cm_status(o_rollback, 1, 0, 0, nullptr));
        EXPECT_EQ(left, p->get_result());
        forget();
    }
    // A record that is no entry cannot be read.
    ASSERT_EQ(1, catalog->update(key(), pair(ustring("x"), ustring("y"))));
    std::unique_ptr<cm_package> p = package();
    int status = 0;
    EXPECT_EQ(v_lookup_failed, p->validate_cm_status(o_commit, 1, 0, 0, &status));
    EXPECT_EQ(-1, status);
    // In contrast to the loop above, a lookup that really fails does set the package's result.
    EXPECT_EQ(cm_command::fatal_failure, p->get_result());
    // No catalogue at all.
    std::unique_ptr<cm_package> q(new cm_package());
    // Execute would proceed with a missing entry, so this answer shows that an absent catalogue is
    // kept apart from an absent record.
    EXPECT_EQ(v_lookup_failed, q->validate_cm_status(o_execute, 1, 0, 0, nullptr));
}

TEST(StatusAcceptance, TableAsData) {
    // One row each for commit, rollback, accept, undo, o_undo_ep, verify and o_any. The execute
    // family has no row, so callers must expect a null pointer for it.
    EXPECT_EQ(7, cm_status_acceptance_count);
    for (int op = o_execute; op <= o_prepare_backup_prepared; ++op) EXPECT_EQ(nullptr, find_status_acceptance(op));
    for (int op : {12, 13, 14, -1}) EXPECT_EQ(nullptr, find_status_acceptance(op));
    const cm_status_acceptance *undo = find_status_acceptance(o_undo_ep);
    ASSERT_NE(nullptr, undo);
    EXPECT_STREQ("Error: package is not in the proper state for undo", undo->refusal);
    const cm_status_acceptance *verify = find_status_acceptance(o_verify);
    ASSERT_NE(nullptr, verify);
    // Mixes two accepted states with words that must not match: the error value, 7 and -1.
    for (zlong w : {(zlong)s_initial, (zlong)s_committed, error_value, (zlong)7, (zlong)-1}) {
        EXPECT_EQ(w == s_initial || w == s_committed ? 1 : 0, status_accepted(*verify, w)) << w;
    }
}

// Everything in the trace files of dir.
std::string traces_in(const std::string &dir) {
    // A directory that cannot be opened gives an empty string, which the caller sees as missing
    // trace lines. The files are joined in directory order, so the text suits substring searches
    // only.
    std::string all;
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) return all;
    while (struct dirent *e = ::readdir(d)) {
        std::string n = e->d_name;
        // Checking the length first keeps n.size() - 4 from wrapping around for short names.
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".trc") == 0) all += read_file(dir + "/" + n);
    }
    ::closedir(d);
    return all;
}

TEST_F(Validation, RefusalsAreTraced) {
    // Tracing is set up for the whole process, so it is started in a child and the other tests
    // keep theirs unchanged. Expectations that fail there reach the parent only through the
    // returned 1.
    int rc = run_in_child([&]() -> int {
        trace::initialize("sv", dir.c_str(), 2, 1000000, 0);
        entry_setup prepared{s_prepared, s_prepared};
        request r;
        r.operation = o_undo;
        run(&prepared, r);
        r.operation = o_rollback;
        r.mode = mode::transactional;
        run(&prepared, r);
        entry_setup committed{s_committed, s_committed};
        r.operation = o_execute;
        // The mode is reset because r is reused; the transactional bit of the rollback before
        // would otherwise carry over into the execute.
        r.mode = 0;
        run(&committed, r);
        entry_setup waiting{s_committed, s_committed};
        waiting.current_result = 5;
        run(&waiting, r);
        // Ends tracing before the files are read back.
        trace::terminate();
        std::string t = traces_in(dir);
        // The texts are matched byte for byte, spelling included, so a change to a message in the
        // validation has to be made here too.
        for (const char *line : {"Error: package is not in the proper state for undo",
                                 "Error: package is not in the proper state for transactional rollback",
                                 "Error: not force option or package is not IC--- status during src\rep",
                                 "Error: package waiting fro a reboot"}) {
            EXPECT_NE(std::string::npos, t.find(line)) << line;
        }
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(0, rc);
}

}  // namespace

namespace {

// An operation that validates its host call again, after the host did,
// gets the host's answer.
TEST_F(Validation, SecondValidationOfAHostCallAgrees) {
    for (int op : all_operations) {
        for (int s = 0; s < cm_state_columns; ++s) {
            // The error value matters most: for undo from s_committed_undoable the first call
            // clears the error in the bound entry, so the second call starts from a changed entry
            // and must still agree.
            for (zlong current : {(zlong)s, error_value}) {
                for (int mode : {mode::none, mode::transactional, mode::force}) {
                    store(entry_setup{s, current});
                    // One package serves both calls; a fresh one for the second would miss any
                    // effect the first leaves on the bound entry.
                    std::unique_ptr<cm_package> p = package();
                    int first = 0, second = 0;
                    int a = p->validate_cm_status(op, 1, mode, 0, &first);
                    int b = p->validate_cm_status(op, 1, mode, 0, &second);
                    EXPECT_EQ(a, b) << where(request{op, 1, mode, 1}, s, current);
                    EXPECT_EQ(first, second) << where(request{op, 1, mode, 1}, s, current);
                    forget();
                }
            }
        }
    }
}

}  // namespace
