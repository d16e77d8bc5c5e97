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
#include "package/operation_run.h"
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

// ---- the stages -------------------------------------------------------------------
// Each stage returns its outcome; the caller publishes it into the package
// through the run before the next stage (or the next walk of the tree,
// which reads the package's result) starts.

namespace {

using stage = operation_run::stage;

const int ok = cm_command::success;
// The bits of the undoable and committable attributes: the package refuses
// the mode's choice, or makes it mandatory.
const int attribute_no = 0x1;
const int attribute_mandatory = 0x4;
// What an undo package answers when it failed before its walk.
const int undo_failed_before_walk = 11;

stage_outcome go_on() { return stage_outcome::go_on(); }

// ---- start of every run -------------------------------------------------------

// The operation's name: "install", "remove", or "undo" for an undo package
// (which then always starts from the beginning).
void name_operation(cm_package &p, int action) {
    if (p.get_operation_name().compare(ustring("undo"), 0) == 0) return;
    if (action != action::install) {
        p.set_operation_name(ustring("remove"));
        return;
    }
    p.set_operation_name(ustring("install"));
    if (p.get_backup_package()) {
        p.set_operation_name(ustring("undo"));
        p.set_execute_action(cm_package::from_start);
    }
}

// The catalogue key, the result cleared, the requested mode and the name.
stage_outcome begin_run(operation_run &run) {
    cm_package &p = run.package();
    p.set_catalog_key_name(p.get_name());
    p.set_catalog_key_version(p.get_version());
    run.publish(stage_outcome::with_result(ok));
    run.publish_mode();
    name_operation(p, run.action());
    run.set_resumed(p.get_execute_action() != cm_package::from_start);
    return go_on();
}

// A resumed run works on the entry that its walk saved.
stage_outcome resume_entry(operation_run &run) {
    TRACED("resume_entry", own_level);
    cm_package &p = run.package();
    if (!run.resumed() || p.get_catalog_entry() != nullptr) return go_on();
    p.find_catalog_entry(0);
    if (p.get_catalog_entry() != nullptr) return go_on();
    TLOG(fatal_level, "package entry does not exist in the catalog");
    return stage_outcome::failed(result::failure, e_no_catalog_entry).ending();
}

// ---- stage 0: the entry -------------------------------------------------------

// A package the catalogue does not know starts from the initial state.
void start_new_entry(cm_package &p, cm_catalog_entry &e, int action, int m) {
    TRACED("start_new_entry", own_level);
    TLOG(info_level, "Catalog entry is not in catalog");
    e.set_cm_status(s_initial);
    e.set_current_cm_status(s_initial);
    e.set_last_action(action);
    e.set_mode(m);
    e.set_operation_requested(o_execute);
    e.set_operation_progress(o_undefined);
    e.set_internal_package(p.get_internal_package());
    e.set_current_result(result::success);
    e.set_operation_result(result::success);
    e.set_backup_package(0);
    e.set_backup_available(0);
    e.set_inverse_action(0);
    e.set_committed(0);
    if (p.get_backup_package()) e.set_backup_package(1);
}

// An entry past the initial state runs again only when forced, repaired or
// sourced, or when the action reverses a committed one.
stage_outcome reopen_entry(operation_run &run, cm_catalog_entry &e) {
    TRACED("reopen_entry", own_level);
    cm_package &p = run.package();
    const int action = run.action();
    TLOG(info_level, "Catalog entry is not in the initial status");
    const int forced = run.has_any_mode(m_force | m_repair | m_source);
    const int inverts = e.get_last_action() != action && e.get_cm_status() == s_committed;
    if (!forced && !inverts) {
        TLOG(error_level, "error invalid action and state");
        return stage_outcome::failed(result::failure, e_invalid_state);
    }
    run.set_executed(0);
    p.set_last_result(cm_command::success);
    if (inverts) TLOG(info_level, "invert action");
    // A copy to go back to when the run fails: the record of what is
    // installed now.
    if (!run.keep_previous_entry()) {
        TLOG(fatal_level, "Error: allocating memory for _previous_catalog_entry");
        return stage_outcome::failed(result::fatal_failure, e_no_memory);
    }
    p.reset_command_status();
    e.set_inverse_action(0);
    e.set_committed(0);
    if (e.get_last_action() != action) e.set_inverse_action(1);
    if (run.has_mode(m_block_file)) {
        e.set_cm_status(s_initial);
        e.set_current_cm_status(s_initial);
        e.set_backup_available(0);
        e.set_backup_package(0);
    }
    e.set_last_action(action);
    e.set_mode(run.mode());
    e.set_operation_requested(o_execute);
    e.set_operation_progress(o_undefined);
    e.set_internal_package(p.get_internal_package());
    e.set_current_result(result::success);
    e.set_operation_result(result::success);
    return go_on();
}

// initialize_execute: the entry found or made, and whether the action may
// run over its state.
stage_outcome prepare_entry(operation_run &run) {
    TRACED("cm_package::initialize_execute", own_level);
    cm_package &p = run.package();
    const int found = p.find_catalog_entry(1);
    cm_catalog_entry *e = p.get_catalog_entry();
    // No catalogue, a record that cannot be read, or no memory for one.
    if (run.result() != ok || e == nullptr) return stage_outcome::failed(result::fatal_failure, e_no_catalog_entry);
    stage_outcome o = go_on();
    if (!found) {
        start_new_entry(p, *e, run.action(), run.mode());
    } else if (has_device_marker(p.get_dist_id())) {
        e->set_cm_status(s_initial);
        e->set_current_cm_status(s_initial);
        return go_on();
    } else if (e->get_cm_status() == s_initial) {
        if (e->get_last_action() != run.action()) {
            TLOG(error_level, "error invalid action and state, action and last_action");
            o = stage_outcome::failed(result::failure, e_invalid_state);
        }
    } else {
        o = reopen_entry(run, *e);
        // Without the copy the entry stays as it was.
        if (o.error_type == e_no_memory) return o;
    }
    e->set_last_cm_status();
    return o;
}

// The request as the host made it, before the mode is reconciled.
stage_outcome note_request(operation_run &run) {
    cm_catalog_entry *e = run.package().get_catalog_entry();
    if (e != nullptr) {
        e->set_operation_mode(run.mode());
        e->set_operation_type(run.type());
    }
    return go_on();
}

// ---- stage 0: the mode and the tree's checks ----------------------------------

// One attribute test: message 209 with the attribute's text.
void attribute_conflict(cm_package &p, const char *trace_text, const char *argument, int &result_error,
                        int type) {
    TRACED("attribute_conflict", own_level);
    TLOG(fatal_level, "%s", trace_text);
    spmessage *m = p.get_error_message();
    if (m != nullptr) m->add(209, argument, (const char *)nullptr);
    result_error = type;
}

// The undoable attribute against the mode; 0 or the conflict's error type.
int undo_ability_conflict(operation_run &run, int not_connected) {
    cm_package &p = run.package();
    const int undoable = p.get_undoable();
    int conflict = 0;
    if (not_connected && run.has_mode(m_undoable) && (undoable & attribute_no))
        attribute_conflict(p, "mode is undoable but package is not", "not undoable", conflict, e_not_undoable);
    else if (not_connected && !run.has_mode(m_undoable) && (undoable & attribute_mandatory))
        attribute_conflict(p, "mode is not undoable but package is mandatory", "undoable", conflict,
                           e_mandatorily_undoable);
    if (conflict == 0 && run.has_mode(m_preferably_undoable)) {
        TRACED("undo_ability_conflict", own_level);
        if (undoable & attribute_no) {
            TLOG(info_level, "mode is preferably_undoable but package is not undoable");
            run.drop_mode(m_preferably_undoable);
        } else if (undoable & attribute_mandatory) {
            TLOG(info_level, "mode is preferably_undoable and package is mandatory undoable");
            run.drop_mode(m_preferably_undoable);
            run.add_mode(m_undoable);
        }
    }
    return conflict;
}

// The mode against the undoable and committable attributes, then the
// operation flags from the reconciled mode.
stage_outcome reconcile_mode(operation_run &run) {
    TRACED("cm_package::check_execute", own_level);
    cm_package &p = run.package();
    if (p.get_catalog_entry() == nullptr) return stage_outcome::failed(result::failure, e_no_catalog_entry).ending();
    const int not_connected = !p.get_connected();
    const int committable = p.get_committable();
    int conflict = undo_ability_conflict(run, not_connected);
    if (conflict == 0) {
        if (not_connected && run.has_mode(m_transactional) && (committable & attribute_no))
            attribute_conflict(p, "mode is transactional but package is not committable", "not committable",
                               conflict, e_not_committable);
        else if (not_connected && !run.has_mode(m_transactional) && (committable & attribute_mandatory))
            attribute_conflict(p, "mode is not transactional but package is committable", "committable", conflict,
                               e_mandatorily_committable);
    }
    if (conflict != 0) return stage_outcome::failed(result::failure, conflict).ending();
    if (run.has_mode(m_preferably_not_transactional) && (committable & attribute_mandatory)) {
        TLOG(info_level, "mode is preferably_not_transactional and package is committable mandatory");
        run.drop_mode(m_preferably_not_transactional);
        run.add_mode(m_transactional);
    }
    p.set_operation_option(run.mode());
    run.reach(stage::mode_reconciled);
    return go_on();
}

// Whether the tree can back up, for a mode that asks for an undo package:
// the operation becomes undoable or, under the preferably-undoable mode,
// goes on without one.
stage_outcome check_backup(operation_run &run) {
    TRACED("cm_package::check_execute", own_level);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    TLOG(info_level, "the operation in progress is still undefined");
    e->set_operation_progress(o_execute);
    run.reach(stage::backup_checked);
    if (!run.has_any_mode(m_undoable | m_preferably_undoable | m_undo_ability_transactional)) return go_on();
    if (run.has_mode(m_transactional | m_undo_ability_transactional)) {
        e->set_operation_progress(o_prepare_backup_prepared);
        return go_on();
    }
    p.set_operation_phase(ustring("backup"));
    p.can_backup(run.action());
    p.set_operation_result(ustring("success"));
    const int r = run.result();
    if (r == ok) {
        e->set_operation_progress(o_execute_undoable);
        return go_on();
    }
    if (r == result::temporary_failure && run.has_mode(m_preferably_undoable)) {
        e->set_operation_progress(o_execute);
        run.drop_mode(m_preferably_undoable);
        run.set_flag(m_preferably_undoable, 0);
        return stage_outcome::with_result(ok);
    }
    if (r == result::temporary_failure)
        TLOG(error_level, "backup cannot be done for a temporary failure");
    else
        TLOG(error_level, "backup cannot be done");
    return stage_outcome::failed(result::failure, e_cannot_backup).ending();
}

// The prepare phase turns the do-phase operations into their prepared forms.
void to_prepared(cm_catalog_entry &e) {
    if (e.get_operation_progress() == o_execute)
        e.set_operation_progress(o_prepare);
    else if (e.get_operation_progress() == o_execute_undoable)
        e.set_operation_progress(o_prepare_undoable);
}

// The tree's check in one phase under its phase name.
void tree_check(operation_run &run, const char *phase_name, int phase) {
    cm_package &p = run.package();
    p.set_operation_phase(ustring(phase_name));
    p.can_execute(run.action(), phase);
    p.set_operation_result(ustring("success"));
}

// The tree's check for the prepare phase; 0 when it cannot be done.
int prepare_check(operation_run &run) {
    TRACED("cm_package::check_execute", own_level);
    tree_check(run, "prepare", p_prepare);
    if (run.result() == ok) return 1;
    TLOG(error_level, "execute with phase p_prepare cannot be done");
    return 0;
}

// Whether the tree can run in the phase the mode asks for; a do-phase check
// that fails for a temporary failure under preferably-not-transactional is
// tried in the prepare phase. The operation found is the one requested.
stage_outcome check_execution(operation_run &run) {
    TRACED("cm_package::check_execute", own_level);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    run.reach(stage::execution_checked);
    const stage_outcome cannot_prepare = stage_outcome::failed(result::failure, e_prepare_check).ending();
    if (run.has_mode(m_transactional) && !run.has_mode(m_preferably_not_transactional)) {
        if (!prepare_check(run)) return cannot_prepare;
        to_prepared(*e);
    } else {
        tree_check(run, "commit", p_do);
        const int r = run.result();
        if (r == result::temporary_failure && run.has_mode(m_preferably_not_transactional) &&
            p.get_committable() != 0) {
            TLOG(warning_level, "execute with phase p_do failed for a temporary failure");
            run.set_flag(m_preferably_not_transactional, 0);
            run.set_flag(m_transactional, 1);
            if (!prepare_check(run)) return cannot_prepare;
            run.drop_mode(m_preferably_not_transactional);
            run.add_mode(m_transactional);
            to_prepared(*e);
        } else if (r != ok) {
            if (r == result::temporary_failure)
                TLOG(error_level, "execute with phase p_do cannot be done for a temporary failure");
            else
                TLOG(error_level, "execute with phase p_do cannot be done");
            return stage_outcome::failed(result::failure, e_do_check).ending();
        }
    }
    e->set_operation_requested(e->get_operation_progress());
    return go_on();
}

// check_execute's stages: the mode, then for an operation not under way
// yet the tree's checks.
void check_stages(operation_run &run) {
    if (run.result() != ok) return;
    if (!run.go(reconcile_mode(run))) return;
    if (run.package().get_catalog_entry()->get_operation_progress() != o_undefined) return;
    if (!run.go(check_backup(run))) return;
    run.go(check_execution(run));
}

// ---- stage 0: references, mode, backup ------------------------------------------

// A forced run from a block file starts without the package's references.
stage_outcome force_references(operation_run &run) {
    TRACED("force_references", own_level);
    if (!run.has_mode(m_force | m_block_file)) return go_on();
    cm_package &p = run.package();
    TLOG(warning_level, "Mode force and binary_file found. Deleting package reference...");
    const int r = p.delete_package_reference(1, 1);
    if (r != 0) return stage_outcome::failed(r, e_forced_references).ending();
    p.get_catalog_entry()->set_profile_name(zq_pathname());
    p.get_catalog_entry()->set_backup_name(zq_pathname());
    run.reach(stage::references_forced);
    return go_on();
}

// The reconciled mode becomes the package's and the entry's.
stage_outcome decide_mode(operation_run &run) {
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    run.publish_mode();
    e->set_mode(run.mode());
    e->set_package_type(p.get_package_type());
    e->set_versioning_type(p.get_versioning_type());
    e->set_dependency(p.get_dependency());
    run.reach(stage::mode_decided);
    return go_on();
}

// The run ends before its walk; an undo package says so with its own result.
stage_outcome refused(operation_run &run) {
    if (run.package().get_backup_package()) return stage_outcome::with_result(undo_failed_before_walk).ending();
    return go_on().ending();
}

// A backup that failed under the preferably-undoable mode: the run goes on
// without an undo package.
stage_outcome forgive_backup(operation_run &run) {
    TRACED("forgive_backup", own_level);
    if (!run.has_mode(m_preferably_undoable)) return refused(run);
    TLOG(warning_level, "backup failed but mode is preferably undoable");
    cm_catalog_entry *e = run.package().get_catalog_entry();
    const int op = e->get_operation_progress();
    if (op == o_execute_undoable) {
        e->set_operation_progress(o_execute);
    } else if (op == o_prepare_undoable) {
        e->set_operation_progress(o_prepare);
    } else {
        TLOG(fatal_level, "error: internal error");
        return stage_outcome::failed(result::fatal_failure, e_internal).ending();
    }
    return stage_outcome::failed(ok, e_none);
}

// Stage 0: the entry, the checks, the references of a forced block file,
// the mode and the backup. 0 when the run ends with it.
int prepare_run(operation_run &run) {
    run.publish(prepare_entry(run));
    run.reach(stage::entry_prepared);
    run.publish(note_request(run));
    check_stages(run);
    if (run.result() != ok) return run.go(refused(run));
    if (!run.go(force_references(run))) return 0;
    run.publish(decide_mode(run));
    run.publish(package_operations::build_backup(run, 0));
    if (run.result() != ok && !run.go(forgive_backup(run))) return 0;
    run.mark_resume_point(cm_package::from_walk);
    return 1;
}

// ---- stage 1: the walk --------------------------------------------------------

// Before the walk changes the disk the catalogue learns that it may: the
// record of the installation as it stands (or the new entry), in the error
// state, which a run killed inside the walk leaves for a rerun or a repair
// run to complete. Every run that ends writes its own record over it. The
// record stored until then is kept by the run; a record that would name no
// profile names one written first, the run's walk profile.
int store_walk_record(operation_run &run) {
    TRACED("store_walk_record", own_level);
    cm_package &p = run.package();
    Persistent_Hashtable *catalog = p.get_cm_catalog();
    if (catalog == nullptr) TRETURN(0);
    std::unique_ptr<cm_catalog_key> key(p.get_catalog_key());
    if (catalog->contains(key.get())) {
        codable *got = catalog->get(key.get());
        run.stored_before().reset(dynamic_cast<cm_catalog_entry *>(got));
        if (run.stored_before() == nullptr) {
            delete got;
            TRETURN(0);
        }
    }
    const cm_catalog_entry *prev = run.previous_entry();
    // A record whose profile a forced run has removed is not the one kept.
    if (prev != nullptr && !prev->get_profile_name().empty() && !file(prev->get_profile_name()).exists())
        prev = nullptr;
    std::unique_ptr<cm_catalog_entry> record(
        new (std::nothrow) cm_catalog_entry(prev != nullptr ? *prev : *p.get_catalog_entry()));
    if (record == nullptr) TRETURN(0);
    // A record without a profile would leave the files that the walk
    // writes named by nothing, should the run fail before its own profile
    // is written: the package's profile as it starts goes first.
    zq_pathname &walk_profile = run.walk_profile();
    const zq_pathname named = record->get_profile_name();
    if (named.empty() || !file(named).exists()) {
        const int kept_mode = run.package_mode();
        const int written = p.write_new_profile(walk_profile);
        run.set_package_mode(kept_mode);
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
        p.get_catalog_entry()->set_profile_name(walk_profile);
        if (prev != nullptr) run.previous_entry()->set_profile_name(walk_profile);
    }
    TRETURN(1);
}

// The walk's record, for a run from the start that is no undo package's.
stage_outcome record_walk(operation_run &run) {
    TRACED("record_walk", own_level);
    cm_package &p = run.package();
    if (run.resumed() || p.get_backup_package()) return go_on();
    if (store_walk_record(run)) {
        run.reach(stage::walk_recorded);
        return go_on();
    }
    TLOG(fatal_level, "Error updating the catalog entry");
    // Nothing walked: the undo package made for this run goes again.
    if (!p.get_catalog_entry()->get_backup_name().empty()) p.delete_package_reference(0, 1);
    return stage_outcome::failed(result::fatal_failure, e_catalog_update).ending();
}

// The walk in the phase of the entry's operation, under its phase name;
// the cleanup phase that follows it in `cleanup_phase`.
stage_outcome walk_tree(operation_run &run, int operation, int &cleanup_phase) {
    TRACED("cm_package::execute_package", own_level);
    cm_package &p = run.package();
    switch (operation) {
    case o_execute:
    case o_execute_undoable:
        TLOG(warning_level, "perform do_execute with phase p_do");
        p.set_operation_phase(ustring("commit"));
        p.do_execute(run.action(), p_do);
        p.set_operation_phase(ustring("commit_cleanup"));
        cleanup_phase = p_do_cleanup;
        break;
    case o_prepare:
    case o_prepare_undoable:
    case o_prepare_backup_prepared:
        TLOG(warning_level, "perform do_execute with phase p_prepare");
        p.set_operation_phase(ustring("prepare"));
        p.do_execute(run.action(), p_prepare);
        p.set_operation_phase(ustring("prepare_cleanup"));
        cleanup_phase = p_prepare_cleanup;
        break;
    default:
        TLOG(fatal_level, "error: internal error, operation in progress %d", operation);
        return stage_outcome::failed(result::fatal_failure, e_internal).ending();
    }
    TLOG(warning_level, "execute/reverse returned a result = %d", run.result());
    run.reach(stage::walked);
    return go_on();
}

// The cleanup walk after a walk that did not fail, and what the entry
// learns of it; a walk that failed gets its cleanup walk, and then the
// walk's result back for take_back.
stage_outcome clean_up(operation_run &run, int walked, int cleanup_phase, cm_state next) {
    TRACED("cm_package::execute_package", own_level);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    run.reach(stage::cleaned_up);
    switch (walked) {
    case result::success:
    case result::warning: {
        run.set_executed(1);
        p.do_execute(run.action(), cleanup_phase);
        TLOG(warning_level, "cleanup returned a result = %d", run.result());
        const int r = (run.result() != ok || walked != ok) ? (int)result::warning : ok;
        e->set_current_result(result::success);
        e->set_operation_result(r);
        e->set_current_cm_status(next);
        return stage_outcome::with_result(r);
    }
    case result::success_reboot_now:
    case result::success_reboot_now_reexecute:
        e->set_current_result(walked);
        TLOG(warning_level, "We are going to reboot now");
        return go_on();
    case result::success_reboot_after:
        e->set_current_result(walked);
        TLOG(warning_level, "We are going to reboot after");
        return go_on();
    case result::success_reboot_after_reexecute:
        e->set_current_result(walked);
        TLOG(warning_level, "We are going to reboot to reexecute");
        return go_on();
    case result::success_in_a_reboot:
        run.set_executed(1);
        p.do_execute(run.action(), cleanup_phase);
        run.set_executed(0);
        e->set_current_result(result::success_in_a_reboot);
        e->set_operation_result(result::success_in_a_reboot);
        e->set_current_cm_status(next);
        return stage_outcome::with_result(result::success_in_a_reboot);
    case result::success_retry:
        e->set_current_result(result::success_retry);
        TLOG(warning_level, "We are going to retry");
        return go_on();
    case result::temporary_failure:
    case result::failure:
        run.set_executed(1);
        e->set_current_result(result::success);
        e->set_operation_result(walked);
        p.do_execute(run.action(), cleanup_phase);
        TLOG(warning_level, "cleanup returned a result = %d", run.result());
        return stage_outcome::with_result(walked);
    default:
        e->set_current_result(result::success);
        e->set_operation_result(walked);
        e->set_cm_status(next);
        e->set_current_cm_status(cm_state_error_flag);
        e->set_operation_progress(o_undefined);
        return stage_outcome::with_result(result::fatal_failure);
    }
}

// A failed walk taken back: nothing to do in the do phase, the undo package
// after an undoable one, a rollback after a prepare. The walk's failure is
// what the host learns.
stage_outcome take_back(operation_run &run, int operation, int walked, cm_state next) {
    TRACED("cm_package::execute_package", own_level);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    int cleaned = 0, type = e_walk_do_phase;
    if (operation == o_execute) {
        e->set_cm_status(next);
        e->set_current_cm_status(cm_state_error_flag);
        e->set_operation_progress(o_undefined);
        return stage_outcome::failed(result::failure, e_walk_do_phase);
    }
    if (operation == o_execute_undoable) {
        e->set_operation_progress(o_undo);
        e->set_current_cm_status(next);
        TLOG(warning_level, "perform an undo to cleanup");
        internal_call inside(p);
        cleaned = p.undo(1, run.type());
    } else {
        e->set_operation_progress(o_rollback);
        e->set_current_cm_status(next);
        TLOG(warning_level, "perform a rollback to cleanup");
        internal_call inside(p);
        cleaned = p.rollback(run.mode(), run.type());
        type = e_walk_rolled_back;
    }
    // A cleanup that did not complete leaves the entry marked in error, so
    // that a repair run finds it.
    if (cleaned != result::success && cleaned != result::warning) {
        TLOG(error_level, "the cleanup returned %d: the package goes in error", cleaned);
        cm_state settled;
        if (!cm_stored_status(e->get_cm_status()).to_state(settled) || e->get_operation_progress() != o_undefined)
            e->set_cm_status(next);
        e->set_current_cm_status(cm_state_error_flag);
        e->set_operation_progress(o_undefined);
    }
    return stage_outcome::failed(walked, type);
}

// execute_package's stages: the walk once in the phase of the entry's
// operation, the next state, the cleanup walk, and what takes a failed walk
// back.
void run_phases(operation_run &run) {
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    if (e == nullptr) {
        run.publish(stage_outcome::failed(result::fatal_failure, e_internal));
        return;
    }
    const int operation = e->get_operation_progress();
    int cleanup_phase = 0;
    if (!run.go(walk_tree(run, operation, cleanup_phase))) return;
    const int walked = run.result();
    cm_state next;
    if (!p.next_cm_state(operation, cm_stored_status::of(s_initial), next)) return;
    run.publish(stage_outcome::with_result(walked));
    run.publish(clean_up(run, walked, cleanup_phase, next));
    if (walked == result::temporary_failure || walked == result::failure)
        run.publish(take_back(run, operation, walked, next));
}

// A walk that stopped the operation names no error type of its own.
stage_outcome name_walk_failure(const operation_run &run) {
    if (run.result() == result::fatal_failure && run.error_type() == e_none)
        return stage_outcome::with_error_type(e_walk_do_phase);
    return go_on();
}

// ---- stages 3 and 2: auto-commit and auto-accept ------------------------------

// A transactional run that asks for it commits at once. Only a prepared
// package is committed: anything else would leave a package that is
// installed without its record. Without a reboot flag the prepared state
// is saved first.
stage_outcome auto_commit(operation_run &run, int reboot_flags) {
    TRACED("auto_commit", own_level);
    if (!run.succeeded() || !run.has_mode(m_auto_commit | m_transactional)) return go_on();
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    if (!accepts_current_state(o_commit, *e)) {
        TLOG(warning_level, "no auto-commit: the package is not in a state to commit");
        return go_on();
    }
    if (!reboot_flags && !sync_object_data()) {
        TLOG(fatal_level, "Error making the objects' data durable");
        e->set_current_cm_status(cm_state_error_flag);
        e->set_operation_progress(o_undefined);
        return stage_outcome::failed(result::failure, e_walk_do_phase);
    }
    if (!reboot_flags) {
        TLOG(warning_level, "it was a transactional autocommit no reboot operation");
        e->set_cm_status(e->get_current_cm_status());
        e->set_operation_progress(o_undefined);
        profile_outcome o = replace_profile(p, p, 0);
        if (o != profile_written) return stage_outcome::failed(result::fatal_failure, profile_failure(o)).ending();
    }
    run.mark_resume_point(cm_package::from_auto_commit);
    e->set_operation_requested(o_execute);
    e->set_operation_progress(o_commit);
    int r;
    {
        internal_call inside(p);
        r = p.commit(run.mode(), run.type());
    }
    const int cur = e->get_current_cm_status();
    if (cur == s_prepared)
        e->set_operation_requested(o_prepare);
    else if (cur == s_prepared_undoable || cur == s_prepared_backup_prepared)
        e->set_operation_requested(o_prepare_undoable);
    run.reach(stage::auto_committed);
    const stage_outcome committed = stage_outcome::with_result(r);
    return r == result::warning ? committed.warning_kept() : committed;
}

// An undoable run that asks for it accepts at once, when its state allows.
stage_outcome auto_accept(operation_run &run) {
    TRACED("auto_accept", own_level);
    if (!run.succeeded() || !run.has_mode(m_auto_accept) ||
        !run.has_any_mode(m_preferably_undoable | m_undoable | m_undo_ability_transactional))
        return go_on();
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    if (!accepts_current_state(o_accept, *e)) {
        TLOG(warning_level, "no auto-accept: the package is not in a state to accept");
        return go_on();
    }
    run.mark_resume_point(cm_package::from_auto_accept);
    e->set_operation_progress(o_accept);
    int r;
    {
        internal_call inside(p);
        r = p.accept(run.mode(), run.type());
    }
    run.reach(stage::auto_accepted);
    const stage_outcome accepted = stage_outcome::with_result(r);
    return r == result::warning ? accepted.warning_kept() : accepted;
}

}  // namespace

