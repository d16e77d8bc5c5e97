// execute: install or remove a package. The preparation of the catalogue
// entry and of the mode, the phase runner that walks the tree once with its
// cleanup walk, and the driver that runs the stages, commits or accepts at
// once when asked, and writes the profile and the catalogue entry.
#include "package/cm_package.h"

#include <memory>
#include <new>

#include "actions/command_hooks.h"
#include "actions/object_data_sync.h"
#include "base/input_channel.h"
#include "base/sys_calls.h"
#include "config/base_configuration.h"
#include "fs/file.h"
#include "package/dynamic_variable_list.h"
#include "package/package_operation_support.h"
#include "package/sp_object.h"
#include "package/status_validation.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "store/dbstatus.h"
#include "text/spmessage.h"
#include "text/traced.h"
#include "zip/unzipping_channel.h"

namespace package_operations {

int store_entry(cm_package &p) {
    Persistent_Hashtable *catalog = p.get_cm_catalog();
    cm_catalog_entry *e = p.get_catalog_entry();
    if (catalog == nullptr || e == nullptr) return 0;
    e->update_installed_filepack_time();
    std::unique_ptr<cm_catalog_key> key(p.get_catalog_key());
    return catalog->update(*key, *e) && sync_catalog(*catalog);
}

// A record is on the disk, in a catalogue file that is itself there, before
// the walk it announces changes the root, and before the caller is told that
// an operation ended: a power cut could otherwise leave a changed root under
// a lost record, or lose a finished operation.
int sync_catalog(Persistent_Hashtable &catalog) {
    if (sys::fdatasync(catalog.get_handle().get_handle()) != 0) return 0;
    zq_pathname dir = catalog.get_file_name().get_parent();
    return sys::sync_directory(dir.empty() ? nullptr : dir.mbcs_str());
}

}  // namespace package_operations

namespace {

using package_operations::internal_call;
using package_operations::store_entry;

const int own_level = default_own_level;

// A distribution id names a file of the "devices" directory only when it
// is one plain component: no separator, no "." or "..", no NUL.
int is_plain_component(const ustring &id) {
    if (id.empty()) return 0;
    for (zulong i = 0; i < id.size(); ++i) {
        zunit c = id[i];
        if (c == '/' || c == '\\' || c == 0) return 0;
    }
    ustring dot("."), dots("..");
    return id.compare(dot, 0) != 0 && id.compare(dots, 0) != 0;
}

int has_device_marker(const ustring &dist_id) {
    TRACED("has_device_marker", own_level);
    if (dist_id.empty()) return 0;
    if (!is_plain_component(dist_id)) {
        TLOG(warning_level, "distribution id '%s' is no plain file name: no device marker", cm_text(dist_id));
        return 0;
    }
    zq_pathname marker = base_configuration().get_work_directory();
    if (marker.empty()) return 0;
    marker += "devices";
    marker += dist_id;
    return file(marker).exists();
}

// Whether the operation accepts the entry's current state (the status
// validation's table).
int accepts_current_state(int operation, const cm_catalog_entry &e) {
    const cm_status_acceptance *row = find_status_acceptance(operation);
    return row != nullptr && status_accepted(*row, e.get_current_cm_status());
}

int catalogue_holds(cm_package &p) {
    Persistent_Hashtable *catalog = p.get_cm_catalog();
    if (catalog == nullptr) return 0;
    std::unique_ptr<cm_catalog_key> key(p.get_catalog_key());
    return catalog->contains(key.get());
}

enum profile_outcome { profile_written = 0, profile_not_written, profile_not_stored };

// A fresh profile: the new file is written, the entry pointed at it and
// stored, and only then the old one removed. On a failure the entry names
// the old profile again; a new file that the catalogue may name stays.
// A profile that is missing is not removed again.
profile_outcome replace_profile(cm_package &p, cm_package &profile, int clear_discovered) {
    TRACED("replace_profile", own_level);
    cm_catalog_entry *e = p.get_catalog_entry();
    zq_pathname old_profile = e->get_profile_name();
    zq_pathname fresh;
    // The fresh name appears only with the whole profile behind it.
    if (!profile.write_new_profile(fresh)) return profile_not_written;
    e->set_profile_name(fresh);
    if (clear_discovered && e->is_discovered()) e->set_discovered(0);
    if (!store_entry(p)) {
        // The catalogue may hold either record now: both files stay.
        e->set_profile_name(old_profile);
        return profile_not_stored;
    }
    if (!old_profile.empty() && old_profile.to_string().compare(fresh.to_string(), 0) != 0) {
        file old_file(old_profile);
        if ((old_file.exists() || old_file.is_link()) && !old_file.remove(0))
            TLOG(error_level, "cannot remove the old profile %s", old_profile.mbcs_str());
    }
    return profile_written;
}

// An undo package that is gone is no longer named by the record; a record
// that counted on it shows the error state: it cannot be undone.
void drop_missing_backup(cm_catalog_entry &e) {
    TRACED("drop_missing_backup", own_level);
    const zq_pathname backup = e.get_backup_name();
    if (backup.empty() || file(backup).exists()) return;
    TLOG(warning_level, "the undo package %s is gone: the record no longer names it", backup.mbcs_str());
    const int counted_on = e.get_backup_available();
    e.set_backup_name(zq_pathname());
    e.set_backup_available(0);
    if (counted_on) e.set_current_cm_status(cm_state_error_flag);
}

// The trace of a failed profile step; its error type. A profile that
// cannot be written is a record that cannot be brought up to date.
int profile_failure(profile_outcome o) {
    TRACED("profile_failure", own_level);
    TLOG(fatal_level, o == profile_not_written ? "Error downloading the list" : "Error updating the catalog entry");
    return e_catalog_update;
}

}  // namespace

