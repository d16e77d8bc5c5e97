// The operations that finish or take back what execute left: rollback of a
// prepared operation, commit, accept of the undo ability, and verify. They
// share their start (host lookup or validation in memory) and their
// catalogue write.
#include "package/cm_package.h"

#include "actions/command_hooks.h"
#include "actions/object_data_sync.h"
#include "actions/verify_operation.h"
#include "package/package_operation_support.h"
#include "package/status_validation.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/dbstatus.h"
#include "text/traced.h"

namespace {

using package_operations::internal_call;
using package_operations::store_entry;

const int own_level = default_own_level;

int succeeded(int r) { return r == cm_command::success || r == cm_command::warning; }

// The record that a host commit stores before its walk: the state it
// commits from, in error while the walk runs.
int interrupted_commit(const cm_catalog_entry &e) {
    const zlong settled = e.get_cm_status();
    return e.get_operation_progress() == o_commit && e.get_current_cm_status() == cm_state_error_flag &&
           (settled == s_prepared || settled == s_prepared_backup_prepared || settled == s_prepared_undoable ||
            settled == s_committed_restore_prepared);
}

// The record that a host rollback stores before its walk back: the prepared
// state it rolls back, in error while the staged data goes.
int interrupted_rollback(const cm_catalog_entry &e) {
    const zlong settled = e.get_cm_status();
    return e.get_operation_progress() == o_rollback && e.get_current_cm_status() == cm_state_error_flag &&
           (settled == s_prepared || settled == s_prepared_backup_prepared || settled == s_prepared_undoable);
}

// Stores the entry in error with `operation` in progress, so that a kill
// during the walk that follows is seen; the entry in memory is unchanged.
int store_walk_mark(Persistent_Hashtable *catalog, cm_catalog_key &key, const cm_catalog_entry &e, int operation) {
    cm_catalog_entry marked(e);
    marked.set_cm_status(e.get_current_cm_status());
    marked.set_current_cm_status(cm_state_error_flag);
    marked.set_operation_progress(operation);
    return catalog != nullptr && catalog->update(key, marked) && package_operations::sync_catalog(*catalog);
}

}  // namespace

// ---- shared steps -----------------------------------------------------------------

int cm_package::start_operation(int operation, int m, int type, int *former_last, int prepare) {
    TRACED("cm_package::start_operation", own_level);
    catalog_key.set_name(name);
    catalog_key.set_version(version_text);
    int status = 0;
    if (external_call) {
        // A host call is checked against the stored state even when the host
        // validated it first: the validation looks the entry up and binds it.
        result_code = success;
        const int v = validate_cm_status(operation, 1, m, 0, &status);
        if (v == v_lookup_failed) {
            TLOG(fatal_level, "Error: failure validating the cm status");
            TRETURN(fatal_failure);
        }
        if (v == v_no_entry || catalog_entry == nullptr) {
            TLOG(fatal_level, "package entry does not exist in the catalog");
            error_type = e_no_catalog_entry;
            result_code = failure;
            TRETURN(failure);
        }
        // The validation refuses an accept of a prepared undo, which a host
        // call may still ask for: the undo package is rolled back.
        const int prepared_undo = v == v_refused && operation == o_accept && status == s_committed_restore_prepared &&
                                  catalog_entry->get_current_cm_status() == s_committed_restore_prepared;
        // A commit whose walk was interrupted left its mark (see
        // commit_package): a host commit finishes it.
        // A rollback's walk back likewise.
        const int interrupted = v == v_refused && ((operation == o_commit && interrupted_commit(*catalog_entry)) ||
                                                   (operation == o_rollback && interrupted_rollback(*catalog_entry)));
        if (interrupted) {
            TLOG(warning_level, operation == o_commit ? "an interrupted commit is run again"
                                                      : "an interrupted rollback is run again");
            catalog_entry->set_current_cm_status(catalog_entry->get_cm_status());
        }
        if (v != v_proceed && !prepared_undo && !interrupted) {
            TLOG(fatal_level, "Error: failure validating the cm status");
            // The error type of the operation's own check of the state.
            if (operation == o_commit)
                error_type = status == s_committed || status == s_committed_undoable ? e_already_committed
                                                                                      : e_commit_invalid_state;
            else
                error_type = e_invalid_state;
            result_code = failure;
            TRETURN(failure);
        }
        cm_catalog_entry *e = catalog_entry;
        if (former_last != nullptr) *former_last = e->get_last_cm_status();
        if (prepare) {
            e->set_last_cm_status();
            e->set_operation_requested(operation);
            e->set_operation_progress(operation);
            e->set_operation_result(0);
            e->set_current_result(0);
            e->set_current_cm_status(e->get_cm_status());
        }
    } else {
        const int v = validate_cm_status(operation, 1, m, 0, &status);
        if (v != v_proceed || catalog_entry == nullptr) {
            TLOG(fatal_level, "Error: failure validating the cm status");
            TRETURN(failure);
        }
    }
    catalog_entry->set_operation_mode(m);
    catalog_entry->set_operation_type(type);
    TRETURN(0);
}

