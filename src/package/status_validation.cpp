// Whether the package's catalogue entry allows an operation.
#include "package/status_validation.h"

#include "package/cm_package.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

// A remove on a discovered entry may carry only these mode bits.
const int discovered_remove_bits = m_not_transactional | m_force | 0x20000;

// The three prepared states that rollback and commit have in common.
const unsigned any_prepared = accepts_prepared | accepts_prepared_backup_prepared | accepts_prepared_undoable;

}  // namespace

// The operations of execute have no row, since execute_answer judges them by other rules. Any
// other operation missing here passes without a check of its state, so a new operation that
// depends on the state needs a row.
const cm_status_acceptance cm_status_acceptance_table[] = {
    {o_rollback, any_prepared, "Error: package is not in the proper state for rollback"},
    {o_undo, accepts_committed_undoable, "Error: package is not in the proper state for undo"},
    {o_undo_ep, accepts_committed_undoable, "Error: package is not in the proper state for undo"},
    {o_verify, accepts_initial | accepts_committed | accepts_committed_undoable | accepts_committed_restore_prepared,
     "Error: package is not in the proper state for Verify"},
    {o_accept, accepts_prepared_backup_prepared | accepts_prepared_undoable | accepts_committed_undoable,
     "Error: package is not in the proper state for accept"},
    {o_commit, any_prepared | accepts_committed_restore_prepared,
     "Error: package is not in the proper state for commit"},
    {o_any, accepts_committed, "Error: package is not in the proper state for Install/Preview ANY"},
};

const int cm_status_acceptance_count = sizeof cm_status_acceptance_table / sizeof cm_status_acceptance_table[0];

const cm_status_acceptance *find_status_acceptance(int operation) {
    for (const cm_status_acceptance &row : cm_status_acceptance_table) {
        if (row.operation == operation) return &row;
    }
    return nullptr;
}

int status_accepted(const cm_status_acceptance &row, zlong state) {
    cm_state s;
    // The conversion must come first: s is set only for a word that is a real state, and only then
    // is the shift meaningful. State 5, for instance, tests bit 1u << 5, which is 32.
    return cm_stored_status(state).to_state(s) && (row.accepted & (1u << s)) != 0;
}