// ---- preparation ------------------------------------------------------------------

void cm_package::initialize_execute(int action, int m) {
    TRACED("cm_package::initialize_execute", own_level);
    int found = find_catalog_entry(1);
    cm_catalog_entry *e = catalog_entry;
    if (result_code != success || e == nullptr) {
        // No catalogue, a record that cannot be read, or no memory for one.
        result_code = fatal_failure;
        error_type = e_no_catalog_entry;
        return;
    }
    if (!found) {
        TLOG(info_level, "Catalog entry is not in catalog");
        e->set_cm_status(s_initial);
        e->set_current_cm_status(s_initial);
        e->set_last_action(action);
        e->set_mode(m);
        e->set_operation_requested(o_execute);
        e->set_operation_progress(o_undefined);
        e->set_internal_package(internal_package);
        e->set_current_result(0);
        e->set_operation_result(0);
        e->set_backup_package(0);
        e->set_backup_available(0);
        e->set_inverse_action(0);
        e->set_committed(0);
        if (backup_package) e->set_backup_package(1);
    } else if (has_device_marker(dist_id)) {
        e->set_cm_status(s_initial);
        e->set_current_cm_status(s_initial);
        return;
    } else if (e->get_cm_status() == s_initial) {
        if (e->get_last_action() != action) {
            TLOG(error_level, "error invalid action and state, action and last_action");
            result_code = failure;
            error_type = e_invalid_state;
        }
    } else {
        TLOG(info_level, "Catalog entry is not in the initial status");
        const int forced = (m & (m_force | m_repair | m_source)) != 0;
        const int inverts = e->get_last_action() != action && e->get_cm_status() == s_committed;
        if (forced || inverts) {
            executed = 0;
            last_result = 0;
            // A copy to go back to when the run fails: the record of what is
            // installed now.
            if (inverts || forced) {
                if (inverts) TLOG(info_level, "invert action");
                delete _previous_catalog_entry;
                _previous_catalog_entry = new (std::nothrow) cm_catalog_entry(*e);
                if (_previous_catalog_entry == nullptr) {
                    TLOG(fatal_level, "Error: allocating memory for _previous_catalog_entry");
                    result_code = fatal_failure;
                    error_type = e_no_memory;
                    return;
                }
            }
            reset_command_status();
            e->set_inverse_action(0);
            e->set_committed(0);
            if (e->get_last_action() != action) e->set_inverse_action(1);
            if (m & m_block_file) {
                e->set_cm_status(s_initial);
                e->set_current_cm_status(s_initial);
                e->set_backup_available(0);
                e->set_backup_package(0);
            }
            e->set_last_action(action);
            e->set_mode(m);
            e->set_operation_requested(o_execute);
            e->set_operation_progress(o_undefined);
            e->set_internal_package(internal_package);
            e->set_current_result(0);
            e->set_operation_result(0);
        } else {
            TLOG(error_level, "error invalid action and state");
            result_code = failure;
            error_type = e_invalid_state;
        }
    }
    e->set_last_cm_status();
}

namespace {

// One attribute test: message 209 with the attribute's text.
void attribute_conflict(cm_package &p, const char *trace_text, const char *argument, int &result_error,
                        int type) {
    TRACED("attribute_conflict", own_level);
    TLOG(fatal_level, "%s", trace_text);
    spmessage *m = p.get_error_message();
    if (m != nullptr) m->add(209, argument, (const char *)nullptr);
    result_error = type;
}

}  // namespace