void cm_package::reset_to_installed() {
    cm_catalog_entry *e = catalog_entry;
    e->set_current_cm_status(s_committed);
    e->set_cm_status(s_committed);
    e->set_last_action(a_execute);
    e->set_mode(0);
    e->set_operation_requested(o_execute);
    e->set_operation_progress(o_undefined);
    e->set_current_result(0);
    e->set_operation_result(0);
    e->set_backup_package(0);
    e->set_backup_available(0);
    e->set_committed(0);
    e->set_inverse_action(0);
}

int cm_package::write_operation_entry() {
    TRACED("cm_package::write_operation_entry", own_level);
    if (store_entry(*this)) TRETURN(1);
    TLOG(fatal_level, "Error updating the catalog entry for the package");
    TRETURN(0);
}

// ---- rollback ---------------------------------------------------------------------

int cm_package::rollback(int m, int type) {
    TRACED("cm_package::rollback", own_level);
    const int host = external_call != 0;
    executed = 1;
    set_operation_name(ustring("undo"));
    set_operation_phase(ustring("rollback"));
    set_operation_option(m);
    int r = start_operation(o_rollback, m, type);
    if (r != 0) TRETURN(r);
    cm_catalog_entry *e = catalog_entry;

    // The next state is looked up before anything is walked: a state
    // without a transition walks nothing.
    const result before = result_code;
    cm_state next;
    if (!next_cm_state(o_rollback, cm_stored_status(e->get_current_cm_status()), next)) TRETURN(fatal_failure);

    const int walks = e->get_last_action() == a_execute;
    int outcome = success;
    if (walks) {
        can_execute(a_reverse, p_prepare);
        set_operation_result(ustring("success"));
        if (!succeeded((int)result_code)) {
            TLOG(fatal_level, "Error: can_execute on rollback");
            result_code = before;
            TRETURN(failure);
        }
        result_code = before;
        // A walk back killed half way leaves neither the prepared data nor
        // none: the record shows the error, which a commit or an accept
        // refuses and a host rollback finishes.
        if (host && !store_walk_mark(catalog, catalog_key, *e, o_rollback)) {
            TLOG(fatal_level, "Error updating the catalog entry");
            error_type = e_catalog_update;
            TRETURN(fatal_failure);
        }
        TLOG(warning_level, "perform a rollback as reverse and p_prepare");
        do_execute(a_reverse, p_prepare);
        outcome = (int)result_code;
        // What the walk removed is made durable before a record says so.
        if (succeeded(outcome) && host && !sync_object_data()) {
            TLOG(fatal_level, "Error making the objects' data durable");
            outcome = failure;
        }
    }
    result_code = before;

    if (succeeded(outcome)) {
        if (host) {
            if (e->get_inverse_action() && e->get_last_action() == a_reverse) {
                outcome = delete_package_reference(0, 1);
                if (outcome != 0)
                    e->set_current_cm_status(cm_state_error_flag);
                else
                    reset_to_installed();
                write_operation_entry();
            } else {
                const int was = outcome;
                outcome = delete_package_reference(1, 1);
                if (outcome != 0) {
                    e->set_current_cm_status(cm_state_error_flag);
                    write_operation_entry();
                } else {
                    outcome = was;
                }
            }
        } else {
            e->set_current_cm_status(next);
            e->set_current_result(0);
        }
    } else {
        e->set_current_result(0);
        if (host) {
            e->set_current_cm_status(cm_state_error_flag);
            e->set_operation_progress(o_undefined);
            e->set_operation_result((int)result_code);
            if (!write_operation_entry()) {
                error_type = e_catalog_update;
                TRETURN(fatal_failure);
            }
        } else {
            e->set_cm_status(e->get_current_cm_status());
            e->set_current_cm_status(cm_state_error_flag);
        }
    }

    if (walks) {
        set_operation_phase(ustring("rollback_cleanup"));
        const result kept = result_code;
        do_execute(a_reverse, p_prepare_cleanup);
        const int cleaned = (int)result_code;
        result_code = kept;
        if (cleaned != success && outcome == success) outcome = warning;
    }
    TRETURN(outcome);
}