namespace {

// The request being validated.
struct status_request {
    int operation;
    int action;
    int m;
    int force;
    int repair_or_source;
    int execute_kind;  // the operations of execute
};

// Not an answer: the validation goes on.
const int go_on = -2;

// A stored entry whose current state is not its settled one: the state the
// operation is judged in, or the answer.
int unsettled_state(const trace_site &site, const status_request &rq, cm_catalog_entry &entry, zlong settled,
                    zlong current, Persistent_Hashtable *catalog, cm_catalog_key &key, zlong &state, int &out) {
    TRACE_FOR(site);
    if (cm_stored_status(current).is_error()) {
        TLOG(warning_level, "package is in error status");
        if (rq.execute_kind) {
            // Force overrides the error whatever the settled state. Repair and source do so only
            // over a package whose last settled action was an execute, as they need an installed
            // package to work on.
            if (rq.force ||
                (rq.repair_or_source && settled == s_committed && entry.get_last_action() == cm_command::a_execute)) {
                state = settled;
                return go_on;
            }
            TLOG(error_level, "Error: with pkg in error not force option or pkg not in IC--E status during src\rep");
            // Both words are merged, so the caller sees the error mark together with the settled
            // state.
            out = settled | current;
            return v_refused;
        }
        // Undo may start from an error only if the settled state is an undoable one; verify may
        // start from any. Both are then judged by the settled state.
        if (((rq.operation == o_undo || rq.operation == o_undo_ep) &&
             (settled == s_prepared_undoable || settled == s_committed_undoable)) ||
            rq.operation == o_verify) {
            // Only the copy: the operation's next catalogue update stores it.
            entry.set_current_cm_status(settled);
            state = settled;
            return go_on;
        }
        // Judged by the settled state too, but the entry keeps its error mark. The acceptance
        // table still has to agree, and it takes only a committed package.
        if (rq.operation == o_any) {
            state = settled;
            return go_on;
        }
        TLOG(error_level, "Error: package is not in the proper state for this oper");
        out = settled | current;
        return v_refused;
    }
    // The current state differs without being an error, so the entry is between two states. The
    // answer is v_not_final whatever the mode, force included.
    TLOG(error_level, "Error: package is not in a final state");
    cm_state s;
    if (!cm_stored_status(settled).to_state(s)) {
        TLOG(error_level, "invalid status set in error");
        // The settled word is no state at all, so there is nothing to return to. Both words become
        // error and are stored; a failed update is only logged and does not change the answer.
        entry.set_cm_status(cm_stored_status::error().word());
        entry.set_current_cm_status(cm_stored_status::error().word());
        if (catalog == nullptr || !catalog->update(key, entry)) {
            TLOG(fatal_level, "Error updating the catalog entry for the package");
        }
    }
    return v_not_final;
}

// The entry that a host call looked up: the state the operation is judged
// in, or the answer.
int stored_entry_state(const trace_site &site, const status_request &rq, cm_catalog_entry &entry,
                       Persistent_Hashtable *catalog, cm_catalog_key &key, zlong &state, int &out) {
    TRACE_FOR(site);
    // Comes before the status words are read, so a hidden entry leaves the caller's status at -1.
    if (entry.is_hidden()) {
        TLOG(error_level, "Error: pkg in hidden status !");
        return v_hidden;
    }
    // For a remove, the mode is masked with the permitted bits and must leave nothing: m_force
    // alone gives 0 and passes, while one bit more is refused. Preview, repair, source and verify
    // are refused whatever the action.
    if (entry.is_discovered() &&
        ((rq.action == cm_command::a_reverse && (rq.m & ~discovered_remove_bits) != 0) ||
         (rq.m & (m_preview | m_repair | m_source)) != 0 || rq.operation == o_verify)) {
        TLOG(error_level, "Error: not acceptable operation on a discovered pkg !");
        return v_refused;
    }
    const zlong settled = entry.get_cm_status();
    const zlong current = entry.get_current_cm_status();
    // Set ahead of the comparison, so that v_not_final, and a later v_proceed too, reports the
    // settled state.
    out = settled;
    if (current == settled) {
        state = settled;
        return go_on;
    }
    return unsettled_state(site, rq, entry, settled, current, catalog, key, state, out);
}

// The operations of execute, on the entry (null: none) in `state`.
int execute_answer(const trace_site &site, const status_request &rq, const cm_catalog_entry *entry, zlong state,
                   int &out) {
    TRACE_FOR(site);
    if (entry == nullptr) {
        // A plain execute may go on without an entry, but repair and source need a package that is
        // already there.
        if (rq.repair_or_source) {
            TLOG(error_level, "Error: entry is not in the catalog");
            return v_no_entry;
        }
        return v_proceed;
    }
    const zlong settled = entry->get_cm_status();
    const int last_action = entry->get_last_action();
    // Committed by a reverse means that the package was removed, so repair and source are answered
    // as if there were no entry.
    if (state == s_committed && last_action == cm_command::a_reverse && rq.repair_or_source) {
        TLOG(error_level, "Error: entry is it RC --- status !!");
        return v_no_entry;
    }
    if (state != s_initial) {
        TLOG(warning_level, "Catalog entry is not in the initial status");
        // The opposite action may follow a committed one. With a_execute last and s_committed
        // settled, a_reverse proceeds here, while a second a_execute falls through and is refused
        // unless force, repair or source is set.
        if (last_action != rq.action && settled == s_committed) return v_proceed;
        if (rq.force || (rq.repair_or_source && settled == s_committed && last_action == cm_command::a_execute)) {
            return v_proceed;
        }
        TLOG(error_level, "Error: not force option or package is not IC--- status during src\rep");
        out = state;
        return v_refused;
    }
    // The state is initial here: only the action that the entry already records may run, and the
    // opposite one gets v_not_final.
    if (last_action != rq.action) {
        TLOG(error_level, "Error: action inverted and package is not final status");
        out = state;
        return v_not_final;
    }
    return v_proceed;
}

// The other operations, by their row of the acceptance table.
int other_answer(const trace_site &site, const status_request &rq, int found, zlong state, int external_call,
                 int &out) {
    TRACE_FOR(site);
    if (!found) {
        TLOG(error_level, "Error: entry is not in the catalog");
        return v_no_entry;
    }
    const cm_status_acceptance *row = find_status_acceptance(rq.operation);
    if (row != nullptr) {
        // The table alone would let this through, as rollback accepts s_prepared. Only a call from
        // outside is stopped; a rollback started by another operation of the package goes on to
        // the table.
        if (rq.operation == o_rollback && state == s_prepared && (rq.m & m_transactional) != 0 && external_call) {
            TLOG(error_level, "Error: package is not in the proper state for transactional rollback");
            out = state;
            return v_refused;
        }
        if (!status_accepted(*row, state)) {
            TLOG(error_level, "%s", row->refusal);
            out = state;
            return v_refused;
        }
    }
    return v_proceed;
}

}  // namespace