void cm_package::check_execute(int action, int &m) {
    TRACED("cm_package::check_execute", own_level);
    if (result_code != success) return;
    cm_catalog_entry *e = catalog_entry;
    if (e == nullptr) {
        result_code = failure;
        error_type = e_no_catalog_entry;
        return;
    }
    const int not_connected = !connected;
    int conflict = 0;
    if (not_connected && (m & m_undoable) && (undoable & 0x1))
        attribute_conflict(*this, "mode is undoable but package is not", "not undoable", conflict, e_not_undoable);
    else if (not_connected && !(m & m_undoable) && (undoable & 0x4))
        attribute_conflict(*this, "mode is not undoable but package is mandatory", "undoable", conflict,
                           e_mandatorily_undoable);
    if (conflict == 0 && (m & m_preferably_undoable)) {
        if (undoable & 0x1) {
            TLOG(info_level, "mode is preferably_undoable but package is not undoable");
            ::reset(m, m_preferably_undoable);
        } else if (undoable & 0x4) {
            TLOG(info_level, "mode is preferably_undoable and package is mandatory undoable");
            ::reset(m, m_preferably_undoable);
            ::set(m, m_undoable);
        }
    }
    if (conflict == 0) {
        if (not_connected && (m & m_transactional) && (committable & 0x1))
            attribute_conflict(*this, "mode is transactional but package is not committable", "not committable",
                               conflict, e_not_committable);
        else if (not_connected && !(m & m_transactional) && (committable & 0x4))
            attribute_conflict(*this, "mode is not transactional but package is committable", "committable",
                               conflict, e_mandatorily_committable);
    }
    if (conflict != 0) {
        result_code = failure;
        error_type = conflict;
        return;
    }
    if ((m & m_preferably_not_transactional) && (committable & 0x4)) {
        TLOG(info_level, "mode is preferably_not_transactional and package is committable mandatory");
        ::reset(m, m_preferably_not_transactional);
        ::set(m, m_transactional);
    }

    set_operation_option(m);
    if (e->get_operation_progress() != o_undefined) return;

    TLOG(info_level, "the operation in progress is still undefined");
    e->set_operation_progress(o_execute);

    if (m & (m_undoable | m_preferably_undoable | m_undo_ability_transactional)) {
        if ((m & m_transactional) && (m & m_undo_ability_transactional)) {
            e->set_operation_progress(o_prepare_backup_prepared);
        } else {
            set_operation_phase(ustring("backup"));
            can_backup(action);
            set_operation_result(ustring("success"));
            int r = (int)result_code;
            if (r == success) {
                e->set_operation_progress(o_execute_undoable);
            } else if (r == temporary_failure && (m & m_preferably_undoable)) {
                e->set_operation_progress(o_execute);
                ::reset(m, m_preferably_undoable);
                is_preferably_undoable = 0;
                result_code = success;
            } else {
                if (r == temporary_failure)
                    TLOG(error_level, "backup cannot be done for a temporary failure");
                else
                    TLOG(error_level, "backup cannot be done");
                result_code = failure;
                error_type = e_cannot_backup;
                return;
            }
        }
    }

    // The prepare phase turns the do-phase operations into their prepared
    // forms.
    auto to_prepared = [e]() {
        if (e->get_operation_progress() == o_execute) e->set_operation_progress(o_prepare);
        else if (e->get_operation_progress() == o_execute_undoable) e->set_operation_progress(o_prepare_undoable);
    };
    // The tree's check for the prepare phase; false, with the failure set,
    // when it cannot be done.
    auto prepare_check = [&]() {
        set_operation_phase(ustring("prepare"));
        can_execute(action, p_prepare);
        set_operation_result(ustring("success"));
        if (result_code == success) return true;
        TLOG(error_level, "execute with phase p_prepare cannot be done");
        result_code = failure;
        error_type = e_prepare_check;
        return false;
    };
    if ((m & m_transactional) && !(m & m_preferably_not_transactional)) {
        if (!prepare_check()) return;
        to_prepared();
    } else {
        set_operation_phase(ustring("commit"));
        can_execute(action, p_do);
        set_operation_result(ustring("success"));
        int r = (int)result_code;
        if (r == temporary_failure && (m & m_preferably_not_transactional) && committable != 0) {
            TLOG(warning_level, "execute with phase p_do failed for a temporary failure");
            is_preferably_not_transactional = 0;
            is_transactional = 1;
            if (!prepare_check()) return;
            ::reset(m, m_preferably_not_transactional);
            ::set(m, m_transactional);
            to_prepared();
        } else if (r != success) {
            if (r == temporary_failure)
                TLOG(error_level, "execute with phase p_do cannot be done for a temporary failure");
            else
                TLOG(error_level, "execute with phase p_do cannot be done");
            result_code = failure;
            error_type = e_do_check;
            return;
        }
    }
    e->set_operation_requested(e->get_operation_progress());
}

// ---- phase runner -----------------------------------------------------------------