// ---- the public steps: each runs its stages and publishes their outcome ----------

void cm_package::initialize_execute(int action, int m) {
    operation_run run(*this, o_undefined, action, m, 0);
    run.publish(prepare_entry(run));
}

void cm_package::check_execute(int action, int &m) {
    operation_run run(*this, o_undefined, action, m, 0);
    check_stages(run);
    m = run.mode();
}

void cm_package::execute_package(int action, int m, int type) {
    operation_run run(*this, o_undefined, action, m, type);
    run_phases(run);
}

// ---- the driver -------------------------------------------------------------------

int cm_package::execute(int action, int m, int type) {
    TRACED("cm_package::execute", own_level);
    TLOG(warning_level, "action to be executed is %d with mode is %x", action, m);
    operation_run run(*this, o_execute, action, m, type);
    run.publish(begin_run(run));
    if (!run.go(resume_entry(run))) TRETURN(run.answer());
    if (!run.resumed() && !prepare_run(run)) TRETURN(run.answer());

    // Where this run goes on: the walk after stage 0, else the stage saved.
    const int from = run.resumed() ? (int)exec_action : (int)from_walk;
    const int walks = from == from_walk;
    const int commits = walks || from == from_auto_commit;
    const int accepts = commits || from == from_auto_accept;
    if (!accepts) {
        TLOG(fatal_level, "error: internal error, no stage %d", from);
        run.publish(stage_outcome::failed(result::failure, e_internal));
    }
    const int reboot_flags = run.reboot_flags();
    if (walks) {
        if (!run.go(record_walk(run))) TRETURN(run.answer());
        run_phases(run);
        run.publish(name_walk_failure(run));
    }
    if (commits && !run.go(auto_commit(run, reboot_flags))) TRETURN(run.answer());
    if (accepts) run.publish(auto_accept(run));
    TRETURN(execute_bookkeeping(run));
}