int cm_package::validate_cm_status(int operation, int action, int m, int, int *status) {
    TRACED("cm_package::validate_cm_status", own_level);
    int ignored;
    // The helpers write through out unconditionally, so a caller that passes null gets a local in
    // its place. The value -1 stands until a state is known.
    int &out = status != nullptr ? *status : ignored;
    out = -1;
    TLOG(info_level, "Mode is %hx", (unsigned short)m);

    // The range test for execute_kind relies on the enum order: an operation placed between
    // o_execute and o_prepare_backup_prepared would be judged by execute_answer.
    const status_request rq{operation,
                            action,
                            m,
                            (m & m_force) != 0,
                            (m & (m_repair | m_source)) != 0,
                            operation >= o_execute && operation <= o_prepare_backup_prepared};

    int found = 1;
    zlong state = 0;
    cm_catalog_entry *entry = nullptr;
    if (!external_call) {
        // Called by another operation of the package: its entry in memory.
        entry = catalog_entry;
        if (entry == nullptr) {
            found = 0;
        } else {
            // An inner call takes the current state as it is and skips stored_entry_state, so the
            // hidden, discovered and unsettled checks do not apply to it.
            state = entry->get_current_cm_status();
        }
    } else {
        // The key must be filled before the lookup; unsettled_state also uses it when it stores a
        // corrected entry.
        catalog_key.set_name(name);
        catalog_key.set_version(version_text);
        // Only a failure of this lookup counts, never a result that an
        // earlier operation left in the package.
        const result before = result_code;
        // Cleared so that "not found" and "failed" can be told apart: got 0 with success still in
        // place means no entry, got 0 with another code means the lookup failed. In the second
        // case that code stays in the package; otherwise the earlier one is put back.
        result_code = success;
        const int got = find_catalog_entry(0);
        if (!got && result_code != success) {
            TLOG(error_level, "Error: failure validating the cm status");
            TRETURN(v_lookup_failed);
        }
        result_code = before;
        if (!got) {
            found = 0;
        } else {
            entry = catalog_entry;
            const int answer = stored_entry_state(TRACE_SITE, rq, *entry, catalog, catalog_key, state, out);
            if (answer != go_on) TRETURN(answer);
        }
    }

    // Applies to inner and outside calls alike and ahead of the rules for the operation, so force
    // does not get past a pending reboot.
    if (found && entry->get_current_result() == success_in_a_reboot) {
        TLOG(error_level, "Error: package waiting fro a reboot");
        out = state;
        TRETURN(v_waiting_for_reboot);
    }
    if (rq.execute_kind) TRETURN(execute_answer(TRACE_SITE, rq, found ? entry : nullptr, state, out));
    TRETURN(other_answer(TRACE_SITE, rq, found, state, external_call, out));
}
