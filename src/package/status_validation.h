// What cm_package::validate_cm_status answers, and the table of the states
// from which each operation outside execute applies.
#ifndef ULVEX_PACKAGE_STATUS_VALIDATION_H
#define ULVEX_PACKAGE_STATUS_VALIDATION_H

#include "store/cm_state.h"

// Results of the validation.
enum cm_validation : int {
    v_lookup_failed = -1,
    v_proceed = 0,
    v_refused = 1,           // state, mode or kind of entry
    v_not_final = 2,         // or execute would invert the last action of an entry in s_initial
    v_no_entry = 3,          // or, under repair or source, removed and committed
    v_waiting_for_reboot = 4,
    v_hidden = 5
};

// One row: the operation, the states it accepts (bit 1 << state) and the
// trace line of a refusal.
struct cm_status_acceptance {
    int operation;
    unsigned accepted;
    const char *refusal;
};

const unsigned accepts_initial = 1u << s_initial;
const unsigned accepts_prepared = 1u << s_prepared;
const unsigned accepts_committed = 1u << s_committed;
const unsigned accepts_prepared_backup_prepared = 1u << s_prepared_backup_prepared;
const unsigned accepts_prepared_undoable = 1u << s_prepared_undoable;
const unsigned accepts_committed_undoable = 1u << s_committed_undoable;
const unsigned accepts_committed_restore_prepared = 1u << s_committed_restore_prepared;

extern const cm_status_acceptance cm_status_acceptance_table[];
extern const int cm_status_acceptance_count;

// The row of an operation; null for execute's operations (0 to 4) and for
// codes outside the table, which the validation lets pass.
const cm_status_acceptance *find_status_acceptance(int operation);

// 1 when the row accepts the stored word: only a settled state can be
// accepted, never the error value or a damaged word.
int status_accepted(const cm_status_acceptance &row, zlong state);

#endif
