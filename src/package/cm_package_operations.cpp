// The operations that finish or take back what execute left: rollback of a
// prepared operation, commit, accept of the undo ability, and verify. Each
// runs as a short list of stages over its operation_run; a stage returns
// what it publishes into the package and the operation's answer. They share
// their start (host lookup or validation in memory) and their catalogue
// write.
#include "package/cm_package.h"

#include <memory>

#include "actions/command_hooks.h"
#include "actions/object_data_sync.h"
#include "actions/verify_operation.h"
#include "package/operation_run.h"
#include "package/package_operation_support.h"
#include "package/status_validation.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/dbstatus.h"
#include "text/traced.h"

namespace {

using package_operations::internal_call;
using package_operations::remove_taken_back;
using package_operations::store_entry;
using package_operations::write_operation_entry;

const int own_level = default_own_level;
const zlong error_flag = cm_state_error_flag;

int succeeded(int r) { return r == result::success || r == result::warning; }

stage_outcome result_back(int r) { return stage_outcome::with_result(r); }

// The record that a host commit stores before its walk: the state it
// commits from, in error while the walk runs.
int interrupted_commit(const cm_catalog_entry &e) {
    const zlong settled = e.get_cm_status();
    return e.get_operation_progress() == o_commit && e.get_current_cm_status() == error_flag &&
           (settled == s_prepared || settled == s_prepared_backup_prepared || settled == s_prepared_undoable ||
            settled == s_committed_restore_prepared);
}

// The record that a host rollback stores before its walk back: the prepared
// state it rolls back, in error while the staged data goes.
int interrupted_rollback(const cm_catalog_entry &e) {
    const zlong settled = e.get_cm_status();
    return e.get_operation_progress() == o_rollback && e.get_current_cm_status() == error_flag &&
           (settled == s_prepared || settled == s_prepared_backup_prepared || settled == s_prepared_undoable);
}

// Stores the entry in error with `operation` in progress, so that a kill
// during the walk that follows is seen; the entry in memory is unchanged.
int store_walk_mark(cm_package &p, int operation) {
    Persistent_Hashtable *catalog = p.get_cm_catalog();
    const cm_catalog_entry &e = *p.get_catalog_entry();
    cm_catalog_entry marked(e);
    marked.set_cm_status(e.get_current_cm_status());
    marked.set_current_cm_status(error_flag);
    marked.set_operation_progress(operation);
    std::unique_ptr<cm_catalog_key> key(p.get_catalog_key());
    return catalog != nullptr && catalog->update(*key, marked) && package_operations::sync_catalog(*catalog);
}

// The traced return of a stage that stands for a method of its own.
operation_step returned(const trace_site &site, const operation_step &s) {
    TLOG_AT(site, return_trace_level, "return data = %d", s.answer);
    return s;
}

// A cleanup walk, the package's result left as it was before it: the walk's
// result.
int cleanup_walk(operation_run &run, int action, int phase, const char *phase_text) {
    cm_package &p = run.package();
    p.set_operation_phase(ustring(phase_text));
    const int kept = run.result();
    p.do_execute(action, phase);
    const int cleaned = run.result();
    run.publish(result_back(kept));
    return cleaned;
}

// ---- operation start ----------------------------------------------------------

// The error type of the operation's own check of the state.
int refusal_error_type(int operation, int status) {
    if (operation != o_commit) return e_invalid_state;
    return status == s_committed || status == s_committed_undoable ? e_already_committed : e_commit_invalid_state;
}

// A host call is checked against the stored state even when the host
// validated it first: the validation looks the entry up and binds it.
operation_step prepare_host_call(operation_run &run, int *former_last, int prepare, const trace_site &site) {
    TRACE_FOR(site);
    cm_package &p = run.package();
    const int operation = run.operation();
    int status = 0;
    run.publish(result_back(result::success));
    const int v = p.validate_cm_status(operation, 1, run.mode(), 0, &status);
    if (v == v_lookup_failed) {
        TLOG(fatal_level, "Error: failure validating the cm status");
        return operation_step::end(result::fatal_failure);
    }
    cm_catalog_entry *e = p.get_catalog_entry();
    if (v == v_no_entry || e == nullptr) {
        TLOG(fatal_level, "package entry does not exist in the catalog");
        return operation_step::end(result::failure, stage_outcome::failed(result::failure, e_no_catalog_entry));
    }
    // The validation refuses an accept of a prepared undo, which a host
    // call may still ask for: the undo package is rolled back.
    const int prepared_undo = v == v_refused && operation == o_accept && status == s_committed_restore_prepared &&
                              e->get_current_cm_status() == s_committed_restore_prepared;
    // A commit whose walk was interrupted left its mark (see commit_walk):
    // a host commit finishes it. A rollback's walk back likewise.
    const int interrupted = v == v_refused && ((operation == o_commit && interrupted_commit(*e)) ||
                                               (operation == o_rollback && interrupted_rollback(*e)));
    if (interrupted) {
        TLOG(warning_level, operation == o_commit ? "an interrupted commit is run again"
                                                  : "an interrupted rollback is run again");
        e->set_current_cm_status(e->get_cm_status());
    }
    if (v != v_proceed && !prepared_undo && !interrupted) {
        TLOG(fatal_level, "Error: failure validating the cm status");
        const int type = refusal_error_type(operation, status);
        return operation_step::end(result::failure, stage_outcome::failed(result::failure, type));
    }
    if (former_last != nullptr) *former_last = e->get_last_cm_status();
    if (prepare) {
        e->set_last_cm_status();
        e->set_operation_requested(operation);
        e->set_operation_progress(operation);
        e->set_operation_result(result::success);
        e->set_current_result(result::success);
        e->set_current_cm_status(e->get_cm_status());
    }
    return operation_step::go_on();
}

}  // namespace

