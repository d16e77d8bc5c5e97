// The numbers an operation is spoken in: actions, phases, results, operation
// mode bits and error types. Each value is written once; the catalogue
// entries, profiles and the host all carry these numbers, so none of them
// may change. The plain enums are the names the engine's own code uses; the
// namespaces give the same values the names a caller reads, as in
// execute(action::install, mode::undoable, 0).
#ifndef ULVEX_ACTIONS_OPERATION_VOCABULARY_H
#define ULVEX_ACTIONS_OPERATION_VOCABULARY_H

#include "actions/cm_command.h"

// Phases of can_execute and do_execute. p_do and p_prepare are cm_command's
// own; the engine passes every phase but 4 and 11, which only the commands
// see.
enum cm_phase : int {
    p_do = cm_command::p_do,
    p_prepare = cm_command::p_prepare,
    p_commit = 3,
    p_commit_keep_references = 4,  // as p_commit, the reference counts left alone; the undo package saved as a profile
    p_commit_after_reboot = 5,
    p_accept = 6,
    p_do_cleanup = 7,  // also the phase verify checks the tree in
    p_prepare_cleanup = 8,
    p_commit_cleanup = 9,
    p_accept_cleanup = 10,
    p_undo_package_save = 11  // the undo package run while it is being saved
};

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
    // Read only by the operation log's mode text; a remove on a discovered
    // entry may carry it.
    m_not_transactional = 0x1,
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

namespace action {
constexpr int undefined = cm_command::a_undefined;
constexpr int install = cm_command::a_execute;
constexpr int remove = cm_command::a_reverse;
constexpr int verify_install = cm_command::a_verify_execute;
constexpr int verify_remove = cm_command::a_verify_reverse;
}  // namespace action

namespace phase {
constexpr int do_phase = p_do;
constexpr int prepare = p_prepare;
constexpr int commit = p_commit;
constexpr int commit_keep_references = p_commit_keep_references;
constexpr int commit_after_reboot = p_commit_after_reboot;
constexpr int accept = p_accept;
constexpr int do_cleanup = p_do_cleanup;
constexpr int prepare_cleanup = p_prepare_cleanup;
constexpr int commit_cleanup = p_commit_cleanup;
constexpr int accept_cleanup = p_accept_cleanup;
constexpr int undo_package_save = p_undo_package_save;
}  // namespace phase

namespace result {
constexpr int success = cm_command::success;
constexpr int success_reboot_now = cm_command::success_reboot_now;
constexpr int success_reboot_now_reexecute = cm_command::success_reboot_now_reexecute;
constexpr int success_reboot_after = cm_command::success_reboot_after;
constexpr int success_reboot_after_reexecute = cm_command::success_reboot_after_reexecute;
constexpr int success_in_a_reboot = cm_command::success_in_a_reboot;
constexpr int success_retry = cm_command::success_retry;
constexpr int warning = cm_command::warning;
constexpr int temporary_failure = cm_command::temporary_failure;
constexpr int failure = cm_command::failure;
constexpr int fatal_failure = cm_command::fatal_failure;
// The result's name ("success", ..., "fatal_failure"); "" outside the table.
ULVEX_EXPORT const char *name(int r);
}  // namespace result

namespace mode {
constexpr int none = 0;
constexpr int not_transactional = m_not_transactional;
constexpr int preferably_not_transactional = m_preferably_not_transactional;
constexpr int transactional = m_transactional;
constexpr int auto_commit = m_auto_commit;
constexpr int undoable = m_undoable;
constexpr int preferably_undoable = m_preferably_undoable;
constexpr int auto_accept = m_auto_accept;
constexpr int undo_ability_transactional = m_undo_ability_transactional;
constexpr int preferably_not_in_reboot = m_preferably_not_in_reboot;
constexpr int in_a_reboot = m_in_a_reboot;
constexpr int auto_reboot = m_auto_reboot;
constexpr int preview = m_preview;
constexpr int force = m_force;
constexpr int repair = m_repair;
constexpr int source = m_source;
constexpr int block_file = m_block_file;
constexpr int delta = m_delta;
constexpr int no_reboot = m_no_reboot;
}  // namespace mode

namespace error_type {
constexpr int none = e_none;
constexpr int invalid_state = e_invalid_state;
constexpr int commit_invalid_state = e_commit_invalid_state;
constexpr int not_committable = e_not_committable;
constexpr int not_undoable = e_not_undoable;
constexpr int verify_not_prepared_undoable = e_verify_not_prepared_undoable;
constexpr int already_committed = e_already_committed;
constexpr int no_catalog_entry = e_no_catalog_entry;
constexpr int catalog_remove = e_catalog_remove;
constexpr int catalog_update = e_catalog_update;
constexpr int cannot_backup = e_cannot_backup;
constexpr int undo_package_build = e_undo_package_build;
constexpr int service_cleanup = e_service_cleanup;
constexpr int prepare_check = e_prepare_check;
constexpr int do_check = e_do_check;
constexpr int commit_check = e_commit_check;
constexpr int walk_rolled_back = e_walk_rolled_back;
constexpr int walk_do_phase = e_walk_do_phase;
constexpr int commit_walk = e_commit_walk;
constexpr int no_memory = e_no_memory;
constexpr int forced_references = e_forced_references;
constexpr int internal = e_internal;
constexpr int mandatorily_undoable = e_mandatorily_undoable;
constexpr int mandatorily_committable = e_mandatorily_committable;
}  // namespace error_type

#endif
