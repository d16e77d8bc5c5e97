// The vocabulary that every operation of the package engine shares: the
// catalogue states and operation codes (from the store) and the size of the
// state table. Actions, phases, results, mode bits and error types are those
// of actions/operation_vocabulary.h; the stages at which `execute` resumes
// are cm_package::execute_action.
#ifndef ULVEX_PACKAGE_CM_OPERATION_H
#define ULVEX_PACKAGE_CM_OPERATION_H

#include "actions/cm_command.h"
#include "actions/operation_vocabulary.h"
#include "store/cm_db_status.h"
#include "store/cm_state.h"
#include "store/cm_stored_status.h"

// Rows and columns of cm_package::_state_diagram.
const int cm_operation_rows = o_commit + 1;
const int cm_state_columns = s_committed_restore_prepared + 1;

#endif
