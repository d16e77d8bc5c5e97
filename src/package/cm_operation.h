// The vocabulary that every operation of the package engine shares: the
// catalogue states and operation codes (from the store), the phases handed
// to the action tree, and the error types an operation leaves in the
// package. The actions are cm_command's a_execute (install), a_reverse
// (remove), a_verify_execute and a_verify_reverse; the stages at which
// `execute` resumes are cm_package::execute_action.
#ifndef ULVEX_PACKAGE_CM_OPERATION_H
#define ULVEX_PACKAGE_CM_OPERATION_H

#include "actions/cm_command.h"
#include "store/cm_db_status.h"
#include "store/cm_state.h"
#include "store/cm_stored_status.h"

// Rows and columns of cm_package::_state_diagram.
const int cm_operation_rows = o_commit + 1;
const int cm_state_columns = s_committed_restore_prepared + 1;

// Phases of can_execute and do_execute.
enum cm_phase : int {
    p_do = 1,
    p_prepare = 2,
    p_commit = 3,
    p_commit_after_reboot = 5,
    p_accept = 6,
    p_do_cleanup = 7,
    p_prepare_cleanup = 8,
    p_commit_cleanup = 9,
    p_accept_cleanup = 10
};
// Inside the command classes p_do and p_prepare are cm_command's own.
static_assert((int)cm_command::p_do == (int)p_do && (int)cm_command::p_prepare == (int)p_prepare,
              "the command's phases are the engine's");

// What `error_type` holds after an operation (cm_package::get_error_type).
enum cm_error_type : int {
    e_none = 0,
    e_invalid_state = 1,              // the action does not fit the state or last action
    e_commit_invalid_state = 3,       // commit: no valid state; verify: not prepared
    e_not_committable = 4,            // transactional mode, package not committable; verify: not committed
    e_not_undoable = 5,               // undoable mode, package not undoable; verify: not undoable
    e_verify_not_prepared_undoable = 6,
    e_already_committed = 8,
    e_no_catalog_entry = 9,
    e_catalog_remove = 10,
    e_catalog_update = 12,
    e_cannot_backup = 13,
    e_undo_package_build = 14,
    e_service_cleanup = 15,
    e_prepare_check = 16,
    e_do_check = 17,
    e_commit_check = 18,
    e_walk_rolled_back = 19,
    e_walk_do_phase = 20,
    e_commit_walk = 21,
    e_no_memory = 22,                 // also: the restart condition could not be prepared
    e_forced_references = 23,
    e_internal = 24,                  // an operation code or state the operation cannot handle
    e_mandatorily_undoable = 25,
    e_mandatorily_committable = 26
};

// Operation mode bits, as the request and the entry's `mode` hold them.
enum cm_mode_bit : int {
    m_preferably_not_transactional = 0x2,
    m_transactional = 0x4,
    m_auto_commit = 0x8,
    m_undoable = 0x10,
    m_preferably_undoable = 0x20,
    m_auto_accept = 0x40,
    m_undo_ability_transactional = 0x80,
    m_preferably_not_in_reboot = 0x100,
    m_in_a_reboot = 0x200,
    m_auto_reboot = 0x400,
    m_preview = 0x800,
    m_force = 0x1000,
    m_repair = 0x2000,
    m_source = 0x4000,
    m_block_file = 0x8000,
    m_delta = 0x40000,
    m_no_reboot = 0x80000
};

#endif
