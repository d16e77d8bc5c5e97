// The catalogue state table of the package engine and its one reader.
#include "package/cm_package.h"

#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

// Each cell: next state, code. Code 0 marks where the operation applies;
// elsewhere the state stays (2, 3, 5, 7 and 8 are kept as data, never read).
const cm_package::state_pair cm_package::_state_diagram[cm_operation_rows][cm_state_columns] = {
    /* o_execute                 */ {{2, 0}, {1, 2}, {2, 7}, {3, 2}, {4, 2}, {5, 2}, {6, 2}},
    /* o_execute_undoable        */ {{5, 0}, {1, 2}, {2, 8}, {3, 2}, {4, 2}, {5, 7}, {6, 2}},
    /* o_prepare                 */ {{1, 0}, {1, 7}, {2, 8}, {3, 2}, {4, 2}, {5, 2}, {6, 2}},
    /* o_prepare_undoable        */ {{4, 0}, {1, 2}, {2, 8}, {3, 2}, {4, 7}, {5, 2}, {6, 2}},
    /* o_prepare_backup_prepared */ {{3, 0}, {1, 2}, {2, 8}, {3, 7}, {4, 2}, {5, 2}, {6, 2}},
    /* o_rollback                */ {{0, 7}, {0, 0}, {2, 3}, {0, 0}, {0, 0}, {5, 3}, {6, 2}},
    /* o_undo                    */ {{0, 7}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {0, 0}, {6, 2}},
    /* o_undo_ep                 */ {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {6, 0}, {6, 7}},
    /* o_verify                  */ {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}},
    /* o_accept                  */ {{0, 5}, {1, 5}, {2, 5}, {1, 0}, {1, 0}, {2, 0}, {2, 0}},
    /* o_commit                  */ {{0, 3}, {2, 0}, {2, 3}, {5, 0}, {5, 0}, {5, 3}, {0, 0}},
};

int cm_package::next_cm_state(int operation, cm_stored_status state, cm_state &next) {
    TRACED("cm_package::next_cm_state", own_level);
    cm_state from;
    if (operation < 0 || operation >= cm_operation_rows || !state.to_state(from)) {
        TLOG(2, "Error: internal error, no state transition for operation %d in status 0x%x", operation,
             (unsigned)state.word());
        error_type = e_internal;
        result_code = fatal_failure;
        TRETURN(0);
    }
    // Every next state in the table is a state: the conversion cannot fail.
    to_cm_state(_state_diagram[operation][from].next_state, next);
    TLOG(4, "operation %d in status %d leads to status %d", operation, (int)from, (int)next);
    TRETURN(1);
}