// ---- shared steps -----------------------------------------------------------------

operation_step package_operations::start_operation(operation_run &run, int type, int *former_last, int prepare) {
    TRACED("cm_package::start_operation", own_level);
    cm_package &p = run.package();
    p.set_catalog_key_name(p.get_name());
    p.set_catalog_key_version(p.get_version());
    if (p.get_external_call()) {
        const operation_step s = prepare_host_call(run, former_last, prepare, TRACE_SITE);
        if (s.outcome.stops) return returned(TRACE_SITE, s);
    } else {
        int status = 0;
        const int v = p.validate_cm_status(run.operation(), 1, run.mode(), 0, &status);
        if (v != v_proceed || p.get_catalog_entry() == nullptr) {
            TLOG(fatal_level, "Error: failure validating the cm status");
            return returned(TRACE_SITE, operation_step::end(result::failure));
        }
    }
    p.get_catalog_entry()->set_operation_mode(run.mode());
    p.get_catalog_entry()->set_operation_type(type);
    return returned(TRACE_SITE, operation_step::go_on());
}

void package_operations::reset_to_installed(cm_catalog_entry &e) {
    e.set_current_cm_status(s_committed);
    e.set_cm_status(s_committed);
    e.set_last_action(action::install);
    e.set_mode(mode::none);
    e.set_operation_requested(o_execute);
    e.set_operation_progress(o_undefined);
    e.set_current_result(result::success);
    e.set_operation_result(result::success);
    e.set_backup_package(0);
    e.set_backup_available(0);
    e.set_committed(0);
    e.set_inverse_action(0);
}

int package_operations::write_operation_entry(cm_package &p) {
    TRACED("cm_package::write_operation_entry", own_level);
    if (store_entry(p)) TRETURN(1);
    TLOG(fatal_level, "Error updating the catalog entry for the package");
    TRETURN(0);
}

int package_operations::remove_taken_back(cm_package &p, int keep_error, int &reinstalled) {
    cm_catalog_entry *e = p.get_catalog_entry();
    reinstalled = e->get_inverse_action() && e->get_last_action() == action::remove;
    if (reinstalled) {
        const int removed = p.delete_package_reference(0, 1);
        if (removed != 0) {
            e->set_current_cm_status(error_flag);
        } else {
            reset_to_installed(*p.get_catalog_entry());
            if (keep_error) e->set_current_cm_status(error_flag);
        }
        write_operation_entry(p);
        return removed;
    }
    const int removed = p.delete_package_reference(1, 1);
    if (removed != 0) {
        e->set_current_cm_status(error_flag);
        write_operation_entry(p);
    }
    return removed;
}

int cm_package::start_operation(int operation, int m, int type, int *former_last, int prepare) {
    operation_run run(*this, operation, action::undefined, m, type);
    const operation_step s = package_operations::start_operation(run, type, former_last, prepare);
    run.publish(s.outcome);
    return s.answer;
}

void cm_package::reset_to_installed() { package_operations::reset_to_installed(*catalog_entry); }

int cm_package::write_operation_entry() { return package_operations::write_operation_entry(*this); }

// ---- rollback ---------------------------------------------------------------------

