// One run of an operation of the package: the mode it runs in (decided
// once, with the package's flags read from one table), the stage it has
// reached, the outcome it accumulates and the resources it holds until it
// ends. Stages return a stage_outcome; the run publishes it into the
// package's own members (result, error type) in one place, so that those
// keep the values the host and the action tree read at every step.
#ifndef ULVEX_PACKAGE_OPERATION_RUN_H
#define ULVEX_PACKAGE_OPERATION_RUN_H

#include <memory>

#include "actions/operation_vocabulary.h"
#include "fs/zq_pathname.h"
#include "package/stage_outcome.h"

class cm_catalog_entry;
class cm_package;

class operation_run {
public:
    // The stages a run goes through, in the order execute takes them; the
    // other operations use those that apply to them.
    enum class stage {
        started,
        entry_prepared,
        mode_reconciled,
        backup_checked,
        execution_checked,
        references_forced,
        mode_decided,
        backed_up,
        walk_recorded,
        walked,
        cleaned_up,
        auto_committed,
        auto_accepted,
        booked,
        ended
    };

    // A run of `operation` (the catalogue operation code it runs as:
    // o_execute, o_commit, o_rollback, o_undo, o_accept, o_verify; o_undefined
    // for one step run on its own, as the public steps of execute do) with
    // the request's action, mode and type. Nothing is written to the package.
    operation_run(cm_package &package, int operation, int action, int mode, int type);
    ~operation_run();

    cm_package &package() const { return pkg; }
    int operation() const { return operation_code; }
    int action() const { return action_code; }
    int type() const { return request_type; }

    // ---- the mode -------------------------------------------------------------
    // The working mode of the run: the request's until reconciled.
    int mode() const { return mode_word; }
    // 1 when every bit of `bits` is in the mode.
    int has_mode(int bits) const { return (mode_word & bits) == bits; }
    // 1 when any bit of `bits` is in the mode.
    int has_any_mode(int bits) const { return (mode_word & bits) != 0; }
    void add_mode(int bits) { mode_word |= bits; }
    void drop_mode(int bits) { mode_word &= ~bits; }
    // The package's mode member becomes the run's mode.
    void publish_mode();
    // The package's mode member as it stands (profile writes clear bit
    // 0x8000 in it), and a value put back.
    int package_mode() const;
    void set_package_mode(int m);
    // The package's flag of one mode bit (a bit of the flag table).
    int flag(int bit) const;
    void set_flag(int bit, int value);
    // 1 when any of the reboot flags (auto reboot, in a reboot, preferably
    // not in a reboot) is set.
    int reboot_flags() const;
    // Sets the package's flag of every bit of the table present in `mode`;
    // clears none. cm_package::set_operation_option is this.
    static void set_flags(cm_package &package, int mode);

    // ---- the stage reached --------------------------------------------------
    stage reached() const { return stage_reached; }
    void reach(stage s) { stage_reached = s; }
    // The entry point a saved profile of this run resumes at: the package's
    // temp_action.
    void mark_resume_point(int execute_action);

    // ---- the outcome --------------------------------------------------------
    // Writes the outcome's fields into the package's result and error type,
    // remembers its warning and returns the package's result.
    int publish(const stage_outcome &o);
    // publish, then 1 when the run goes on after the stage, 0 when the
    // outcome ends it.
    int go(const stage_outcome &o) {
        publish(o);
        return !o.stops;
    }
    // The package's result as it stands (the walks write it too).
    int result() const;
    int error_type() const;
    // 1 when the result is success or warning.
    int succeeded() const;
    int warned() const { return warning_remembered; }
    void forget_warning() { warning_remembered = 0; }
    // What the run answers: a remembered warning for a run that did not
    // fail, else the result.
    int answer() const;

    // ---- resources held while the run goes ------------------------------
    // 1 when the run resumes a saved one (execute_action not 0 at start).
    int resumed() const { return resumed_run; }
    void set_resumed(int r) { resumed_run = r; }
    // The record the catalogue held before the walk's record replaced it.
    std::unique_ptr<cm_catalog_entry> &stored_before() { return record_before; }
    const cm_catalog_entry *stored_before() const { return record_before.get(); }
    // The profile written for the walk's record, or empty.
    zq_pathname &walk_profile() { return walk_profile_name; }
    const zq_pathname &walk_profile() const { return walk_profile_name; }
    // The package's _previous_catalog_entry: a copy of the entry as it is
    // now, kept by the package; 0 when no memory was left.
    int keep_previous_entry();
    // Deletes the package's copy and clears it.
    void drop_previous_entry();
    // The package's copy, or null.
    cm_catalog_entry *previous_entry() const;
    // The package's executed mark itself (not the tree's).
    void set_executed(int e);
    // The run's state that a profile package decoded for this run carries
    // over: executed mark, resume stage, web view mode, mode, connected
    // mark and result of the running package.
    void hand_state_to(cm_package &profile) const;

private:
    operation_run(const operation_run &) = delete;
    operation_run &operator=(const operation_run &) = delete;

    // The package's operation flags by their mode bits: the one place where
    // a mode bit meets its flag.
    struct mode_flag;
    static const mode_flag flag_table[];
    static const mode_flag *flag_of(int bit);

    cm_package &pkg;
    int operation_code;
    int action_code;
    int request_type;
    int mode_word;
    stage stage_reached = stage::started;
    int warning_remembered = 0;
    int resumed_run = 0;
    std::unique_ptr<cm_catalog_entry> record_before;
    zq_pathname walk_profile_name;
};

// ---- the operations that take a run back or finish it ----------------------
// rollback, undo, accept, commit and verify answer what is not always the
// result they leave in the package (several give back the result they
// found): a stage of theirs returns both.
struct operation_step {
    stage_outcome outcome;  // published into the package
    int answer = 0;         // the operation's answer as it stands

    // The operation goes on with `answer`, the stage's outcome published.
    static operation_step go_on(int answer = 0, const stage_outcome &o = stage_outcome::go_on()) {
        operation_step s;
        s.outcome = o;
        s.answer = answer;
        return s;
    }
    // The operation ends with `answer` once the stage's outcome is published.
    static operation_step end(int answer, const stage_outcome &o = stage_outcome::go_on()) {
        operation_step s = go_on(answer, o);
        s.outcome.stops = 1;
        return s;
    }
};

// The steps that rollback, undo, accept, commit and verify share.
// (cm_package_operations.cpp)
namespace package_operations {
// The operation start: the catalogue key, the entry looked up and validated
// (host call) or validated in memory (internal call), the request's mode and
// `type` recorded in the entry. Ends with the answer when the operation
// cannot go on. former_last: the entry's last_cm_status before a host
// call's preparation; prepare 0: a host call's entry is only looked up and
// validated.
operation_step start_operation(operation_run &run, int type, int *former_last = nullptr, int prepare = 1);
// The entry back to an installed package.
void reset_to_installed(cm_catalog_entry &e);
// The catalogue write; a failure is traced and answers 0.
int write_operation_entry(cm_package &p);
// The end of a host operation that took the package's operation back to
// nothing: a remove that reversed an install keeps the package installed
// (`reinstalled` 1, only its undo package goes; `keep_error` leaves that
// entry in error), anything else takes the package and its undo package
// out of the catalogue. The removal's result; on a failure the entry is in
// error. The entry is written unless the whole package went.
int remove_taken_back(cm_package &p, int keep_error, int &reinstalled);
}  // namespace package_operations

#endif