void cm_package::execute_package(int action, int m, int type) {
    TRACED("cm_package::execute_package", own_level);
    cm_catalog_entry *e = catalog_entry;
    if (e == nullptr) {
        error_type = e_internal;
        result_code = fatal_failure;
        return;
    }
    const int operation = e->get_operation_progress();
    int cleanup_phase;
    switch (operation) {
    case o_execute:
    case o_execute_undoable:
        TLOG(warning_level, "perform do_execute with phase p_do");
        set_operation_phase(ustring("commit"));
        do_execute(action, p_do);
        set_operation_phase(ustring("commit_cleanup"));
        cleanup_phase = p_do_cleanup;
        break;
    case o_prepare:
    case o_prepare_undoable:
    case o_prepare_backup_prepared:
        TLOG(warning_level, "perform do_execute with phase p_prepare");
        set_operation_phase(ustring("prepare"));
        do_execute(action, p_prepare);
        set_operation_phase(ustring("prepare_cleanup"));
        cleanup_phase = p_prepare_cleanup;
        break;
    default:
        TLOG(fatal_level, "error: internal error, operation in progress %d", operation);
        error_type = e_internal;
        result_code = fatal_failure;
        return;
    }
    TLOG(warning_level, "execute/reverse returned a result = %d", (int)result_code);
    const result walked = result_code;
    cm_state next;
    if (!next_cm_state(operation, cm_stored_status::of(s_initial), next)) return;
    result_code = walked;

    switch ((int)walked) {
    case success:
    case warning:
        executed = 1;
        do_execute(action, cleanup_phase);
        TLOG(warning_level, "cleanup returned a result = %d", (int)result_code);
        result_code = (result_code != success || walked != success) ? warning : success;
        e->set_current_result(0);
        e->set_operation_result((int)result_code);
        e->set_current_cm_status(next);
        break;
    case success_reboot_now:
    case success_reboot_now_reexecute:
        e->set_current_result((int)walked);
        TLOG(warning_level, "We are going to reboot now");
        break;
    case success_reboot_after:
        e->set_current_result((int)walked);
        TLOG(warning_level, "We are going to reboot after");
        break;
    case success_reboot_after_reexecute:
        e->set_current_result((int)walked);
        TLOG(warning_level, "We are going to reboot to reexecute");
        break;
    case success_in_a_reboot:
        executed = 1;
        do_execute(action, cleanup_phase);
        result_code = success_in_a_reboot;
        executed = 0;
        e->set_current_result(success_in_a_reboot);
        e->set_operation_result(success_in_a_reboot);
        e->set_current_cm_status(next);
        break;
    case success_retry:
        e->set_current_result(success_retry);
        TLOG(warning_level, "We are going to retry");
        break;
    case temporary_failure:
    case failure: {
        executed = 1;
        e->set_current_result(0);
        e->set_operation_result((int)walked);
        do_execute(action, cleanup_phase);
        TLOG(warning_level, "cleanup returned a result = %d", (int)result_code);
        result_code = walked;
        int cleaned = 0;
        switch (operation) {
        case o_execute:
            e->set_cm_status(next);
            e->set_current_cm_status(cm_state_error_flag);
            e->set_operation_progress(o_undefined);
            error_type = e_walk_do_phase;
            result_code = failure;
            return;
        case o_execute_undoable: {
            e->set_operation_progress(o_undo);
            e->set_current_cm_status(next);
            TLOG(warning_level, "perform an undo to cleanup");
            internal_call inside(*this);
            cleaned = undo(1, type);
            error_type = e_walk_do_phase;
            break;
        }
        default: {
            e->set_operation_progress(o_rollback);
            e->set_current_cm_status(next);
            TLOG(warning_level, "perform a rollback to cleanup");
            internal_call inside(*this);
            cleaned = rollback(m, type);
            error_type = e_walk_rolled_back;
            break;
        }
        }
        // The walk's failure is what the host learns; a cleanup that did
        // not complete leaves the entry marked in error, so that a repair
        // run finds it.
        if (cleaned != success && cleaned != warning) {
            TLOG(error_level, "the cleanup returned %d: the package goes in error", cleaned);
            cm_state settled;
            if (!cm_stored_status(e->get_cm_status()).to_state(settled) || e->get_operation_progress() != o_undefined)
                e->set_cm_status(next);
            e->set_current_cm_status(cm_state_error_flag);
            e->set_operation_progress(o_undefined);
        }
        result_code = walked;
        break;
    }
    default:
        e->set_current_result(0);
        e->set_operation_result((int)walked);
        e->set_cm_status(next);
        e->set_current_cm_status(cm_state_error_flag);
        e->set_operation_progress(o_undefined);
        result_code = fatal_failure;
        break;
    }
}

// ---- the driver -------------------------------------------------------------------

