// The catalogue's vocabulary of states and operations. A `cm_state` is a
// settled state 0 to 6 and nothing else; what an entry stores is a
// `cm_stored_status` (store/cm_stored_status.h) and what reports show is a
// `cm_db_status` (store/cm_db_status.h). An int becomes one of these enums
// only through the checked conversions below.
#ifndef ULVEX_STORE_CM_STATE_H
#define ULVEX_STORE_CM_STATE_H

#include "base/ulvex_types.h"

enum cm_state : int {
    s_initial = 0,
    s_prepared = 1,
    s_committed = 2,
    s_prepared_backup_prepared = 3,
    s_prepared_undoable = 4,
    s_committed_undoable = 5,
    s_committed_restore_prepared = 6
};

// Operation codes that an entry keeps in its requested and in-progress
// fields. 0 to 10 are the rows of the package's state table; o_any is only
// ever asked of the status validation.
enum cm_operation : int {
    o_execute = 0,
    o_execute_undoable = 1,
    o_prepare = 2,
    o_prepare_undoable = 3,
    o_prepare_backup_prepared = 4,
    o_rollback = 5,
    o_undo = 6,
    o_undo_ep = 7,
    o_verify = 8,
    o_accept = 9,
    o_commit = 10,
    o_any = 11,
    o_undefined = 14
};

// 1 and `state` set when `word` is a settled state; 0 otherwise (the error
// value, a flagged state, anything read from a damaged record).
inline int to_cm_state(zlong word, cm_state &state) {
    if (word < s_initial || word > s_committed_restore_prepared) return 0;
    state = (cm_state)word;
    return 1;
}

// 1 and `operation` set when `code` names an operation; 0 otherwise.
inline int to_cm_operation(int code, cm_operation &operation) {
    if ((code < o_execute || code > o_any) && code != o_undefined) return 0;
    operation = (cm_operation)code;
    return 1;
}

#endif