namespace {

// What a rollback decides before it walks: the result it gives back to the
// package, the state it reaches, whether it walks (a prepared install) or
// has nothing to walk (a prepared remove).
struct rollback_plan {
    int before;
    cm_state next;
    int walks;
};

// The walk back of a prepared install: its answer is the walk's result.
operation_step walk_back(operation_run &run, const rollback_plan &plan, const trace_site &site) {
    TRACE_FOR(site);
    if (!plan.walks) return operation_step::go_on(result::success, result_back(plan.before));
    cm_package &p = run.package();
    const int host = p.get_external_call() != 0;
    p.can_execute(action::remove, p_prepare);
    p.set_operation_result(ustring("success"));
    if (!run.succeeded()) {
        TLOG(fatal_level, "Error: can_execute on rollback");
        return operation_step::end(result::failure, result_back(plan.before));
    }
    run.publish(result_back(plan.before));
    // A walk back killed half way leaves neither the prepared data nor
    // none: the record shows the error, which a commit or an accept
    // refuses and a host rollback finishes.
    if (host && !store_walk_mark(p, o_rollback)) {
        TLOG(fatal_level, "Error updating the catalog entry");
        return operation_step::end(result::fatal_failure, stage_outcome::with_error_type(e_catalog_update));
    }
    TLOG(warning_level, "perform a rollback as reverse and p_prepare");
    p.do_execute(action::remove, p_prepare);
    int outcome = run.result();
    // What the walk removed is made durable before a record says so.
    if (succeeded(outcome) && host && !sync_object_data()) {
        TLOG(fatal_level, "Error making the objects' data durable");
        outcome = result::failure;
    }
    return operation_step::go_on(outcome, result_back(plan.before));
}

// The entry after the walk back: a host call settles it or takes the
// package out of the catalogue, an internal call only moves its state.
operation_step settle_rollback(operation_run &run, const rollback_plan &plan, int outcome) {
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    const int host = p.get_external_call() != 0;
    if (succeeded(outcome)) {
        if (!host) {
            e->set_current_cm_status(plan.next);
            e->set_current_result(result::success);
            return operation_step::go_on(outcome);
        }
        int reinstalled = 0;
        const int removed = remove_taken_back(p, 0, reinstalled);
        return operation_step::go_on(reinstalled || removed != 0 ? removed : outcome);
    }
    e->set_current_result(result::success);
    if (!host) {
        e->set_cm_status(e->get_current_cm_status());
        e->set_current_cm_status(error_flag);
        return operation_step::go_on(outcome);
    }
    e->set_current_cm_status(error_flag);
    e->set_operation_progress(o_undefined);
    e->set_operation_result(run.result());
    if (!write_operation_entry(p))
        return operation_step::end(result::fatal_failure, stage_outcome::with_error_type(e_catalog_update));
    return operation_step::go_on(outcome);
}

}  // namespace

int cm_package::rollback(int m, int type) {
    TRACED("cm_package::rollback", own_level);
    operation_run run(*this, o_rollback, action::remove, m, type);
    run.set_executed(1);
    set_operation_name(ustring("undo"));
    set_operation_phase(ustring("rollback"));
    set_operation_option(m);
    operation_step s = package_operations::start_operation(run, type);
    if (!run.go(s.outcome)) TRETURN(s.answer);

    // The next state is looked up before anything is walked: a state
    // without a transition walks nothing.
    rollback_plan plan{run.result(), s_initial, catalog_entry->get_last_action() == action::install};
    if (!next_cm_state(o_rollback, cm_stored_status(catalog_entry->get_current_cm_status()), plan.next))
        TRETURN(result::fatal_failure);
    s = walk_back(run, plan, TRACE_SITE);
    if (!run.go(s.outcome)) TRETURN(s.answer);
    s = settle_rollback(run, plan, s.answer);
    if (!run.go(s.outcome)) TRETURN(s.answer);
    int outcome = s.answer;
    if (plan.walks && cleanup_walk(run, action::remove, p_prepare_cleanup, "rollback_cleanup") != result::success &&
        outcome == result::success)
        outcome = result::warning;
    TRETURN(outcome);
}

// ---- commit -----------------------------------------------------------------------