int cm_package::execute(int action, int m, int type) {
    TRACED("cm_package::execute", own_level);
    TLOG(warning_level, "action to be executed is %d with mode is %x", action, m);

    catalog_key.set_name(name);
    catalog_key.set_version(version_text);
    result_code = success;
    mode = m;
    auto fail_run = [this](int type) {
        error_type = type;
        result_code = fatal_failure;
        return (int)fatal_failure;
    };

    if (operation_name.compare(ustring("undo"), 0) != 0) {
        if (action == a_execute) {
            set_operation_name(ustring("install"));
            if (backup_package) {
                set_operation_name(ustring("undo"));
                exec_action = from_start;
            }
        } else {
            set_operation_name(ustring("remove"));
        }
    }

    int warned = 0;
    int stage = (int)exec_action;
    const int resumed = stage != from_start;
    if (stage != from_start && catalog_entry == nullptr) {
        // A resumed run works on the entry that its walk saved.
        find_catalog_entry(0);
        if (catalog_entry == nullptr) {
            TLOG(fatal_level, "package entry does not exist in the catalog");
            error_type = e_no_catalog_entry;
            result_code = failure;
            TRETURN(failure);
        }
    }

    if (stage == from_start) {
        initialize_execute(action, m);
        if (catalog_entry != nullptr) {
            catalog_entry->set_operation_mode(m);
            catalog_entry->set_operation_type(type);
        }
        check_execute(action, m);
        if (result_code == success && (m & m_force) && (m & m_block_file)) {
            TLOG(warning_level, "Mode force and binary_file found. Deleting package reference...");
            int r = delete_package_reference(1, 1);
            if (r != 0) {
                result_code = (result)r;
                error_type = e_forced_references;
                TRETURN(r);
            }
            catalog_entry->set_profile_name(zq_pathname());
            catalog_entry->set_backup_name(zq_pathname());
        }
        if (result_code == success) {
            mode = m;
            catalog_entry->set_mode(m);
            catalog_entry->set_package_type(package_type);
            catalog_entry->set_versioning_type(versioning_type);
            catalog_entry->set_dependency(dependency);
            make_backup(action, 0);
            if (result_code != success) {
                if (!(m & m_preferably_undoable)) {
                    if (backup_package) result_code = (result)11;
                    TRETURN((int)result_code);
                }
                TLOG(warning_level, "backup failed but mode is preferably undoable");
                result_code = success;
                error_type = e_none;
                int op = catalog_entry->get_operation_progress();
                if (op == o_execute_undoable) {
                    catalog_entry->set_operation_progress(o_execute);
                } else if (op == o_prepare_undoable) {
                    catalog_entry->set_operation_progress(o_prepare);
                } else {
                    TLOG(fatal_level, "error: internal error");
                    error_type = e_internal;
                    result_code = fatal_failure;
                    TRETURN(fatal_failure);
                }
            }
            temp_action = from_walk;
            stage = from_walk;
        } else {
            if (backup_package) result_code = (result)11;
            TRETURN((int)result_code);
        }
    }

    cm_catalog_entry *e = catalog_entry;
    const int reboot_flags = is_auto_reboot || is_in_a_reboot || is_preferably_not_in_reboot;
    int run_walk = 0, run_commit = 0, run_accept = 0;
    switch (stage) {
    case from_walk:
        run_walk = 1;
        [[fallthrough]];
    case from_auto_commit:
        run_commit = 1;
        [[fallthrough]];
    case from_auto_accept:
        run_accept = 1;
        break;
    default:
        TLOG(fatal_level, "error: internal error, no stage %d", stage);
        error_type = e_internal;
        result_code = failure;
        break;
    }

    std::unique_ptr<cm_catalog_entry> stored_before;
    zq_pathname walk_profile;
    if (run_walk && !resumed && !backup_package && !store_walk_record(stored_before, walk_profile)) {
        TLOG(fatal_level, "Error updating the catalog entry");
        // Nothing walked: the undo package made for this run goes again.
        if (!catalog_entry->get_backup_name().empty()) delete_package_reference(0, 1);
        error_type = e_catalog_update;
        result_code = fatal_failure;
        TRETURN(fatal_failure);
    }
    if (run_walk) {
        execute_package(action, m, type);
        // A walk that stopped the operation names no error type of its own.
        if (result_code == fatal_failure && error_type == e_none) error_type = e_walk_do_phase;
    }

    if (run_commit && (result_code == success || result_code == warning) && (m & m_auto_commit) &&
        (m & m_transactional)) {
        // Only a prepared package is committed: anything else would leave a
        // package that is installed without its record.
        if (!accepts_current_state(o_commit, *e)) {
            TLOG(warning_level, "no auto-commit: the package is not in a state to commit");
        } else if (!reboot_flags && !sync_object_data()) {
            TLOG(fatal_level, "Error making the objects' data durable");
            e->set_current_cm_status(cm_state_error_flag);
            e->set_operation_progress(o_undefined);
            error_type = e_walk_do_phase;
            result_code = failure;
        } else {
            if (!reboot_flags) {
                TLOG(warning_level, "it was a transactional autocommit no reboot operation");
                e->set_cm_status(e->get_current_cm_status());
                e->set_operation_progress(o_undefined);
                profile_outcome o = replace_profile(*this, *this, 0);
                if (o != profile_written) TRETURN(fail_run(profile_failure(o)));
            }
            temp_action = from_auto_commit;
            e->set_operation_requested(o_execute);
            e->set_operation_progress(o_commit);
            {
                internal_call inside(*this);
                result_code = (result)commit(m, type);
            }
            int cur = e->get_current_cm_status();
            if (cur == s_prepared)
                e->set_operation_requested(o_prepare);
            else if (cur == s_prepared_undoable || cur == s_prepared_backup_prepared)
                e->set_operation_requested(o_prepare_undoable);
            if (result_code == warning) warned = 1;
        }
    }

    if (run_accept && (result_code == success || result_code == warning) && (m & m_auto_accept) &&
        (m & (m_preferably_undoable | m_undoable | m_undo_ability_transactional))) {
        if (!accepts_current_state(o_accept, *e)) {
            TLOG(warning_level, "no auto-accept: the package is not in a state to accept");
        } else {
            temp_action = from_auto_accept;
            e->set_operation_progress(o_accept);
            internal_call inside(*this);
            result_code = (result)accept(m, type);
            if (result_code == warning) warned = 1;
        }
    }

    TRETURN(execute_bookkeeping(action, m, warned, resumed, stored_before.get(), walk_profile));
}