// ---- bookkeeping ------------------------------------------------------------------

namespace {

// Where the outcome leads the bookkeeping.
enum class booking { success, reboot, error, failure, none };

// A record put back names only files that are there: a profile that this
// run removed is written afresh from the profile package.
int store_restored(cm_package &p, cm_package &written) {
    TRACED("store_restored", own_level);
    cm_catalog_entry *e = p.get_catalog_entry();
    drop_missing_backup(*e);
    const zq_pathname named = e->get_profile_name();
    if (!named.empty() && file(named).exists()) return store_entry(p);
    TLOG(warning_level, "the kept record's profile is gone: a new one is written");
    written.set_execute_action(cm_package::from_start);
    return replace_profile(p, written, 0) == profile_written;
}

// The catalogue keeps the record it had before the run, in the error state:
// the walk may have changed what it names. One that was missing stays the
// error record of the walk.
void keep_stored_record(operation_run &run) {
    TRACED("keep_stored_record", own_level);
    if (run.stored_before() == nullptr) return;
    cm_package &p = run.package();
    cm_catalog_entry kept(*run.stored_before());
    kept.set_current_cm_status(cm_state_error_flag);
    kept.set_operation_progress(o_undefined);
    kept.update_installed_filepack_time();
    std::unique_ptr<cm_catalog_key> key(p.get_catalog_key());
    if (!p.get_cm_catalog()->update(*key, kept))
        TLOG(fatal_level, "Error updating the catalog entry");
    else if (!run.walk_profile().empty())
        file(run.walk_profile()).remove(0);
}

// In repair and source mode the profile keeps the actions of the old one
// that this run did not bring: the old profile decoded into `decoded`, with
// the running package's actions and run state. A record that named no
// profile (the walk's own is this package as it started) has none to keep.
stage_outcome take_old_profile(operation_run &run, const zq_pathname &old_profile,
                               std::unique_ptr<cm_package> &decoded) {
    TRACED("cm_package::execute_bookkeeping", own_level);
    if (!run.has_any_mode(m_source | m_repair)) return go_on();
    if (old_profile.empty() || old_profile == run.walk_profile()) {
        TLOG(warning_level, "no former profile: the profile is the package's own");
        return go_on();
    }
    cm_package &p = run.package();
    sp_object sp;
    sp.set_message(p.get_error_message());
    cm_package *old = nullptr;
    const int r = sp.decode(old, old_profile, 1, sp_object::SP_OR_SPB);
    decoded.reset(old);
    // The running package stays the one that conditions read.
    dynamic_variable_list::set_package(&p);
    if (r == 0 && old != nullptr) {
        p.add_to_package(old);
        run.hand_state_to(*old);
        return go_on();
    }
    TLOG(fatal_level, "Unable to decode Original SoftwarePackage from file '%s'",
         old_profile.mbcs_str() ? old_profile.mbcs_str() : "");
    if (decoded) {
        delete decoded->get_input_channel();
        decoded->set_input_channel(nullptr);
    }
    decoded.reset();
    run.drop_previous_entry();
    keep_stored_record(run);
    return stage_outcome::failed(result::fatal_failure, e_catalog_update).ending();
}

booking booking_for(operation_run &run) {
    TRACED("cm_package::execute_bookkeeping", own_level);
    const int r = run.result();
    if (r == result::success || r == result::warning) return booking::success;
    if (r >= result::success_reboot_now && r <= result::success_retry) return booking::reboot;
    if (r == result::temporary_failure && run.has_mode(m_transactional | m_auto_commit) && !run.reboot_flags()) {
        TLOG(warning_level, "it was a transactional autocommit no reboot operation");
        return booking::none;
    }
    if (r == result::temporary_failure || r == result::failure || r == result::fatal_failure)
        return run.package().get_catalog_entry()->get_current_cm_status() == cm_state_error_flag ? booking::error
                                                                                                 : booking::failure;
    return booking::none;
}

// What the objects wrote is made durable before a record says it is done;
// when it cannot be, the run failed and its entry goes in error.
stage_outcome make_durable(operation_run &run, booking &b) {
    TRACED("cm_package::execute_bookkeeping", own_level);
    if (b != booking::success && b != booking::reboot && b != booking::error) return go_on();
    if (sync_object_data()) return go_on();
    TLOG(fatal_level, "Error making the objects' data durable");
    cm_catalog_entry *e = run.package().get_catalog_entry();
    run.forget_warning();
    cm_state settled;
    if (!cm_stored_status(e->get_cm_status()).to_state(settled)) e->set_cm_status(s_initial);
    e->set_current_cm_status(cm_state_error_flag);
    e->set_operation_progress(o_undefined);
    b = booking::error;
    if (run.error_type() == e_none) return stage_outcome::failed(result::failure, e_walk_do_phase);
    return stage_outcome::with_result(result::failure);
}

// The outcome of a profile step that failed, ending the run.
stage_outcome profile_step_failed(profile_outcome o) {
    return stage_outcome::failed(result::fatal_failure, profile_failure(o)).ending();
}

// Success: the settled state, a fresh profile, the references of a removed
// package, the history reset.
stage_outcome book_success(operation_run &run, cm_package &profile) {
    TRACED("cm_package::execute_bookkeeping", own_level);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    if (p.get_save_default_variables() && run.action() == action::install && run.has_mode(m_block_file))
        p.save_default_variables();
    profile.set_execute_action(cm_package::from_start);
    e->set_cm_status(e->get_current_cm_status());
    e->set_operation_progress(o_undefined);
    profile_outcome o = replace_profile(p, profile, 1);
    if (o != profile_written) return profile_step_failed(o);
    stage_outcome booked = go_on();
    if (e->get_cm_status() == s_committed && e->get_inverse_action() && e->get_last_action() == action::remove) {
        TLOG(warning_level, "delete references in case.....");
        if (p.delete_package_reference(1, 1) != 0) {
            // The package is gone from the disk; its records could not all go.
            TLOG(error_level, "Error: the references of the removed package could not be deleted");
            booked = booked.warning_kept();
        }
    }
    if (p.get_history_reset() == 1 && e->get_last_action() == action::install && !p.reset_history()) {
        TLOG(fatal_level, "History Reset FAILED!");
        return stage_outcome::failed(result::fatal_failure, e_catalog_remove).ending();
    }
    return booked;
}

// A reboot or a retry is due: the profile resumes at the stage reached, the
// restart condition is prepared.
stage_outcome book_reboot(operation_run &run, cm_package &profile) {
    TRACED("cm_package::execute_bookkeeping", own_level);
    cm_package &p = run.package();
    const command_hooks &hooks = get_command_hooks();
    const int r = run.result();
    profile.set_execute_action(p.get_temp_action());
    profile_outcome o = replace_profile(p, profile, 0);
    if (o == profile_not_stored) {
        if (hooks.remove_restart_condition != nullptr) hooks.remove_restart_condition(&p);
        TLOG(info_level, "remove restart");
        TLOG(fatal_level, "Error updating the catalog entry for the package");
        return stage_outcome::failed(result::fatal_failure, e_catalog_update).ending();
    }
    if (o != profile_written) return profile_step_failed(o);
    if (r != result::success_retry &&
        (hooks.prepare_restart_condition == nullptr || !hooks.prepare_restart_condition(&p))) {
        TLOG(fatal_level, "Error preparing the restart condition");
        return stage_outcome::failed(result::fatal_failure, e_no_memory).ending();
    }
    if (r != result::success_in_a_reboot) {
        TLOG(warning_level, "Set reboot condition, restart_internal is %d ", p.check_restart_internal());
        if (p.check_restart_internal())
            p.set_restart_internal(0);
        else
            TLOG(info_level, "execute restart");
    }
    if (r == result::success_retry) {
        // The host decides what to do about the broken stream: the profile
        // and the entry are saved for the next run.
        if (p.get_net_channel() != nullptr) p.get_net_channel()->close();
        TLOG(fatal_level, "network error!!! .. the operation is to be retried");
    }
    return go_on();
}

// A failure that left the entry in error: what was installed keeps its
// record, marked in error, with a fresh profile.
stage_outcome book_error(operation_run &run, cm_package &profile) {
    TRACED("cm_package::execute_bookkeeping", own_level);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    TLOG(warning_level, "Package goes in error");
    if (catalogue_holds(p)) {
        TLOG(info_level, "Package already exists in catalog");
        const int reversed = e->get_inverse_action() && e->get_last_action() == action::remove;
        if (reversed) TLOG(info_level, "last action inverts and is reverse");
        const cm_catalog_entry *prev = run.previous_entry();
        if (prev != nullptr && (reversed || run.has_any_mode(m_force | m_repair | m_source))) {
            zq_pathname current_profile = e->get_profile_name();
            *e = *prev;
            e->set_profile_name(current_profile);
            drop_missing_backup(*e);
            e->set_current_cm_status(cm_state_error_flag);
        }
    }
    profile.set_execute_action(cm_package::from_start);
    profile_outcome o = replace_profile(p, profile, 0);
    if (o != profile_written) return profile_step_failed(o);
    return go_on();
}

// A failure that did not leave the entry in error: the installation the run
// went over keeps its record, or the package's references go.
stage_outcome book_failure(operation_run &run, cm_package &profile) {
    TRACED("cm_package::execute_bookkeeping", own_level);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    if (!catalogue_holds(p)) return go_on();
    TLOG(info_level, "Package already exists in catalog");
    const int forced = run.has_any_mode(m_force | m_repair | m_source);
    if (run.previous_entry() != nullptr && forced && !e->get_inverse_action()) {
        // A failed forced, repair or source run leaves the installation it
        // ran over as it was recorded.
        TLOG(warning_level, "the forced run failed: the former entry is kept");
        *e = *run.previous_entry();
        if (!store_restored(p, profile)) TLOG(fatal_level, "Error updating the catalog entry");
    } else if (!e->get_inverse_action()) {
        TLOG(info_level, "last action not equals the current one");
        if (p.delete_package_reference(1, 1) != 0) {
            e->set_current_cm_status(cm_state_error_flag);
            if (!store_entry(p)) TLOG(fatal_level, "Error updating the catalog entry");
        }
    } else if (e->get_operation_requested() == o_execute_undoable ||
               e->get_operation_requested() == o_prepare_undoable) {
        TLOG(info_level, "there is a backup package done");
        if (p.delete_package_reference(1, 1) != 0) {
            e->set_current_cm_status(cm_state_error_flag);
            if (!store_entry(p)) TLOG(fatal_level, "Error updating the catalog entry");
            return go_on();
        }
        // The removal took the profile and the undo package that the kept
        // record names.
        if (run.previous_entry() != nullptr) *e = *run.previous_entry();
        if (!store_restored(p, profile)) {
            TLOG(fatal_level, "Error updating the catalog entry");
            return stage_outcome::failed(result::fatal_failure, e_catalog_update).ending();
        }
    }
    return go_on();
}

stage_outcome book(operation_run &run, booking b, cm_package &profile) {
    switch (b) {
    case booking::success:
        return book_success(run, profile);
    case booking::reboot:
        return book_reboot(run, profile);
    case booking::error:
        return book_error(run, profile);
    case booking::failure:
        return book_failure(run, profile);
    case booking::none:
        break;
    }
    return go_on();
}

// The last steps of every run that got through its bookkeeping: the restart
// condition of a resumed run that ended, the profiles no record names any
// more, the kept copy of the entry.
void finish_run(operation_run &run, const zq_pathname &old_profile, booking b) {
    TRACED("cm_package::execute_bookkeeping", own_level);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    if (run.resumed() && b != booking::reboot) {
        const command_hooks &hooks = get_command_hooks();
        if (hooks.remove_restart_condition == nullptr || !hooks.remove_restart_condition(&p))
            TLOG(error_level, "Error removing the restart condition");
    }
    // The profile of the installation that this run reversed, unless the
    // entry still names it.
    if ((e->get_cm_status() == s_committed || run.has_mode(m_force)) && e->get_inverse_action() &&
        !old_profile.empty() && e->get_profile_name().to_string().compare(old_profile.to_string(), 0) != 0)
        file(old_profile).remove(0);
    // The profile that the walk's record named, once no record names it (a
    // record put back that names a profile of its own).
    const zq_pathname &walk_profile = run.walk_profile();
    if (!walk_profile.empty() && !(e->get_profile_name() == walk_profile) && file(walk_profile).exists()) {
        int named = 0;
        std::unique_ptr<cm_catalog_key> key(p.get_catalog_key());
        if (p.get_cm_catalog()->contains(key.get())) {
            std::unique_ptr<cm_catalog_entry> stored(p.get_entry_in_catalog());
            named = stored == nullptr || stored->get_profile_name() == walk_profile;
        }
        if (!named) file(walk_profile).remove(0);
    }
    if (run.previous_entry() != nullptr) {
        TLOG(info_level, "delete previous_catalog_entry");
        run.drop_previous_entry();
    }
}

// A profile package decoded for the run gives its input channel back.
struct profile_release {
    std::unique_ptr<cm_package> &p;
    ~profile_release() {
        if (p) {
            delete p->get_input_channel();
            p->set_input_channel(nullptr);
        }
    }
};

}  // namespace

// execute's last steps: the profile, the catalogue entry and the restart
// condition for the outcome in result. The answer: a remembered warning
// for a run that did not fail, else the result.
int cm_package::execute_bookkeeping(operation_run &run) {
    TRACED("cm_package::execute_bookkeeping", own_level);
    const zq_pathname old_profile = catalog_entry->get_profile_name();
    TLOG(warning_level, "old profile is %s", old_profile.mbcs_str() ? old_profile.mbcs_str() : "");
    TLOG(warning_level, "final package result is %d", run.result());
    std::unique_ptr<cm_package> decoded;
    if (!run.go(take_old_profile(run, old_profile, decoded))) TRETURN(run.answer());
    profile_release release{decoded};
    cm_package &profile = decoded ? *decoded : *this;

    if (run.result() == result::warning) run.publish(stage_outcome::go_on().warning_kept());
    booking b = booking_for(run);
    run.publish(make_durable(run, b));
    if (!run.go(book(run, b, profile))) TRETURN(run.answer());
    finish_run(run, old_profile, b);
    run.reach(operation_run::stage::booked);
    TRETURN(run.answer());
}