// ---- commit -----------------------------------------------------------------------

void cm_package::initialize_commit(int m) {
    TRACED("cm_package::initialize_commit", own_level);
    const int host = external_call != 0;
    if (!host && catalog_entry != nullptr && catalog_entry->get_current_result() == success_reboot_now) {
        // Resumed after the reboot that the walk asked for: nothing to
        // validate again.
        catalog_key.set_name(name);
        catalog_key.set_version(version_text);
    } else {
        int r = start_operation(o_commit, m, 0, nullptr, 0);
        if (r != 0) {
            if (!host) result_code = failure;
            return;
        }
    }
    cm_catalog_entry *e = catalog_entry;
    if (e->get_current_result() == success_reboot_now) {
        TLOG(warning_level, "commit called after a reboot");
        set_operation_phase(ustring("commit_after_reboot"));
        commit_phase = p_commit_after_reboot;
    } else {
        if (host) {
            TLOG(warning_level, "commit was called externally");
            e->set_operation_requested(o_commit);
            e->set_operation_progress(o_commit);
            e->set_operation_result(0);
        }
        set_operation_phase(ustring("commit"));
        commit_phase = p_commit;
    }
    e->set_last_cm_status();
}

void cm_package::check_commit(int &m) {
    TRACED("cm_package::check_commit", own_level);
    if (result_code != success) return;
    set_operation_option(m);
    if (commit_phase == p_commit_after_reboot) return;
    cm_catalog_entry *e = catalog_entry;
    const int action = e->get_last_action();
    switch (e->get_current_cm_status()) {
    case s_committed:
    case s_committed_undoable:
        TLOG(error_level, "state already committed");
        error_type = e_already_committed;
        result_code = failure;
        return;
    case s_committed_restore_prepared:
        return;
    case s_prepared_backup_prepared:
        TLOG(info_level, "backup is in status prepared");
        if (!e->get_backup_available()) {
            set_operation_phase(ustring("backup"));
            can_backup(action);
            int r = (int)result_code;
            if (r == temporary_failure && commit_phase == p_commit && is_preferably_not_in_reboot) r = success;
            if (r != success) {
                // The forgiveness asked for at the prepare counts too.
                if (r == temporary_failure && ((m | e->get_mode()) & m_preferably_undoable)) {
                    TLOG(warning_level, "avoid to do backup");
                    e->set_current_cm_status(s_prepared);
                    is_preferably_undoable = 0;
                } else {
                    TLOG(error_level, "error: cannot make backup before commit");
                    error_type = e_cannot_backup;
                    return;
                }
            }
            result_code = success;
        }
        break;
    case s_prepared:
    case s_prepared_undoable:
        break;
    default:
        TLOG(error_level, "Not valid state at all");
        error_type = e_commit_invalid_state;
        result_code = failure;
        return;
    }
    set_operation_phase(ustring("commit"));
    can_execute(action, commit_phase);
    set_operation_result(ustring("success"));
    if (result_code != success) {
        TLOG(error_level, "error: cannot execute with this phase %d", commit_phase);
        error_type = e_commit_check;
    }
}