// Before the walk changes the disk the catalogue learns that it may: the
// record of the installation as it stands (or the new entry), in the error
// state, which a run killed inside the walk leaves for a rerun or a repair
// run to complete. Every run that ends writes its own record over it.
int cm_package::store_walk_record(std::unique_ptr<cm_catalog_entry> &before, zq_pathname &walk_profile) {
    TRACED("cm_package::store_walk_record", own_level);
    if (catalog == nullptr) TRETURN(0);
    std::unique_ptr<cm_catalog_key> key(get_catalog_key());
    if (catalog->contains(key.get())) {
        codable *got = catalog->get(key.get());
        before.reset(dynamic_cast<cm_catalog_entry *>(got));
        if (before == nullptr) {
            delete got;
            TRETURN(0);
        }
    }
    const cm_catalog_entry *prev = _previous_catalog_entry;
    // A record whose profile a forced run has removed is not the one kept.
    if (prev != nullptr && !prev->get_profile_name().empty() && !file(prev->get_profile_name()).exists())
        prev = nullptr;
    std::unique_ptr<cm_catalog_entry> record(new (std::nothrow) cm_catalog_entry(prev != nullptr ? *prev : *catalog_entry));
    if (record == nullptr) TRETURN(0);
    // A record without a profile would leave the files that the walk
    // writes named by nothing, should the run fail before its own profile
    // is written: the package's profile as it starts goes first.
    const zq_pathname named = record->get_profile_name();
    if (named.empty() || !file(named).exists()) {
        const int kept_mode = mode;
        const int written = write_new_profile(walk_profile);
        mode = kept_mode;
        if (!written) TRETURN(0);
        record->set_profile_name(walk_profile);
    }
    record->set_current_cm_status(cm_state_error_flag);
    record->set_operation_progress(o_undefined);
    record->update_installed_filepack_time();
    // A failed update may still have stored the record: its profile stays.
    if (!catalog->update(*key, *record) || !package_operations::sync_catalog(*catalog)) TRETURN(0);
    if (!walk_profile.empty()) {
        // The run's entry names it, so that the profile written at the end
        // replaces it; a kept record that named none names it too.
        catalog_entry->set_profile_name(walk_profile);
        if (prev != nullptr) _previous_catalog_entry->set_profile_name(walk_profile);
    }
    TRETURN(1);
}

