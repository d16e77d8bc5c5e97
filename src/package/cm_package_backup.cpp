// Backup through the undo package: its build before an undoable operation
// (make_backup), its loading, binding and release for the operations that
// run it, and undo, which runs it to take a committed operation back.
#include "package/cm_package.h"

#include <memory>

#include "actions/command_hooks.h"
#include "package/dynamic_variable_list.h"
#include "package/operation_run.h"
#include "package/package_files.h"
#include "package/package_operation_support.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "store/dbstatus.h"
#include "text/spmessage.h"
#include "text/text_of.h"
#include "text/traced.h"
#include "zip/unzipping_channel.h"

namespace {

const int own_level = default_own_level;

const zlong error_flag = cm_state_error_flag;
const int phase_cleanup = p_commit_cleanup;

// Every undo package is catalogued under this version.
const char *const undo_version = "1.0.0";

int succeeded(int r) { return r == cm_command::success || r == cm_command::warning; }

// What an undo package's own record says of a run that ended: settled (its
// states equal, nothing in progress) or in error.
int run_ended(const cm_catalog_entry &e) {
    if (e.get_operation_progress() != o_undefined) return 0;
    if (e.get_current_cm_status() == error_flag) return 1;
    return e.get_current_cm_status() == e.get_cm_status() &&
           (e.get_cm_status() == s_committed || e.get_cm_status() == s_prepared);
}

}  // namespace

// ---- make_backup ------------------------------------------------------------------

namespace package_operations {

stage_outcome build_backup(operation_run &run, int phase) {
    TRACED("cm_package::make_backup", own_level);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    if (e == nullptr) {
        TLOG(error_level, "no catalogue entry: nothing to back up for");
        if (phase != phase_cleanup && run.result() == cm_command::success)
            return stage_outcome::failed(cm_command::fatal_failure, e_internal);
        return stage_outcome::go_on();
    }
    if (phase == phase_cleanup) {
        TLOG(info_level, "cleanup backup");
        if (cleanup_backup(e->get_backup_name().to_string(), ustring(undo_version)) == 0)
            return stage_outcome::go_on();
        TLOG(error_level, "error: cannot build the backup package");
        return stage_outcome::with_error_type(e_service_cleanup);
    }
    if (run.result() != cm_command::success) return stage_outcome::go_on();
    const int op = e->get_operation_progress();
    if ((op != o_execute_undoable && op != o_prepare_undoable && op != o_commit) || e->get_backup_available())
        return stage_outcome::go_on();

    TLOG(info_level, "build of the undo package");
    p.set_operation_phase(ustring("backup"));
    p.build_undo_package(run.action(), phase);
    if (run.result() != cm_command::success) {
        if (p.get_error_message() != nullptr) p.get_error_message()->add(324, (const char *)nullptr);
        TLOG(fatal_level, "error: the build of the undo package failed");
        return stage_outcome::with_error_type(e_undo_package_build);
    }
    e->set_backup_available(1);
    run.reach(operation_run::stage::backed_up);
    if (op != o_execute_undoable && op != o_commit) return stage_outcome::go_on();
    // The record names the undo block before the walk changes anything: a
    // run killed from here on finds its way back.
    Persistent_Hashtable *catalog = p.get_cm_catalog();
    std::unique_ptr<cm_catalog_key> key(p.get_catalog_key());
    if (catalog != nullptr && catalog->update(*key, *e)) return stage_outcome::go_on();
    TLOG(fatal_level, "Error updating the catalog entry");
    return stage_outcome::failed(cm_command::fatal_failure, e_catalog_update);
}

}  // namespace package_operations

void cm_package::make_backup(int action, int phase) {
    operation_run run(*this, o_undefined, action, mode, 0);
    run.publish(package_operations::build_backup(run, phase));
}

// ---- the undo package's loading, binding and release ------------------------------

int cm_package::load_undo_package(int again) {
    TRACED("cm_package::load_undo_package", own_level);
    if (undo_package != nullptr) {
        if (!again) TRETURN(1);
        release_undo_package();
        delete undo_package;
        undo_package = nullptr;
    }
    cm_package *loaded = nullptr;
    if (catalog_entry != nullptr) {
        zq_pathname path = catalog_entry->get_backup_name();
        get_backup_filename(catalog, path);
        TLOG(info_level, "undo package file is %s", text_of(path.mbcs_str()));
        if (!path.empty() && !load_list(path, loaded)) loaded = nullptr;
    }
    if (loaded == nullptr) {
        // Conditions read the running package again.
        dynamic_variable_list::set_package(this);
        TLOG(fatal_level, "not enough memory to have undo package");
        error_type = e_no_memory;
        TRETURN(0);
    }
    undo_package = loaded;
    TRETURN(1);
}