namespace {

// initialize_commit: the entry, and the phase of the commit walk.
stage_outcome commit_entry(operation_run &run) {
    TRACED("cm_package::initialize_commit", own_level);
    cm_package &p = run.package();
    const int host = p.get_external_call() != 0;
    cm_catalog_entry *e = p.get_catalog_entry();
    if (!host && e != nullptr && e->get_current_result() == result::success_reboot_now) {
        // Resumed after the reboot that the walk asked for: nothing to
        // validate again.
        p.set_catalog_key_name(p.get_name());
        p.set_catalog_key_version(p.get_version());
    } else {
        const operation_step s = package_operations::start_operation(run, 0, nullptr, 0);
        run.publish(s.outcome);
        if (s.outcome.stops) return host ? stage_outcome::go_on() : result_back(result::failure);
    }
    e = p.get_catalog_entry();
    if (e->get_current_result() == result::success_reboot_now) {
        TLOG(warning_level, "commit called after a reboot");
        p.set_operation_phase(ustring("commit_after_reboot"));
        p.set_commit_phase(p_commit_after_reboot);
    } else {
        if (host) {
            TLOG(warning_level, "commit was called externally");
            e->set_operation_requested(o_commit);
            e->set_operation_progress(o_commit);
            e->set_operation_result(result::success);
        }
        p.set_operation_phase(ustring("commit"));
        p.set_commit_phase(p_commit);
    }
    e->set_last_cm_status();
    return stage_outcome::go_on();
}

// An undo ability that is only prepared: can the tree back up before it
// commits? A temporary failure is forgiven when the commit may not wait for
// a reboot, or when the mode (now or at the prepare) prefers undoable.
stage_outcome commit_backup_check(operation_run &run, const trace_site &site) {
    TRACE_FOR(site);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    TLOG(info_level, "backup is in status prepared");
    if (e->get_backup_available()) return stage_outcome::go_on();
    p.set_operation_phase(ustring("backup"));
    p.can_backup(e->get_last_action());
    int r = run.result();
    if (r == result::temporary_failure && p.get_commit_phase() == p_commit && p.get_is_preferably_not_in_reboot())
        r = result::success;
    if (r != result::success) {
        // The forgiveness asked for at the prepare counts too.
        if (r == result::temporary_failure && ((run.mode() | e->get_mode()) & m_preferably_undoable)) {
            TLOG(warning_level, "avoid to do backup");
            e->set_current_cm_status(s_prepared);
            run.set_flag(m_preferably_undoable, 0);
        } else {
            TLOG(error_level, "error: cannot make backup before commit");
            return stage_outcome::with_error_type(e_cannot_backup).ending();
        }
    }
    return result_back(result::success);
}

// check_commit: whether the tree can commit from the entry's state.
stage_outcome commit_check(operation_run &run) {
    TRACED("cm_package::check_commit", own_level);
    cm_package &p = run.package();
    if (run.result() != result::success) return stage_outcome::go_on();
    p.set_operation_option(run.mode());
    if (p.get_commit_phase() == p_commit_after_reboot) return stage_outcome::go_on();
    cm_catalog_entry *e = p.get_catalog_entry();
    switch (e->get_current_cm_status()) {
    case s_committed:
    case s_committed_undoable:
        TLOG(error_level, "state already committed");
        return stage_outcome::failed(result::failure, e_already_committed);
    case s_committed_restore_prepared:
        return stage_outcome::go_on();
    case s_prepared_backup_prepared: {
        const stage_outcome o = commit_backup_check(run, TRACE_SITE);
        if (!run.go(o)) return stage_outcome::go_on();
        break;
    }
    case s_prepared:
    case s_prepared_undoable:
        break;
    default:
        TLOG(error_level, "Not valid state at all");
        return stage_outcome::failed(result::failure, e_commit_invalid_state);
    }
    p.set_operation_phase(ustring("commit"));
    p.can_execute(e->get_last_action(), p.get_commit_phase());
    p.set_operation_result(ustring("success"));
    if (run.result() == result::success) return stage_outcome::go_on();
    TLOG(error_level, "error: cannot execute with this phase %d", p.get_commit_phase());
    return stage_outcome::with_error_type(e_commit_check);
}

// The undo package that a commit of an only prepared undo ability needs,
// built before the walk; a failure is forgiven under the preferably
// undoable mode of the prepare.
stage_outcome commit_backup(operation_run &run, const trace_site &site) {
    TRACE_FOR(site);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    if (e->get_backup_available()) {
        TLOG(info_level, "backup package already available");
        e->set_current_cm_status(s_prepared_undoable);
        return stage_outcome::go_on();
    }
    TLOG(info_level, "prepare backup package before commit");
    p.make_backup(e->get_last_action(), p.get_commit_phase());
    if (run.result() == result::success) {
        p.make_backup(e->get_last_action(), p_commit_cleanup);
        e->set_current_cm_status(s_prepared_undoable);
        return result_back(result::success);
    }
    if (e->get_mode() & m_preferably_undoable) {
        TLOG(warning_level, "prepare backup failed but mode is preferably undoable");
        e->set_current_cm_status(s_prepared);
        return stage_outcome::failed(result::success, e_none);
    }
    TLOG(fatal_level, "error: cannot build the backup package");
    return stage_outcome::with_error_type(e_undo_package_build).ending();
}

// A prepared undo: the undo package's own commit finishes it, on a copy of
// this entry until it binds its own.
stage_outcome commit_prepared_undo(operation_run &run, const trace_site &site) {
    TRACE_FOR(site);
    cm_package &p = run.package();
    if (!p.load_undo_package(0)) return result_back(result::failure);
    p.bind_undo_package(0, 1);
    cm_package *u = p.get_undo_package();
    codable *copy = p.get_catalog_entry()->clone();
    delete u->get_catalog_entry();
    u->set_catalog_entry(dynamic_cast<cm_catalog_entry *>(copy));
    if (u->get_catalog_entry() == nullptr) delete copy;
    const int committed = u->commit(run.mode(), run.type());
    run.publish(result_back(committed));
    TLOG(info_level, "commit on the undo package returned %d", committed);
    p.release_undo_package();
    return stage_outcome::go_on();
}

// commit_package: the commit walk, or the backup it needs first; its
// outcome in the result.
stage_outcome commit_walk(operation_run &run) {
    TRACED("cm_package::commit_package", own_level);
    cm_package &p = run.package();
    if (run.result() != result::success) return stage_outcome::go_on();
    cm_catalog_entry *e = p.get_catalog_entry();
    if (e->get_current_result() == result::success_reboot_now) {
        TLOG(warning_level, "commit called after a reboot");
        const command_hooks &hooks = get_command_hooks();
        if (hooks.remove_restart_condition == nullptr || !hooks.remove_restart_condition(&p)) {
            TLOG(fatal_level, "error: failed to remove restart condition");
            return result_back(result::failure);
        }
    }
    e->set_current_result(result::success);
    switch (e->get_current_cm_status()) {
    case s_prepared_backup_prepared:
        if (!run.go(commit_backup(run, TRACE_SITE))) return stage_outcome::go_on();
        break;
    case s_prepared:
    case s_prepared_undoable:
        break;
    case s_committed_restore_prepared:
        return commit_prepared_undo(run, TRACE_SITE);
    default:
        TLOG(error_level, "Not valid state at all");
        return stage_outcome::failed(result::failure, e_commit_invalid_state);
    }
    if (p.get_external_call()) {
        // While the walk runs the files are neither the prepared ones nor the
        // committed ones: a kill leaves the record in error, which neither a
        // rollback nor an accept takes, and which a host commit finishes.
        if (!store_walk_mark(p, o_commit)) {
            TLOG(fatal_level, "Error updating the catalog entry");
            return stage_outcome::failed(result::fatal_failure, e_catalog_update);
        }
    }
    p.do_execute(e->get_last_action(), p.get_commit_phase());
    return stage_outcome::go_on();
}

// The entry and the phase, the checks, then the request recorded in the
// entry (the forgiveness of a failed backup that the prepare asked for
// stays with it). Ends with the result when the walk may not run.
operation_step prepare_commit(operation_run &run) {
    run.publish(commit_entry(run));
    run.publish(commit_check(run));
    run.publish_mode();
    cm_catalog_entry *e = run.package().get_catalog_entry();
    if (e != nullptr) {
        e->set_mode(run.mode() | (e->get_mode() & m_preferably_undoable));
        e->set_operation_mode(run.mode());
        e->set_operation_type(run.type());
    }
    if (run.result() != result::success) return operation_step::end(run.result());
    return operation_step::go_on();
}

// A failed commit walk (8 to 10): the cleanup walk, then the entry in
// error, or an undoable package undone.
operation_step fail_commit(operation_run &run, int outcome, cm_state next, int last_action, const trace_site &site) {
    TRACE_FOR(site);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    const int host = p.get_external_call() != 0;
    p.set_operation_phase(ustring("commit_cleanup"));
    p.do_execute(last_action, p_commit_cleanup);
    run.publish(stage_outcome::with_error_type(e_commit_walk));
    switch (e->get_current_cm_status()) {
    case s_prepared:
    case s_prepared_backup_prepared:
    case s_committed_restore_prepared:
        if (!host) e->set_cm_status(e->get_current_cm_status());
        e->set_current_cm_status(error_flag);
        break;
    case s_prepared_undoable: {
        e->set_operation_progress(o_undo);
        e->set_current_cm_status(next);
        int undone;
        {
            internal_call inside(p);
            undone = p.undo(1, run.type());
        }
        run.publish(stage_outcome::with_error_type(e_commit_walk));
        // An undo that did not complete leaves the entry in error.
        if (!succeeded(undone)) {
            TLOG(error_level, "the undo returned %d: the package goes in error", undone);
            if (!host) e->set_cm_status(s_prepared_undoable);
            e->set_current_cm_status(error_flag);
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
    return operation_step::go_on(outcome);
}

// The entry after the commit walk, by its result, with the cleanup walk.
operation_step settle_commit(operation_run &run, int outcome, cm_state next, int last_action, const trace_site &site) {
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    if (succeeded(outcome)) {
        e->set_current_cm_status(next);
        if (p.get_external_call()) {
            e->set_cm_status(next);
            e->set_operation_result(outcome);
            e->set_operation_progress(o_undefined);
        }
        p.set_operation_phase(ustring("commit_cleanup"));
        p.do_execute(last_action, p_commit_cleanup);
        return operation_step::go_on(run.result() != result::success ? (int)result::warning : outcome);
    }
    if (outcome >= result::success_reboot_now && outcome <= result::success_retry) {
        e->set_current_result(outcome);
        return operation_step::go_on(outcome);
    }
    if (outcome >= result::temporary_failure && outcome <= result::fatal_failure)
        return fail_commit(run, outcome, next, last_action, site);
    return operation_step::go_on(outcome);
}

// A host commit's bookkeeping: the data durable, then the catalogue (a
// committed remove or undo takes references out of it).
operation_step book_commit(operation_run &run, int outcome, int last_action, const trace_site &site) {
    TRACE_FOR(site);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    if (outcome < result::success_reboot_now && !sync_object_data()) {
        // The record says committed only of data that is durable.
        TLOG(fatal_level, "Error making the objects' data durable");
        if (e->get_current_cm_status() != error_flag) e->set_current_cm_status(error_flag);
        e->set_operation_progress(o_undefined);
        outcome = result::failure;
    }
    if (e->get_cm_status() == s_committed && last_action == action::remove && e->get_inverse_action()) {
        p.delete_package_reference(1, 1);
    } else if (e->get_current_cm_status() == s_initial) {
        int reinstalled = 0;
        const int removed = remove_taken_back(p, 0, reinstalled);
        if (!reinstalled && removed != 0) outcome = removed;
    } else if (!write_operation_entry(p)) {
        const command_hooks &hooks = get_command_hooks();
        if (hooks.remove_restart_condition != nullptr) hooks.remove_restart_condition(&p);
        TLOG(info_level, "remove restart");
        return operation_step::end(result::fatal_failure, stage_outcome::with_error_type(e_catalog_update));
    }
    return operation_step::go_on(outcome);
}

// What a commit leaves in the package's result: the answer on a host call,
// the result it found on an internal one.
int commit_answer(operation_run &run, int remembered, int answer) {
    run.publish(result_back(run.package().get_external_call() ? answer : remembered));
    return answer;
}

}  // namespace

void cm_package::initialize_commit(int m) {
    operation_run run(*this, o_commit, action::undefined, m, 0);
    run.publish(commit_entry(run));
}

void cm_package::check_commit(int &m) {
    operation_run run(*this, o_commit, action::undefined, m, 0);
    run.publish(commit_check(run));
}

void cm_package::commit_package(int m, int type) {
    operation_run run(*this, o_commit, action::undefined, m, type);
    run.publish(commit_walk(run));
}

int cm_package::commit(int m, int type) {
    TRACED("cm_package::commit", own_level);
    operation_run run(*this, o_commit, action::undefined, m, type);
    run.set_executed(1);
    run.publish_mode();
    set_operation_name(ustring("commit"));
    if (m & m_auto_reboot) auto_reboot = 1;
    const int remembered = run.result();
    if (external_call) run.publish(result_back(result::success));

    operation_step s = prepare_commit(run);
    if (!run.go(s.outcome)) TRETURN(commit_answer(run, remembered, s.answer));
    run.publish(commit_walk(run));
    const int walked = run.result();
    cm_state next = s_initial;
    cm_stored_status current(catalog_entry->get_current_cm_status());
    cm_state current_state;
    const int has_next = current.to_state(current_state) && walked <= result::fatal_failure;
    if (has_next && !next_cm_state(o_commit, current, next))
        TRETURN(commit_answer(run, remembered, result::fatal_failure));

    const int last_action = catalog_entry->get_last_action();
    s = settle_commit(run, walked, next, last_action, TRACE_SITE);
    run.publish(s.outcome);
    if (external_call) {
        s = book_commit(run, s.answer, last_action, TRACE_SITE);
        run.publish(s.outcome);
    }
    TRETURN(commit_answer(run, remembered, s.answer));
}

// ---- accept -----------------------------------------------------------------------

namespace {

// The accept walk; its answer is the walk's result, and a failed walk
// leaves the entry in error.
operation_step accept_walk(operation_run &run, int last_action, const trace_site &site) {
    TRACE_FOR(site);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    p.can_execute(last_action, p_accept);
    p.set_operation_result(ustring("success"));
    if (!run.succeeded()) {
        TLOG(fatal_level, "Error: can_execute on accept");
        return operation_step::end(result::failure);
    }
    const int before = run.result();
    p.do_execute(last_action, p_accept);
    const int outcome = run.result();
    run.publish(result_back(before));
    if (!succeeded(outcome)) {
        TLOG(error_level, "Error: accept failed on do_execute with result %d", outcome);
        if (!p.get_external_call()) e->set_cm_status(e->get_current_cm_status());
        e->set_current_cm_status(error_flag);
    }
    return operation_step::go_on(outcome);
}

// An undoable state gives up its undo package.
int drop_undo_ability(operation_run &run, int outcome, const trace_site &site) {
    TRACE_FOR(site);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    const int prepared = e->get_current_cm_status() == s_prepared_undoable;
    TLOG(info_level, prepared ? "undoability is committed" : "undoability is committed and execution too");
    const int removed = p.delete_package_reference(0, 1);
    if (removed == 0) {
        e->set_current_cm_status(prepared ? s_prepared : s_committed);
        e->set_backup_available(0);
        e->set_backup_name(zq_pathname());  // gone with its files
        return outcome;
    }
    if (!p.get_external_call()) e->set_cm_status(prepared ? s_prepared_undoable : s_committed_undoable);
    e->set_current_cm_status(error_flag);
    return removed;
}

// A prepared undo is rolled back: the undone operation stays committed.
operation_step roll_back_prepared_undo(operation_run &run, int outcome, const trace_site &site) {
    TRACE_FOR(site);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    const int host = p.get_external_call() != 0;
    TLOG(info_level, "restore is prepared");
    if (!p.load_undo_package(0)) return operation_step::end(result::fatal_failure);
    p.bind_undo_package(0, 0);
    const int rolled = p.get_undo_package()->rollback(run.mode(), run.type());
    p.release_undo_package();
    TLOG(info_level, "rollback on the undo package returned %d", rolled);
    if (succeeded(rolled)) {
        // The rollback took the undo package's record and profile; its
        // block goes with the undo ability.
        const int removed = p.delete_package_reference(0, 1);
        if (removed == 0) {
            e->set_current_cm_status(s_committed);
            e->set_backup_available(0);
            return operation_step::go_on(rolled == result::warning ? (int)result::warning : outcome);
        }
        outcome = removed;
    } else {
        outcome = rolled;
    }
    if (!host) e->set_cm_status(s_committed_restore_prepared);
    e->set_current_cm_status(error_flag);
    return operation_step::go_on(outcome);
}

// The state that the accept leaves, by the state it found.
operation_step accept_state(operation_run &run, int outcome, const trace_site &site) {
    TRACE_FOR(site);
    cm_catalog_entry *e = run.package().get_catalog_entry();
    switch (e->get_current_cm_status()) {
    case s_prepared_backup_prepared:
        TLOG(info_level, "undoability is just prepared");
        e->set_current_cm_status(s_prepared);
        break;
    case s_prepared_undoable:
    case s_committed_undoable:
        return operation_step::go_on(drop_undo_ability(run, outcome, site));
    case s_committed_restore_prepared:
        return roll_back_prepared_undo(run, outcome, site);
    case cm_state_error_flag:
        break;
    default:
        TLOG(error_level, "Not valid state at all");
        return operation_step::end(result::failure, stage_outcome::with_error_type(e_invalid_state));
    }
    return operation_step::go_on(outcome);
}

// A host accept's bookkeeping: an accepted remove takes the package out of
// the catalogue, anything else settles and writes the entry.
operation_step book_accept(operation_run &run, int outcome, int last_action, int former_last,
                           const trace_site &site) {
    TRACE_FOR(site);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    if (last_action == action::remove && former_last != 0 && e->get_current_cm_status() == s_committed) {
        if (p.delete_package_reference(1, 1) == 0) return operation_step::go_on(outcome);
        TLOG(fatal_level, "Error deleting package reference");
        return operation_step::end(result::fatal_failure, stage_outcome::with_error_type(e_catalog_update));
    }
    e->set_operation_progress(o_undefined);
    e->set_operation_result(outcome);
    if (succeeded(outcome)) e->set_cm_status(e->get_current_cm_status());
    if (store_entry(p)) return operation_step::go_on(outcome);
    TLOG(fatal_level, "Error updating the catalog entry");
    return operation_step::end(result::fatal_failure, stage_outcome::with_error_type(e_catalog_update));
}

}  // namespace

int cm_package::accept(int m, int type) {
    TRACED("cm_package::accept", own_level);
    operation_run run(*this, o_accept, action::undefined, m, type);
    run.set_executed(1);
    run.publish_mode();
    set_operation_name(ustring("accept"));
    set_operation_phase(ustring("commit"));
    set_operation_option(m);
    // The entry's last state as it was before this call (0 on an internal
    // call): an accepted remove is told by it.
    int former_last = 0;
    operation_step s = package_operations::start_operation(run, type, &former_last);
    if (!run.go(s.outcome)) TRETURN(s.answer);
    const int last_action = catalog_entry->get_last_action();

    s = accept_walk(run, last_action, TRACE_SITE);
    if (!run.go(s.outcome)) TRETURN(s.answer);
    s = accept_state(run, s.answer, TRACE_SITE);
    if (!run.go(s.outcome)) TRETURN(s.answer);
    if (external_call) {
        s = book_accept(run, s.answer, last_action, former_last, TRACE_SITE);
        if (!run.go(s.outcome)) TRETURN(s.answer);
    }
    int outcome = s.answer;
    const int cleaned = cleanup_walk(run, last_action, p_accept_cleanup, "commit_cleanup");
    if (cleaned != result::success && outcome == result::success) {
        TLOG(warning_level, "accept cleanup failed with result %d", cleaned);
        outcome = result::warning;
    }
    TRETURN(outcome);
}

// ---- verify -----------------------------------------------------------------------

namespace {

// The entry looked up afresh; none ends the verify.
operation_step verify_entry(operation_run &run, const trace_site &site) {
    TRACE_FOR(site);
    cm_package &p = run.package();
    p.set_operation_name(ustring("verify"));
    p.set_operation_phase(ustring("commit"));
    p.set_catalog_key_name(p.get_name());
    p.set_catalog_key_version(p.get_version());
    run.set_executed(1);
    run.publish(result_back(result::success));
    if (p.find_catalog_entry(0) && p.get_catalog_entry() != nullptr) {
        p.get_catalog_entry()->set_operation_mode(run.mode());
        p.get_catalog_entry()->set_operation_type(run.type());
        return operation_step::go_on();
    }
    if (run.result() != result::success) return operation_step::end(result::fatal_failure);
    TLOG(fatal_level, "package entry does not exist in the catalog");
    return operation_step::end(result::failure, stage_outcome::failed(result::failure, e_no_catalog_entry));
}

// The tree's verification in one phase: failing actions are copied to the
// caller's package.
stage_outcome verify_tree(operation_run &run, verify_operation &check, int action, int phase, const char *failure_text,
                          int failure_type, const trace_site &site) {
    TRACE_FOR(site);
    cm_package &p = run.package();
    p.can_execute(action, phase);
    p.set_operation_result(ustring("success"));
    if (!run.succeeded()) {
        TLOG(error_level, "Error: can_execute on verify");
        return stage_outcome::go_on();
    }
    run.publish(result_back(result::success));
    check.set_action(action);
    check.set_phase(phase);
    if (p.not_verify(check) == 0 && run.result() == result::success) return stage_outcome::go_on();
    TLOG(error_level, "%s", failure_text);
    return stage_outcome::failed(result::failure, failure_type);
}

stage_outcome verify_prepared(operation_run &run, verify_operation &check, int action, const trace_site &site) {
    return verify_tree(run, check, action, p_prepare, "error: not prepared status", e_commit_invalid_state, site);
}

stage_outcome verify_committed(operation_run &run, verify_operation &check, int action, const trace_site &site) {
    return verify_tree(run, check, action, p_do, "error: not committed status", e_not_committable, site);
}

// The prepared undo first: the undo package verifies its own prepared
// state, its failing actions going to the same package.
operation_step verify_prepared_undo(operation_run &run, verify_operation &check, cm_package *&failing, int action,
                                    const trace_site &site) {
    TRACE_FOR(site);
    cm_package &p = run.package();
    TLOG(info_level, "verify a committed status with a prepared undo");
    p.can_execute(action, p_do);
    p.set_operation_result(ustring("success"));
    if (!run.succeeded()) {
        TLOG(error_level, "Error: can_execute on verify");
        return operation_step::go_on();
    }
    if (!p.load_undo_package(0)) return operation_step::end(result::fatal_failure);
    p.bind_undo_package(0, 1);
    const int undone = p.get_undo_package()->verify(failing, run.mode(), run.type());
    p.release_undo_package();
    TLOG(info_level, "verify prepared undo returned %d", undone);
    if (!succeeded(undone)) {
        TLOG(error_level, "error: not prepared undoable status");
        return operation_step::go_on(0, stage_outcome::failed(result::failure, e_verify_not_prepared_undoable));
    }
    run.publish(verify_committed(run, check, action, site));
    if (run.result() == result::success && undone == result::warning)
        return operation_step::go_on(0, result_back(undone));
    return operation_step::go_on();
}

// The verification that the entry's settled state asks for.
operation_step verify_state(operation_run &run, verify_operation &check, cm_package *&failing, int action,
                            const trace_site &site) {
    TRACE_FOR(site);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    const int undo_there = e->get_backup_available() && p.check_package_existence(e->get_backup_name());
    switch (e->get_cm_status()) {
    case s_initial:
        TLOG(info_level, "status is initial OK");
        return operation_step::go_on();
    case s_prepared:
    case s_prepared_backup_prepared:
        TLOG(info_level, "verify a prepared status");
        return operation_step::go_on(0, verify_prepared(run, check, action, site));
    case s_committed:
        TLOG(info_level, "verify a committed status");
        return operation_step::go_on(0, verify_committed(run, check, action, site));
    case s_prepared_undoable:
    case s_committed_undoable: {
        const int prepared = e->get_cm_status() == s_prepared_undoable;
        TLOG(info_level, prepared ? "verify a prepared and undoable status" : "verify a committed and undoable status");
        if (!undo_there) {
            TLOG(error_level, "error: not undoable status");
            return operation_step::go_on(0, stage_outcome::failed(result::failure, e_not_undoable));
        }
        if (prepared) return operation_step::go_on(0, verify_prepared(run, check, action, site));
        return operation_step::go_on(0, verify_committed(run, check, action, site));
    }
    case s_committed_restore_prepared:
        return verify_prepared_undo(run, check, failing, action, site);
    default:
        return operation_step::go_on(0, stage_outcome::failed(result::failure, e_invalid_state));
    }
}

// The tree's verification ended, then the entry's error mark set or
// cleared by the outcome, and stored.
operation_step mark_verified(operation_run &run, int action, const trace_site &site) {
    TRACE_FOR(site);
    cm_package &p = run.package();
    cm_catalog_entry *e = p.get_catalog_entry();
    const int outcome = run.result();
    p.can_execute(action, p_do_cleanup);
    int changed = 0;
    if (!succeeded(outcome)) {
        changed = e->get_current_cm_status() != error_flag;
        if (changed) e->set_current_cm_status(error_flag);
    } else if (e->get_current_cm_status() == error_flag) {
        changed = 1;
        e->set_current_cm_status(e->get_cm_status());
    }
    std::unique_ptr<cm_catalog_key> key(p.get_catalog_key());
    if (!changed || p.get_cm_catalog()->update(*key, *e)) return operation_step::go_on(outcome);
    TLOG(fatal_level, "Error updating the catalog entry");
    return operation_step::end(result::fatal_failure, stage_outcome::with_error_type(e_catalog_update));
}

}  // namespace

int cm_package::verify(cm_package *&failing, int m, int type) {
    TRACED("cm_package::verify", own_level);
    operation_run run(*this, o_verify, action::undefined, m, type);
    operation_step s = verify_entry(run, TRACE_SITE);
    if (!run.go(s.outcome)) TRETURN(s.answer);
    int verification = action::verify_remove;
    if (catalog_entry->get_last_action() == action::install) {
        TLOG(info_level, "verify execute");
        verification = action::verify_install;
    }
    verify_operation check(failing, verification, 0);
    catalog_entry->set_last_cm_status();
    s = verify_state(run, check, failing, verification, TRACE_SITE);
    if (!run.go(s.outcome)) TRETURN(s.answer);
    s = mark_verified(run, verification, TRACE_SITE);
    run.publish(s.outcome);
    TRETURN(s.answer);
}