void cm_package::commit_package(int m, int type) {
    TRACED("cm_package::commit_package", own_level);
    if (result_code != success) return;
    cm_catalog_entry *e = catalog_entry;
    if (e->get_current_result() == success_reboot_now) {
        TLOG(warning_level, "commit called after a reboot");
        const command_hooks &hooks = get_command_hooks();
        if (hooks.remove_restart_condition == nullptr || !hooks.remove_restart_condition(this)) {
            TLOG(fatal_level, "error: failed to remove restart condition");
            result_code = failure;
            return;
        }
    }
    e->set_current_result(0);
    switch (e->get_current_cm_status()) {
    case s_prepared_backup_prepared:
        if (e->get_backup_available()) {
            TLOG(info_level, "backup package already available");
            e->set_current_cm_status(s_prepared_undoable);
        } else {
            TLOG(info_level, "prepare backup package before commit");
            make_backup(e->get_last_action(), commit_phase);
            if (result_code != success) {
                if (e->get_mode() & m_preferably_undoable) {
                    TLOG(warning_level, "prepare backup failed but mode is preferably undoable");
                    result_code = success;
                    error_type = e_none;
                    e->set_current_cm_status(s_prepared);
                } else {
                    TLOG(fatal_level, "error: cannot build the backup package");
                    error_type = e_undo_package_build;
                    return;
                }
            } else {
                make_backup(e->get_last_action(), 9);
                result_code = success;
                e->set_current_cm_status(s_prepared_undoable);
            }
        }
        break;
    case s_prepared:
    case s_prepared_undoable:
        break;
    case s_committed_restore_prepared: {
        // A prepared undo: the undo package's own commit finishes it, on a
        // copy of this entry until it binds its own.
        if (!load_undo_package(0)) {
            result_code = failure;
            return;
        }
        bind_undo_package(0, 1);
        cm_package *u = undo_package;
        codable *copy = e->clone();
        delete u->get_catalog_entry();
        u->set_catalog_entry(dynamic_cast<cm_catalog_entry *>(copy));
        if (u->get_catalog_entry() == nullptr) delete copy;
        result_code = (result)u->commit(m, type);
        TLOG(info_level, "commit on the undo package returned %d", (int)result_code);
        release_undo_package();
        return;
    }
    default:
        TLOG(error_level, "Not valid state at all");
        error_type = e_commit_invalid_state;
        result_code = failure;
        return;
    }
    if (external_call) {
        // While the walk runs the files are neither the prepared ones nor the
        // committed ones: a kill leaves the record in error, which neither a
        // rollback nor an accept takes, and which a host commit finishes.
        if (!store_walk_mark(catalog, catalog_key, *e, o_commit)) {
            TLOG(fatal_level, "Error updating the catalog entry");
            error_type = e_catalog_update;
            result_code = fatal_failure;
            return;
        }
    }
    do_execute(e->get_last_action(), commit_phase);
}