int cm_package::execute_bookkeeping(int action, int m, int warned, int resumed,
                                    const cm_catalog_entry *stored_before, const zq_pathname &walk_profile) {
    TRACED("cm_package::execute_bookkeeping", own_level);
    auto fail_run = [this](int type) {
        error_type = type;
        result_code = fatal_failure;
        return (int)fatal_failure;
    };
    const command_hooks &hooks = get_command_hooks();
    cm_catalog_entry *e = catalog_entry;
    const zq_pathname old_profile = e->get_profile_name();
    TLOG(warning_level, "old profile is %s", old_profile.mbcs_str() ? old_profile.mbcs_str() : "");
    TLOG(warning_level, "final package result is %d", (int)result_code);

    // In repair and source mode the profile keeps the actions of the old
    // one that this run did not bring. A record that named no profile (the
    // walk's own is this package as it started) has none to keep.
    std::unique_ptr<cm_package> decoded;
    cm_package *profile = this;
    const int old_to_keep = !old_profile.empty() && !(old_profile == walk_profile);
    if ((m & (m_source | m_repair)) && !old_to_keep)
        TLOG(warning_level, "no former profile: the profile is the package's own");
    if ((m & (m_source | m_repair)) && old_to_keep) {
        sp_object sp;
        sp.set_message(error_message);
        cm_package *old = nullptr;
        int r = sp.decode(old, old_profile, 1, sp_object::SP_OR_SPB);
        decoded.reset(old);
        // The running package stays the one that conditions read.
        dynamic_variable_list::set_package(this);
        if (r != 0 || old == nullptr) {
            TLOG(fatal_level, "Unable to decode Original SoftwarePackage from file '%s'",
                 old_profile.mbcs_str() ? old_profile.mbcs_str() : "");
            if (decoded) {
                delete decoded->get_input_channel();
                decoded->set_input_channel(nullptr);
            }
            decoded.reset();
            delete _previous_catalog_entry;
            _previous_catalog_entry = nullptr;
            // The catalogue keeps the record it had before the run, in the
            // error state: the walk may have changed what it names. One that
            // was missing stays the error record of the walk.
            if (stored_before != nullptr) {
                cm_catalog_entry kept(*stored_before);
                kept.set_current_cm_status(cm_state_error_flag);
                kept.set_operation_progress(o_undefined);
                kept.update_installed_filepack_time();
                std::unique_ptr<cm_catalog_key> key(get_catalog_key());
                if (!catalog->update(*key, kept))
                    TLOG(fatal_level, "Error updating the catalog entry");
                else if (!walk_profile.empty())
                    file(walk_profile).remove(0);
            }
            TRETURN(fail_run(e_catalog_update));
        }
        add_to_package(old);
        old->executed = executed;
        old->exec_action = exec_action;
        old->view_mode = view_mode;
        old->mode = mode;
        old->connected = connected;
        old->result_code = result_code;
        profile = old;
    }
    struct profile_release {
        std::unique_ptr<cm_package> &p;
        ~profile_release() {
            if (p) {
                delete p->get_input_channel();
                p->set_input_channel(nullptr);
            }
        }
    } release{decoded};

    // A record put back names only files that are there: a profile that
    // this run removed is written afresh from the profile package.
    auto store_restored = [&](cm_package &written) -> int {
        drop_missing_backup(*e);
        const zq_pathname named = e->get_profile_name();
        if (!named.empty() && file(named).exists()) return store_entry(*this);
        TLOG(warning_level, "the kept record's profile is gone: a new one is written");
        written.exec_action = from_start;
        return replace_profile(*this, written, 0) == profile_written;
    };

    const int forced = (m & (m_force | m_repair | m_source)) != 0;
    int r = (int)result_code;
    enum { go_success, go_reboot, go_error, go_failure, go_final } go = go_final;
    if (r == success || r == warning) {
        if (r == warning) warned = 1;
        go = go_success;
    } else if (r >= success_reboot_now && r <= success_retry) {
        go = go_reboot;
    } else if (r == temporary_failure && (m & m_transactional) && (m & m_auto_commit) && !is_auto_reboot &&
               !is_in_a_reboot && !is_preferably_not_in_reboot) {
        TLOG(warning_level, "it was a transactional autocommit no reboot operation");
    } else if (r == temporary_failure || r == failure || r == fatal_failure) {
        go = e->get_current_cm_status() == cm_state_error_flag ? go_error : go_failure;
    }

    // What the objects wrote is made durable before a record says it is
    // done; when it cannot be, the run failed.
    if ((go == go_success || go == go_reboot || go == go_error) && !sync_object_data()) {
        TLOG(fatal_level, "Error making the objects' data durable");
        result_code = failure;
        if (error_type == e_none) error_type = e_walk_do_phase;
        warned = 0;
        cm_state settled;
        if (!cm_stored_status(e->get_cm_status()).to_state(settled)) e->set_cm_status(s_initial);
        e->set_current_cm_status(cm_state_error_flag);
        e->set_operation_progress(o_undefined);
        go = go_error;
    }

    switch (go) {
    case go_success: {
        if (save_default_variables_flag && action == a_execute && (m & m_block_file)) save_default_variables();
        profile->exec_action = from_start;
        e->set_cm_status(e->get_current_cm_status());
        e->set_operation_progress(o_undefined);
        profile_outcome o = replace_profile(*this, *profile, 1);
        if (o != profile_written) TRETURN(fail_run(profile_failure(o)));
        if (e->get_cm_status() == s_committed && e->get_inverse_action() && e->get_last_action() == a_reverse) {
            TLOG(warning_level, "delete references in case.....");
            if (delete_package_reference(1, 1) != 0) {
                // The package is gone from the disk; its records could not
                // all go.
                TLOG(error_level, "Error: the references of the removed package could not be deleted");
                warned = 1;
            }
        }
        if (history_reset == 1 && e->get_last_action() == a_execute) {
            if (!reset_history()) {
                TLOG(fatal_level, "History Reset FAILED!");
                TRETURN(fail_run(e_catalog_remove));
            }
        }
        break;
    }
    case go_reboot: {
        profile->exec_action = temp_action;
        profile_outcome o = replace_profile(*this, *profile, 0);
        if (o == profile_not_stored) {
            if (hooks.remove_restart_condition != nullptr) hooks.remove_restart_condition(this);
            TLOG(info_level, "remove restart");
            TLOG(fatal_level, "Error updating the catalog entry for the package");
            TRETURN(fail_run(e_catalog_update));
        }
        if (o != profile_written) TRETURN(fail_run(profile_failure(o)));
        if (r != success_retry) {
            if (hooks.prepare_restart_condition == nullptr || !hooks.prepare_restart_condition(this)) {
                TLOG(fatal_level, "Error preparing the restart condition");
                TRETURN(fail_run(e_no_memory));
            }
        }
        if (r != success_in_a_reboot) {
            TLOG(warning_level, "Set reboot condition, restart_internal is %d ", restart_internal);
            if (restart_internal)
                restart_internal = 0;
            else
                TLOG(info_level, "execute restart");
        }
        if (r == success_retry) {
            // The host decides what to do about the broken stream: the
            // profile and the entry are saved for the next run.
            if (net_channel != nullptr) net_channel->close();
            TLOG(fatal_level, "network error!!! .. the operation is to be retried");
        }
        break;
    }
    case go_error: {
        TLOG(warning_level, "Package goes in error");
        if (catalogue_holds(*this)) {
            TLOG(info_level, "Package already exists in catalog");
            const int reversed = e->get_inverse_action() && e->get_last_action() == a_reverse;
            if (reversed) TLOG(info_level, "last action inverts and is reverse");
            // What was installed keeps its record, marked in error.
            if (_previous_catalog_entry != nullptr && (reversed || forced)) {
                zq_pathname current_profile = e->get_profile_name();
                *e = *_previous_catalog_entry;
                e->set_profile_name(current_profile);
                drop_missing_backup(*e);
                e->set_current_cm_status(cm_state_error_flag);
            }
        }
        profile->exec_action = from_start;
        profile_outcome o = replace_profile(*this, *profile, 0);
        if (o != profile_written) TRETURN(fail_run(profile_failure(o)));
        break;
    }
    case go_failure: {
        if (!catalogue_holds(*this)) break;
        TLOG(info_level, "Package already exists in catalog");
        if (_previous_catalog_entry != nullptr && forced && !e->get_inverse_action()) {
            // A failed forced, repair or source run leaves the installation
            // it ran over as it was recorded.
            TLOG(warning_level, "the forced run failed: the former entry is kept");
            *e = *_previous_catalog_entry;
            if (!store_restored(*profile)) TLOG(fatal_level, "Error updating the catalog entry");
        } else if (!e->get_inverse_action()) {
            TLOG(info_level, "last action not equals the current one");
            if (delete_package_reference(1, 1) != 0) {
                e->set_current_cm_status(cm_state_error_flag);
                if (!store_entry(*this)) TLOG(fatal_level, "Error updating the catalog entry");
            }
        } else if (e->get_operation_requested() == o_execute_undoable ||
                   e->get_operation_requested() == o_prepare_undoable) {
            TLOG(info_level, "there is a backup package done");
            if (delete_package_reference(1, 1) == 0) {
                // The removal took the profile and the undo package that
                // the kept record names.
                if (_previous_catalog_entry != nullptr) *e = *_previous_catalog_entry;
                if (!store_restored(*profile)) {
                    TLOG(fatal_level, "Error updating the catalog entry");
                    TRETURN(fail_run(e_catalog_update));
                }
            } else {
                e->set_current_cm_status(cm_state_error_flag);
                if (!store_entry(*this)) TLOG(fatal_level, "Error updating the catalog entry");
            }
        }
        break;
    }
    case go_final:
        break;
    }

    // A run that resumed after a reboot and ended takes its restart
    // condition away.
    if (resumed && go != go_reboot) {
        if (hooks.remove_restart_condition == nullptr || !hooks.remove_restart_condition(this))
            TLOG(error_level, "Error removing the restart condition");
    }

    // The profile of the installation that this run reversed, unless the
    // entry still names it.
    if ((e->get_cm_status() == s_committed || (m & m_force)) && e->get_inverse_action() && !old_profile.empty() &&
        e->get_profile_name().to_string().compare(old_profile.to_string(), 0) != 0)
        file(old_profile).remove(0);
    // The profile that the walk's record named, once no record names it
    // (a record put back that names a profile of its own).
    if (!walk_profile.empty() && !(e->get_profile_name() == walk_profile) && file(walk_profile).exists()) {
        int named = 0;
        std::unique_ptr<cm_catalog_key> key(get_catalog_key());
        if (catalog->contains(key.get())) {
            std::unique_ptr<cm_catalog_entry> stored(get_entry_in_catalog());
            named = stored == nullptr || stored->get_profile_name() == walk_profile;
        }
        if (!named) file(walk_profile).remove(0);
    }
    if (_previous_catalog_entry != nullptr) {
        TLOG(info_level, "delete previous_catalog_entry");
        delete _previous_catalog_entry;
        _previous_catalog_entry = nullptr;
    }
    // A warning is never reported for a run that failed.
    if (warned && (result_code == success || result_code == warning)) TRETURN(warning);
    TRETURN((int)result_code);
}
