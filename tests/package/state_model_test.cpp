// The operation state model: the state table cell by cell, its one checked
// reader, the types of states and statuses, the operation flags and their
// variables.
#include "package/cm_operation.h"
#include "package/cm_package.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "actions/operation_vocabulary.h"
#include "package/dynamic_variable_list.h"
#include "store/cm_db_status.h"
#include "store/cm_stored_status.h"
#include "text/ustring.h"

namespace {

// The table as the product documents it, row by row, each cell "next/code".
const char *const documented[cm_operation_rows] = {
    "2/0 1/2 2/7 3/2 4/2 5/2 6/2",  // o_execute
    "5/0 1/2 2/8 3/2 4/2 5/7 6/2",  // o_execute_undoable
    "1/0 1/7 2/8 3/2 4/2 5/2 6/2",  // o_prepare
    "4/0 1/2 2/8 3/2 4/7 5/2 6/2",  // o_prepare_undoable
    "3/0 1/2 2/8 3/7 4/2 5/2 6/2",  // o_prepare_backup_prepared
    "0/7 0/0 2/3 0/0 0/0 5/3 6/2",  // o_rollback
    "0/7 1/5 2/5 3/5 4/5 0/0 6/2",  // o_undo
    "0/5 1/5 2/5 3/5 4/5 6/0 6/7",  // o_undo_ep
    "0/0 1/0 2/0 3/0 4/0 5/0 6/0",  // o_verify
    "0/5 1/5 2/5 1/0 1/0 2/0 2/0",  // o_accept
    "0/3 2/0 2/3 5/0 5/0 5/3 0/0",  // o_commit
};

// The expected table is kept as text apart from the real one, so a changed cell has to be changed
// in both places. In the first row, the cell "2/0" in column 0 means that o_execute takes state 0
// to state 2 with code 0.
TEST(StateDiagram, EveryCellAsDocumented) {
    for (int op = 0; op < cm_operation_rows; ++op) {
        std::istringstream row(documented[op]);
        for (int s = 0; s < cm_state_columns; ++s) {
            std::string cell;
            ASSERT_TRUE(row >> cell) << op;
            int next = -1, code = -1;
            ASSERT_EQ(2, std::sscanf(cell.c_str(), "%d/%d", &next, &code));
            EXPECT_EQ(next, cm_package::_state_diagram[op][s].next_state) << "op " << op << " state " << s;
            EXPECT_EQ(code, cm_package::_state_diagram[op][s].code) << "op " << op << " state " << s;
            // Only the cells of code 0 move the state.
            if (code != 0) {
                // A refused operation must leave the state alone, as with "2/7" in column 2 of the
                // o_execute row. The reverse does not hold: o_verify has code 0 everywhere and
                // still stays in each state.
                EXPECT_EQ(s, next) << "op " << op << " state " << s;
            }
        }
    }
}

TEST(StateDiagram, ReaderGivesEveryCellsNextState) {
    cm_package p;
    for (int op = 0; op < cm_operation_rows; ++op) {
        for (int s = 0; s < cm_state_columns; ++s) {
            cm_state next = s_initial;
            // The reader returns 1 for every cell that exists, including those with a non-zero
            // code. The return value says only that a next state was found, not that the operation
            // is allowed there.
            ASSERT_EQ(1, p.next_cm_state(op, cm_stored_status::of((cm_state)s), next)) << op << " " << s;
            EXPECT_EQ(cm_package::_state_diagram[op][s].next_state, (int)next);
        }
    }
    // One package served all the lookups, so a single check at the end shows that none of them
    // recorded an error.
    EXPECT_EQ(error_type::none, p.get_error_type());
    EXPECT_EQ(cm_command::success, p.get_result());
}

TEST(StateDiagram, NoCellIsAnInternalError) {
    struct outside {
        int operation;
        zlong state;
    };
    // The cases go past the table on each side: operations that have no row, and the states -1 and
    // 7 around the valid range 0 to 6. Either index alone is enough to be refused.
    const outside cases[] = {
        {-1, 0}, {o_any, 0}, {o_undefined, 2}, {12, 1}, {o_commit, -1}, {o_commit, 7},
        // The error value and a flagged state are no states.
        {o_rollback, 0x10000}, {o_undo, 0x10005}, {o_verify, 0x20000},
    };
    for (const outside &c : cases) {
        // Each case gets a new package, because the error type and the result stay on the object
        // and would otherwise hide a case that failed to set them.
        cm_package p;
        // Starts from a state other than the initial one, so the check below can tell an untouched
        // output from one that was reset to 0.
        cm_state next = s_committed_restore_prepared;
        EXPECT_EQ(0, p.next_cm_state(c.operation, cm_stored_status(c.state), next)) << c.operation << " " << c.state;
        EXPECT_EQ(s_committed_restore_prepared, next);
        EXPECT_EQ(e_internal, p.get_error_type());
        EXPECT_EQ(cm_command::fatal_failure, p.get_result());
    }
}

TEST(StateDiagram, EdgeCasesOfTheLifecycle) {
    cm_package p;
    cm_state s = s_initial;
    ASSERT_EQ(1, p.next_cm_state(o_prepare_backup_prepared, cm_stored_status::of(s_initial), s));
    EXPECT_EQ(s_prepared_backup_prepared, s);
    // `s` is both input and output here. That works because the stored status is built from its
    // value before the call writes the next state. In the table this is row o_accept, column 3,
    // "1/0": from state 3 to state 1.
    ASSERT_EQ(1, p.next_cm_state(o_accept, cm_stored_status::of(s), s));
    EXPECT_EQ(s_prepared, s);  // not committed
    ASSERT_EQ(1, p.next_cm_state(o_commit, cm_stored_status::of(s_committed_restore_prepared), s));
    EXPECT_EQ(s_initial, s);
    ASSERT_EQ(1, p.next_cm_state(o_accept, cm_stored_status::of(s_committed_restore_prepared), s));
    EXPECT_EQ(s_committed, s);
}

TEST(StateTypes, StoredStatusAndDbStatusStayApart) {
    // The stored error value and the prepared state's db bits are the same
    // number; as types they are not mixed.
    cm_stored_status err = cm_stored_status::error();
    EXPECT_EQ(1, err.is_error());
    cm_state s = s_committed;
    // A failed conversion returns 0 and does not write to its output, so the caller still holds
    // the previous state and has to check the return value.
    EXPECT_EQ(0, err.to_state(s));
    EXPECT_EQ(s_committed, s);
    EXPECT_EQ(0x10000u, cm_db_status::of(s_prepared).bits());
    // Holds the five flag characters and the terminating null. The same buffer is reused by the
    // calls below, so each text has to be compared before the next one is written.
    char buf[6];
    EXPECT_STREQ("----E", err.db_status().text(buf));
    EXPECT_STREQ("-P---", cm_db_status::of(s_prepared).text(buf));
    EXPECT_STREQ("-PU--", cm_stored_status::of(s_prepared_undoable).db_status().text(buf));
    for (int i = 0; i < cm_state_columns; ++i) {
        cm_state back = s_initial;
        ASSERT_EQ(1, cm_stored_status::of((cm_state)i).to_state(back));
        EXPECT_EQ(i, (int)back);
        EXPECT_EQ(cm_db_status::of((cm_state)i), cm_stored_status::of((cm_state)i).db_status());
    }
    // Only the plain values 0 to 6 convert. A value such as 0x10001, a valid state number with a
    // further bit set, is refused and not masked down to 1.
    for (zlong w : {-1, 7, 9, 0x10001, 0x7FFFFFFF}) EXPECT_EQ(0, cm_stored_status(w).to_state(s)) << w;
    cm_operation op = o_execute;
    // 14 is the value of o_undefined and converts, although the state table has no row for it. A
    // converted operation can therefore still be refused by next_cm_state.
    EXPECT_EQ(1, to_cm_operation(14, op));
    EXPECT_EQ(o_undefined, op);
    for (int code : {-1, 12, 13, 15}) EXPECT_EQ(0, to_cm_operation(code, op)) << code;
    EXPECT_EQ(o_undefined, op);
}

// ---- operation flags ----------------------------------------------------------

struct flag_row {
    int bit;
    const char *variable;
    // Pointers to members let one loop run the same checks on each flag. The getter is present in
    // every row, while the setter may be null and has to be tested before a call.
    int (cm_package::*get)() const;
    void (cm_package::*set)(int);  // null: no setter
};

// Eleven flags, of which the three "preferably" ones have no setter and can be changed only
// through set_operation_option. A new flag needs a row here, or its bit would be counted among
// those that set nothing.
const flag_row flags[] = {
    {mode::transactional, "operation_is_transactional", &cm_package::get_is_transactional,
     &cm_package::set_is_transactional},
    {mode::preferably_not_transactional, "operation_is_preferably_not_transactional",
     &cm_package::get_is_preferably_not_transactional, nullptr},
    {mode::undoable, "operation_is_undoable", &cm_package::get_is_undoable, &cm_package::set_is_undoable},
    {mode::preferably_undoable, "operation_is_preferably_undoable", &cm_package::get_is_preferably_undoable, nullptr},
    {mode::undo_ability_transactional, "operation_is_undo_ability_transactional",
     &cm_package::get_is_undo_ability_transactional, &cm_package::set_is_undo_ability_transactional},
    {mode::auto_commit, "operation_is_auto_commit", &cm_package::get_is_auto_commit, &cm_package::set_is_auto_commit},
    {mode::auto_accept, "operation_is_auto_accept", &cm_package::get_is_auto_accept, &cm_package::set_is_auto_accept},
    {mode::preferably_not_in_reboot, "operation_is_preferably_not_in_reboot",
     &cm_package::get_is_preferably_not_in_reboot, nullptr},
    {mode::in_a_reboot, "operation_is_in_a_reboot", &cm_package::get_is_in_a_reboot, &cm_package::set_is_in_a_reboot},
    {mode::auto_reboot, "operation_is_auto_reboot", &cm_package::get_is_auto_reboot, &cm_package::set_is_auto_reboot},
    {mode::force, "operation_is_force", &cm_package::get_is_force, &cm_package::set_is_force},
};

int all_bits() {
    int m = 0;
    for (const flag_row &f : flags) m |= f.bit;
    return m;
}

TEST(OperationFlags, EachBitSetsItsFlagOnly) {
    for (const flag_row &f : flags) {
        cm_package p;
        p.set_operation_option(f.bit);
        // Rows are compared by address, so exactly one getter, the one in the same row as the bit,
        // may return 1. The new package for each bit keeps earlier flags out of the result.
        for (const flag_row &g : flags) EXPECT_EQ(&f == &g ? 1 : 0, (p.*g.get)()) << f.variable << " " << g.variable;
    }
    // Bits without a flag set none.
    cm_package q;
    // Sets every bit of the int that belongs to no row, all at once, and expects each getter to
    // stay at 0.
    q.set_operation_option(~all_bits());
    for (const flag_row &g : flags) EXPECT_EQ(0, (q.*g.get)()) << g.variable;
}

TEST(OperationFlags, NeverCleared) {
    cm_package p;
    p.set_operation_option(mode::transactional | mode::auto_commit | mode::undoable | mode::auto_accept);
    for (const flag_row &g : flags) {
        // Comparing the masked value with the whole of `g.bit` expects a flag only when all the
        // bits of its mode value were passed, which matters if a value has more than one bit.
        int expected =
            (g.bit & (mode::transactional | mode::auto_commit | mode::undoable | mode::auto_accept)) == g.bit ? 1 : 0;
        EXPECT_EQ(expected, (p.*g.get)()) << g.variable;
    }
    p.set_operation_option(mode::none);
    EXPECT_EQ(1, p.get_is_transactional() & p.get_is_auto_commit() & p.get_is_undoable() & p.get_is_auto_accept());

    cm_package q;
    q.set_operation_option(all_bits());
    for (int m : {mode::none, mode::not_transactional, mode::preferably_not_transactional, mode::transactional,
                  mode::preview, mode::repair, mode::block_file, 0x20000}) {
        // Each call adds to what is already set. Even not_transactional does not clear the
        // transactional flag, so a package that is reused keeps the options of its earlier
        // operations.
        q.set_operation_option(m);
        for (const flag_row &g : flags) EXPECT_EQ(1, (q.*g.get)()) << m << " " << g.variable;
    }

    cm_package both;
    // Two options that contradict each other are both recorded, and neither getter takes the other
    // into account. Choosing between them is left to the code that reads the flags.
    both.set_operation_option(mode::transactional | mode::preferably_not_transactional);
    EXPECT_EQ(1, both.get_is_transactional());
    EXPECT_EQ(1, both.get_is_preferably_not_transactional());
}

TEST(OperationFlags, DynamicVariablesReadTheFlags) {
    dynamic_variable_list *l = dynamic_variable_list::get_list();
    cm_package p;
    dynamic_variable_list::set_package(&p);
    // Frees the string that get_value returns after copying its text. A missing variable becomes
    // "<null>", so it cannot be mistaken for a flag that reads "false".
    auto value = [&](const char *name) {
        ustring *v = l->get_value(ustring(name));
        std::string s = v ? v->mbcs_str() : "<null>";
        delete v;
        return s;
    };
    for (const flag_row &f : flags) EXPECT_EQ("false", value(f.variable)) << f.variable;
    // The values are read again after each change on the same package, so the list has to consult
    // the package at every lookup and cannot keep an earlier answer.
    for (const flag_row &f : flags) {
        p.set_operation_option(f.bit);
        EXPECT_EQ("true", value(f.variable)) << f.variable;
    }
    // The setters clear what set_operation_option never does.
    for (const flag_row &f : flags) {
        // Calling through a null pointer to member is undefined, so the rows without a setter are
        // skipped.
        if (f.set == nullptr) continue;
        (p.*f.set)(0);
        EXPECT_EQ("false", value(f.variable)) << f.variable;
        EXPECT_EQ(0, (p.*f.get)());
        (p.*f.set)(1);
        EXPECT_EQ("true", value(f.variable)) << f.variable;
    }
    int setters = 0;
    for (const flag_row &f : flags) setters += f.set != nullptr;
    // Eleven rows less the three without a setter. The count guards against a row that loses its
    // setter and would then be skipped silently by the loop above.
    EXPECT_EQ(8, setters);

    p.set_operation_name(ustring("undo"));
    p.set_operation_phase(ustring("rollback_cleanup"));
    EXPECT_EQ("undo", value("operation_name"));
    EXPECT_EQ("rollback_cleanup", value("operation_phase"));
    EXPECT_EQ("success", value("operation_result"));
    // `p` is a local object, so the list is detached from it before it goes out of scope.
    // terminate comes last, after the final lookup through `l`.
    dynamic_variable_list::set_package(nullptr);
    dynamic_variable_list::terminate();
}

TEST(OperationModel, RunTimeMembers) {
    cm_package p;
    EXPECT_EQ(1, p.get_external_call());
    EXPECT_EQ(error_type::none, p.get_error_type());
    EXPECT_EQ(cm_package::from_start, p.get_temp_action());
    p.set_temp_action(cm_package::from_auto_commit);
    EXPECT_EQ(cm_package::from_auto_commit, p.get_temp_action());
    p.set_external_call(0);
    // Changes one member that init resets and one that it keeps. After init the external call flag
    // is back at its default of 1, while the commit phase still has the value set here.
    p.set_commit_phase(p_commit_after_reboot);
    p.init();
    EXPECT_EQ(1, p.get_external_call());  // init covers it
    EXPECT_EQ(p_commit_after_reboot, p.get_commit_phase());
}

}  // namespace