int cm_package::commit(int m, int type) {
    TRACED("cm_package::commit", own_level);
    const int host = external_call != 0;
    executed = 1;
    mode = m;
    set_operation_name(ustring("commit"));
    if (m & m_auto_reboot) auto_reboot = 1;
    const result remembered = result_code;
    if (host) result_code = success;

    initialize_commit(m);
    check_commit(m);
    mode = m;
    cm_catalog_entry *e = catalog_entry;
    if (e != nullptr) {
        // The forgiveness of a failed backup that the prepare asked for
        // stays with the entry.
        e->set_mode(m | (e->get_mode() & m_preferably_undoable));
        e->set_operation_mode(m);
        e->set_operation_type(type);
    }
    if (result_code != success) {
        const int r = (int)result_code;
        if (!host) result_code = remembered;
        TRETURN(r);
    }

    commit_package(m, type);
    int outcome = (int)result_code;
    cm_state next = s_initial;
    cm_stored_status current(e->get_current_cm_status());
    cm_state current_state;
    const int has_next = current.to_state(current_state) && outcome <= fatal_failure;
    if (has_next && !next_cm_state(o_commit, current, next)) {
        if (!host) result_code = remembered;
        TRETURN(fatal_failure);
    }

    const int action = e->get_last_action();
    if (succeeded(outcome)) {
        e->set_current_cm_status(next);
        if (host) {
            e->set_cm_status(next);
            e->set_operation_result(outcome);
            e->set_operation_progress(o_undefined);
        }
        set_operation_phase(ustring("commit_cleanup"));
        do_execute(action, p_commit_cleanup);
        if (result_code != success) outcome = warning;
    } else if (outcome >= success_reboot_now && outcome <= success_retry) {
        e->set_current_result(outcome);
    } else if (outcome >= temporary_failure && outcome <= fatal_failure) {
        set_operation_phase(ustring("commit_cleanup"));
        do_execute(action, p_commit_cleanup);
        error_type = e_commit_walk;
        switch (e->get_current_cm_status()) {
        case s_prepared:
        case s_prepared_backup_prepared:
        case s_committed_restore_prepared:
            if (!host) e->set_cm_status(e->get_current_cm_status());
            e->set_current_cm_status(cm_state_error_flag);
            break;
        case s_prepared_undoable: {
            e->set_operation_progress(o_undo);
            e->set_current_cm_status(next);
            int undone;
            {
                internal_call inside(*this);
                undone = undo(1, type);
            }
            error_type = e_commit_walk;
            // An undo that did not complete leaves the entry in error.
            if (!succeeded(undone)) {
                TLOG(error_level, "the undo returned %d: the package goes in error", undone);
                if (!host) e->set_cm_status(s_prepared_undoable);
                e->set_current_cm_status(cm_state_error_flag);
            }
            break;
        }
        default:
            break;
        }
        if (host) {
            e->set_operation_progress(o_undefined);
            e->set_operation_result(outcome);
        }
    }

    if (host) {
        if (outcome < success_reboot_now && !sync_object_data()) {
            // The record says committed only of data that is durable.
            TLOG(fatal_level, "Error making the objects' data durable");
            if (e->get_current_cm_status() != cm_state_error_flag) e->set_current_cm_status(cm_state_error_flag);
            e->set_operation_progress(o_undefined);
            outcome = failure;
        }
        if (e->get_cm_status() == s_committed && action == a_reverse && e->get_inverse_action()) {
            delete_package_reference(1, 1);
        } else if (e->get_current_cm_status() == s_initial) {
            if (e->get_inverse_action() && action == a_reverse) {
                if (delete_package_reference(0, 1) != 0)
                    e->set_current_cm_status(cm_state_error_flag);
                else
                    reset_to_installed();
                write_operation_entry();
            } else {
                const int removed = delete_package_reference(1, 1);
                if (removed != 0) {
                    e->set_current_cm_status(cm_state_error_flag);
                    write_operation_entry();
                    outcome = removed;
                }
            }
        } else if (!write_operation_entry()) {
            const command_hooks &hooks = get_command_hooks();
            if (hooks.remove_restart_condition != nullptr) hooks.remove_restart_condition(this);
            TLOG(info_level, "remove restart");
            error_type = e_catalog_update;
            result_code = fatal_failure;
            TRETURN(fatal_failure);
        }
        result_code = (result)outcome;
    } else {
        result_code = remembered;
    }
    TRETURN(outcome);
}

// ---- accept -----------------------------------------------------------------------