void cm_package::bind_undo_package(int run_context, int exit_codes) {
    TRACED("cm_package::bind_undo_package", own_level);
    cm_package *u = undo_package;
    if (u == nullptr) return;
    u->set_catalog(catalog);
    u->set_error_message(error_message);
    u->set_command_mask(command_mask);
    if (run_context) {
        u->set_ref_count_table(ref_count_table);
        if (connected) u->set_connected(connected);
    }
    if (exit_codes && !exit_codes_msg.empty()) u->append_exit_codes_msg(exit_codes_msg);
}

void cm_package::release_undo_package() {
    TRACED("cm_package::release_undo_package", own_level);
    cm_package *u = undo_package;
    if (u == nullptr) return;
    delete u->get_input_channel();
    u->set_input_channel(nullptr);
    u->set_net_channel(nullptr);
    dynamic_variable_list::set_package(this);
}

// ---- undo -------------------------------------------------------------------------

namespace {

using package_operations::write_operation_entry;

// What an undo package answers when it failed before its walk.
const int undo_failed_before_walk = 11;

// The undo package loaded afresh (one loaded before may be stale) and
// bound, the record marked while it runs (host call), then its run; after
// an interrupted undo, the outcome of the run of it that ended instead.
operation_step run_undo_package(operation_run &run, const cm_catalog_entry *stored, const trace_site &site) {
    TRACE_FOR(site);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    const int host = p.get_external_call() != 0;
    const int interrupted = stored != nullptr && stored->get_operation_progress() == o_undo &&
                            stored->get_current_cm_status() == error_flag;
    if (!p.load_undo_package(1)) return operation_step::end(result::fatal_failure);
    p.bind_undo_package(1, 0);
    cm_package *u = p.get_undo_package();

    // The undo package's own record after an interrupted undo: a run of it
    // that ended is not run again (it would refuse), its outcome is taken.
    std::unique_ptr<cm_catalog_entry> ended;
    if (interrupted) {
        ended.reset(u->get_entry_in_catalog());
        if (ended && !run_ended(*ended)) ended.reset();
    }
    if (host) {
        // Until the undo completes the files are neither the ones installed
        // nor the ones before: the record says so while the undo package
        // runs, so that a kill leaves it in error and a rerun completes it.
        e->set_current_cm_status(error_flag);
        if (!write_operation_entry(p)) {
            e->set_current_cm_status(e->get_cm_status());
            p.release_undo_package();
            return operation_step::end(result::fatal_failure, stage_outcome::with_error_type(e_catalog_update));
        }
    }
    int r;
    if (ended) {
        TLOG(warning_level, "the undo package ran before the undo was interrupted: its outcome is taken");
        const int was = ended->get_operation_result();
        r = ended->get_current_cm_status() == error_flag ? (succeeded(was) ? (int)result::failure : was) : was;
        delete u->get_catalog_entry();
        u->set_catalog_entry(ended.release());
    } else {
        r = u->execute(action::install, run.mode(), run.type());
    }
    p.release_undo_package();
    if (host) e->set_current_cm_status(e->get_cm_status());
    return operation_step::go_on(r);
}

// A host undo that ended in error: the entry says so.
void mark_undo_error(cm_package &p, int r) {
    cm_catalog_entry *e = p.get_catalog_entry();
    e->set_current_cm_status(error_flag);
    e->set_operation_progress(o_undefined);
    e->set_operation_result(r);
}

// The entry after an undo package that ran, by its result r and the state
// the undo leads to.
operation_step settle_undone(operation_run &run, int r, cm_state next, int former_last, const trace_site &site) {
    TRACE_FOR(site);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    const int host = p.get_external_call() != 0;
    const stage_outcome write_failed = stage_outcome::with_error_type(e_catalog_update);
    if (succeeded(r) && next != s_initial) {
        e->set_current_result(result::success);
        e->set_current_cm_status(next);
        if (!host) return operation_step::go_on(r);
        e->set_operation_progress(o_undefined);
        e->set_operation_result(r);
        e->set_cm_status(next);
        if (!write_operation_entry(p)) return operation_step::go_on(result::fatal_failure, write_failed);
        return operation_step::go_on(r);
    }
    if (succeeded(r)) {
        if (host) {
            int reinstalled = 0;
            const int keep_error = (former_last & error_flag) != 0;
            return operation_step::go_on(package_operations::remove_taken_back(p, keep_error, reinstalled));
        }
        e->set_current_result(result::success);
        e->set_current_cm_status(s_initial);
        return operation_step::go_on(r);
    }
    if (r >= result::success_reboot_now && r <= result::success_retry) {
        TLOG(warning_level, "We are going to reboot");
        e->set_current_result(r);
        if (!host) return operation_step::go_on(r);
        e->set_current_cm_status(next);
        if (write_operation_entry(p)) return operation_step::go_on(r);
        const command_hooks &hooks = get_command_hooks();
        if (hooks.remove_restart_condition != nullptr) hooks.remove_restart_condition(&p);
        TLOG(info_level, "remove restart");
        return operation_step::go_on(result::fatal_failure, write_failed);
    }
    e->set_current_result(result::success);
    if (!host) {
        e->set_cm_status(e->get_current_cm_status());
        e->set_current_cm_status(error_flag);
        return operation_step::go_on(r);
    }
    mark_undo_error(p, r);
    if (next != s_initial) e->set_cm_status(next);
    if (!write_operation_entry(p)) return operation_step::go_on(result::fatal_failure, write_failed);
    return operation_step::go_on(r);
}

// The entry after the undo package's run: which undo it was (the operation
// the undo package ran tells), then the state it leads to.
operation_step settle_undo(operation_run &run, const cm_catalog_entry *stored, int former_last, int r,
                           const trace_site &site) {
    TRACE_FOR(site);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    const int host = p.get_external_call() != 0;
    const cm_catalog_entry *ue = p.get_undo_package()->get_catalog_entry();
    const int requested = ue != nullptr ? ue->get_operation_requested() : -1;
    if (r == undo_failed_before_walk) {
        // Failed before its walk: nothing changed, the record goes back.
        if (host && stored != nullptr) {
            *e = *stored;
            if (!write_operation_entry(p)) TLOG(fatal_level, "Error updating the catalog entry for the package");
        }
        return operation_step::go_on(result::failure);
    }
    if (requested != o_execute && requested != o_prepare) {
        TLOG(error_level, "Executed a not available undo type");
        if (host) {
            mark_undo_error(p, result::fatal_failure);
            write_operation_entry(p);
        }
        return operation_step::go_on(result::fatal_failure, stage_outcome::with_error_type(e_internal));
    }
    if (requested == o_execute) {
        TLOG(info_level, "Executed undo as o_undo");
    } else {
        TLOG(info_level, "Executed undo as o_undo_ep");
        TLOG(info_level, "Executed undo and not auto-commit");
        if (host) e->set_operation_requested(o_undo_ep);
        e->set_operation_progress(o_undo_ep);
    }
    cm_state next;
    if (!p.next_cm_state(e->get_operation_progress(), cm_stored_status(e->get_current_cm_status()), next)) {
        if (host) {
            e->set_current_cm_status(error_flag);
            e->set_operation_progress(o_undefined);
            write_operation_entry(p);
        }
        return operation_step::go_on(result::fatal_failure);
    }
    return settle_undone(run, r, next, former_last, site);
}

}  // namespace

int cm_package::undo(int m, int type) {
    TRACED("cm_package::undo", own_level);
    operation_run run(*this, o_undo, action::install, m, type);
    run.publish_mode();
    set_operation_name(ustring("undo"));
    TLOG(info_level, "Requested undo with this mode: %d", m);

    // A host undo marks its record in error before anything changes (see
    // run_undo_package); a record so marked names an undo that a kill
    // interrupted.
    std::unique_ptr<cm_catalog_entry> stored;
    if (external_call) stored.reset(get_entry_in_catalog());
    int former_last = 0;
    operation_step s = package_operations::start_operation(run, type, &former_last);
    if (!run.go(s.outcome)) TRETURN(s.answer);
    set_operation_option(m);

    s = run_undo_package(run, stored.get(), TRACE_SITE);
    if (run.go(s.outcome)) {
        s = settle_undo(run, stored.get(), former_last, s.answer, TRACE_SITE);
        run.publish(s.outcome);
    }
    delete undo_package;
    undo_package = nullptr;
    TRETURN(s.answer);
}
