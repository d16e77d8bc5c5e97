/*
 * Carries the state of one operation and is the place where it meets the package's members. The
 * mode is held in the run and reaches the package through publish_mode, whereas the flags, result
 * and error type are read and written in the package directly. Stage outcomes go in through
 * publish, and answer combines the package's result with a warning remembered on the way.
 */
#include "package/operation_run.h"

#include <new>

#include "package/cm_package.h"
#include "store/cm_catalog_entry.h"

// Ties a mode bit to the package member that holds its flag. The row with a null member pointer
// ends the table, so loops test flag and not bit.
struct operation_run::mode_flag {
    int bit;
    int cm_package::*flag;
};

// In the order the flags are set.
const operation_run::mode_flag operation_run::flag_table[] = {
    {m_transactional, &cm_package::is_transactional},
    {m_preferably_not_transactional, &cm_package::is_preferably_not_transactional},
    {m_undoable, &cm_package::is_undoable},
    {m_preferably_undoable, &cm_package::is_preferably_undoable},
    {m_undo_ability_transactional, &cm_package::is_undo_ability_transactional},
    {m_auto_commit, &cm_package::is_auto_commit},
    {m_auto_accept, &cm_package::is_auto_accept},
    {m_preferably_not_in_reboot, &cm_package::is_preferably_not_in_reboot},
    {m_in_a_reboot, &cm_package::is_in_a_reboot},
    {m_auto_reboot, &cm_package::is_auto_reboot},
    {m_force, &cm_package::is_force},
    {0, nullptr},
};

const operation_run::mode_flag *operation_run::flag_of(int bit) {
    for (const mode_flag *f = flag_table; f->flag != nullptr; ++f)
        if (f->bit == bit) return f;
    return nullptr;
}

operation_run::operation_run(cm_package &package, int operation, int action, int mode, int type)
    : pkg(package), operation_code(operation), action_code(action), request_type(type), mode_word(mode) {}

// Defined here, where cm_catalog_entry is complete: the header just declares that class, and the
// unique_ptr member needs the full type to delete it.
operation_run::~operation_run() = default;

void operation_run::publish_mode() { pkg.mode = mode_word; }

int operation_run::package_mode() const { return pkg.mode; }

void operation_run::set_package_mode(int m) { pkg.mode = m; }

// A bit outside the table reads as 0, and set_flag ignores it.
int operation_run::flag(int bit) const {
    const mode_flag *f = flag_of(bit);
    return f != nullptr ? pkg.*(f->flag) : 0;
}

void operation_run::set_flag(int bit, int value) {
    const mode_flag *f = flag_of(bit);
    if (f != nullptr) pkg.*(f->flag) = value;
}

int operation_run::reboot_flags() const {
    return flag(m_auto_reboot) || flag(m_in_a_reboot) || flag(m_preferably_not_in_reboot);
}

// Flags whose bits are missing from mode keep their value, so a flag set earlier survives a call
// with a mode of 0.
void operation_run::set_flags(cm_package &package, int mode) {
    for (const mode_flag *f = flag_table; f->flag != nullptr; ++f)
        if ((mode & f->bit) == f->bit) package.*(f->flag) = 1;
}

void operation_run::mark_resume_point(int execute_action) {
    pkg.temp_action = (cm_package::execute_action)execute_action;
}

// A field marked unchanged leaves the package's value as it was. The warning is sticky: a later
// outcome without one doesn't clear it, only forget_warning does.
int operation_run::publish(const stage_outcome &o) {
    if (o.result != stage_outcome::unchanged) pkg.result_code = (cm_command::result)o.result;
    if (o.error_type != stage_outcome::unchanged) pkg.error_type = o.error_type;
    if (o.warned) warning_remembered = 1;
    return (int)pkg.result_code;
}

int operation_run::result() const { return (int)pkg.result_code; }

int operation_run::error_type() const { return pkg.error_type; }

int operation_run::succeeded() const {
    const int r = result();
    return r == cm_command::success || r == cm_command::warning;
}

// With a remembered warning, a result of success is answered as warning, but a failure is answered
// as it stands, so the warning never hides it.
int operation_run::answer() const { return warning_remembered && succeeded() ? (int)cm_command::warning : result(); }

// The old copy goes first, so 0 always means that no copy is held: either the package has no entry
// or memory ran out.
int operation_run::keep_previous_entry() {
    delete pkg._previous_catalog_entry;
    pkg._previous_catalog_entry = nullptr;
    if (pkg.catalog_entry == nullptr) return 0;
    pkg._previous_catalog_entry = new (std::nothrow) cm_catalog_entry(*pkg.catalog_entry);
    return pkg._previous_catalog_entry != nullptr;
}

void operation_run::drop_previous_entry() {
    delete pkg._previous_catalog_entry;
    // Cleared because keep_previous_entry deletes this pointer again on its next call.
    pkg._previous_catalog_entry = nullptr;
}

cm_catalog_entry *operation_run::previous_entry() const { return pkg._previous_catalog_entry; }

void operation_run::set_executed(int e) { pkg.executed = e; }

void operation_run::hand_state_to(cm_package &profile) const {
    profile.executed = pkg.executed;
    profile.exec_action = pkg.exec_action;
    profile.view_mode = pkg.view_mode;
    profile.mode = pkg.mode;
    profile.connected = pkg.connected;
    profile.result_code = pkg.result_code;
}