int cm_package::accept(int m, int type) {
    TRACED("cm_package::accept", own_level);
    const int host = external_call != 0;
    executed = 1;
    mode = m;
    set_operation_name(ustring("accept"));
    set_operation_phase(ustring("commit"));
    set_operation_option(m);
    // The entry's last state as it was before this call (0 on an internal
    // call): an accepted remove is told by it.
    int former_last = 0;
    int r = start_operation(o_accept, m, type, &former_last);
    if (r != 0) TRETURN(r);
    cm_catalog_entry *e = catalog_entry;
    const int action = e->get_last_action();

    can_execute(action, p_accept);
    set_operation_result(ustring("success"));
    if (!succeeded((int)result_code)) {
        TLOG(fatal_level, "Error: can_execute on accept");
        TRETURN(failure);
    }
    const result before = result_code;
    do_execute(action, p_accept);
    int outcome = (int)result_code;
    result_code = before;
    if (!succeeded(outcome)) {
        TLOG(error_level, "Error: accept failed on do_execute with result %d", outcome);
        if (!host) e->set_cm_status(e->get_current_cm_status());
        e->set_current_cm_status(cm_state_error_flag);
    }

    switch (e->get_current_cm_status()) {
    case s_prepared_backup_prepared:
        TLOG(info_level, "undoability is just prepared");
        e->set_current_cm_status(s_prepared);
        break;
    case s_prepared_undoable:
    case s_committed_undoable: {
        const int prepared = e->get_current_cm_status() == s_prepared_undoable;
        TLOG(info_level, prepared ? "undoability is committed" : "undoability is committed and execution too");
        const int removed = delete_package_reference(0, 1);
        if (removed == 0) {
            e->set_current_cm_status(prepared ? s_prepared : s_committed);
            e->set_backup_available(0);
            e->set_backup_name(zq_pathname());  // gone with its files
        } else {
            outcome = removed;
            if (!host) e->set_cm_status(prepared ? s_prepared_undoable : s_committed_undoable);
            e->set_current_cm_status(cm_state_error_flag);
        }
        break;
    }
    case s_committed_restore_prepared: {
        TLOG(info_level, "restore is prepared");
        if (!load_undo_package(0)) TRETURN(fatal_failure);
        bind_undo_package(0, 0);
        const int rolled = undo_package->rollback(m, type);
        release_undo_package();
        TLOG(info_level, "rollback on the undo package returned %d", rolled);
        if (succeeded(rolled)) {
            // The rollback took the undo package's record and profile; its
            // block goes with the undo ability.
            const int removed = delete_package_reference(0, 1);
            if (removed == 0) {
                e->set_current_cm_status(s_committed);
                e->set_backup_available(0);
                if (rolled == warning) outcome = warning;
            } else {
                outcome = removed;
                if (!host) e->set_cm_status(s_committed_restore_prepared);
                e->set_current_cm_status(cm_state_error_flag);
            }
        } else {
            outcome = rolled;
            if (!host) e->set_cm_status(s_committed_restore_prepared);
            e->set_current_cm_status(cm_state_error_flag);
        }
        break;
    }
    case cm_state_error_flag:
        break;
    default:
        TLOG(error_level, "Not valid state at all");
        error_type = e_invalid_state;
        TRETURN(failure);
    }

    if (host) {
        if (action == a_reverse && former_last != 0 && e->get_current_cm_status() == s_committed) {
            if (delete_package_reference(1, 1) != 0) {
                TLOG(fatal_level, "Error deleting package reference");
                error_type = e_catalog_update;
                TRETURN(fatal_failure);
            }
        } else {
            e->set_operation_progress(o_undefined);
            e->set_operation_result(outcome);
            if (succeeded(outcome)) e->set_cm_status(e->get_current_cm_status());
            if (!store_entry(*this)) {
                TLOG(fatal_level, "Error updating the catalog entry");
                error_type = e_catalog_update;
                TRETURN(fatal_failure);
            }
        }
    }

    set_operation_phase(ustring("commit_cleanup"));
    const result kept = result_code;
    do_execute(action, p_accept_cleanup);
    const int cleaned = (int)result_code;
    result_code = kept;
    if (cleaned != success && outcome == success) {
        TLOG(warning_level, "accept cleanup failed with result %d", cleaned);
        outcome = warning;
    }
    TRETURN(outcome);
}

// ---- verify -----------------------------------------------------------------------

int cm_package::verify(cm_package *&failing, int m, int type) {
    TRACED("cm_package::verify", own_level);
    set_operation_name(ustring("verify"));
    set_operation_phase(ustring("commit"));
    catalog_key.set_name(name);
    catalog_key.set_version(version_text);
    executed = 1;
    result_code = success;
    if (!find_catalog_entry(0) || catalog_entry == nullptr) {
        if (result_code != success) TRETURN(fatal_failure);
        TLOG(fatal_level, "package entry does not exist in the catalog");
        error_type = e_no_catalog_entry;
        result_code = failure;
        TRETURN(failure);
    }
    cm_catalog_entry *e = catalog_entry;
    e->set_operation_mode(m);
    e->set_operation_type(type);
    int action = a_verify_reverse;
    if (e->get_last_action() == a_execute) {
        TLOG(info_level, "verify execute");
        action = a_verify_execute;
    }
    verify_operation check(failing, action, 0);
    e->set_last_cm_status();

    // The tree's verification in one phase: failing actions are copied to
    // the caller's package.
    auto walk = [&](int phase, const char *failure_text, int failure_type) {
        can_execute(action, phase);
        set_operation_result(ustring("success"));
        if (!succeeded((int)result_code)) {
            TLOG(error_level, "Error: can_execute on verify");
            return;
        }
        result_code = success;
        check.set_action(action);
        check.set_phase(phase);
        if (not_verify(check) != 0 || result_code != success) {
            TLOG(error_level, "%s", failure_text);
            error_type = failure_type;
            result_code = failure;
        }
    };
    const int undo_there = e->get_backup_available() && check_package_existence(e->get_backup_name());
    switch (e->get_cm_status()) {
    case s_initial:
        TLOG(info_level, "status is initial OK");
        break;
    case s_prepared:
    case s_prepared_backup_prepared:
        TLOG(info_level, "verify a prepared status");
        walk(p_prepare, "error: not prepared status", e_commit_invalid_state);
        break;
    case s_committed:
        TLOG(info_level, "verify a committed status");
        walk(p_do, "error: not committed status", e_not_committable);
        break;
    case s_prepared_undoable:
    case s_committed_undoable: {
        const int prepared = e->get_cm_status() == s_prepared_undoable;
        TLOG(info_level, prepared ? "verify a prepared and undoable status" : "verify a committed and undoable status");
        if (!undo_there) {
            TLOG(error_level, "error: not undoable status");
            error_type = e_not_undoable;
            result_code = failure;
        } else if (prepared) {
            walk(p_prepare, "error: not prepared status", e_commit_invalid_state);
        } else {
            walk(p_do, "error: not committed status", e_not_committable);
        }
        break;
    }
    case s_committed_restore_prepared: {
        // The prepared undo first: the undo package verifies its own
        // prepared state, its failing actions going to the same package.
        TLOG(info_level, "verify a committed status with a prepared undo");
        can_execute(action, p_do);
        set_operation_result(ustring("success"));
        if (!succeeded((int)result_code)) {
            TLOG(error_level, "Error: can_execute on verify");
            break;
        }
        if (!load_undo_package(0)) TRETURN(fatal_failure);
        bind_undo_package(0, 1);
        const int undone = undo_package->verify(failing, m, type);
        release_undo_package();
        TLOG(info_level, "verify prepared undo returned %d", undone);
        if (succeeded(undone)) {
            walk(p_do, "error: not committed status", e_not_committable);
            if (result_code == success && undone == warning) result_code = warning;
        } else {
            TLOG(error_level, "error: not prepared undoable status");
            error_type = e_verify_not_prepared_undoable;
            result_code = failure;
        }
        break;
    }
    default:
        error_type = e_invalid_state;
        result_code = failure;
        break;
    }

    const int outcome = (int)result_code;
    can_execute(action, p_do_cleanup);
    if (!succeeded(outcome)) {
        if (e->get_current_cm_status() != cm_state_error_flag) {
            e->set_current_cm_status(cm_state_error_flag);
            if (!catalog->update(catalog_key, *e)) {
                TLOG(fatal_level, "Error updating the catalog entry");
                error_type = e_catalog_update;
                TRETURN(fatal_failure);
            }
        }
    } else if (e->get_current_cm_status() == cm_state_error_flag) {
        e->set_current_cm_status(e->get_cm_status());
        if (!catalog->update(catalog_key, *e)) {
            TLOG(fatal_level, "Error updating the catalog entry");
            error_type = e_catalog_update;
            TRETURN(fatal_failure);
        }
    }
    TRETURN(outcome);
}
