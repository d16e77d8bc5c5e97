// The package operations that need the undo package, which this build
// does not have yet (undo and the build of the undo package). Each keeps
// its slot and refuses: it changes nothing and answers a fatal failure
// with error type 24, so that a caller's cleanup marks the entry in error.
#include "package/cm_package.h"

#include "store/cm_catalog_entry.h"
#include "text/spmessage.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

int cm_package::undo(int, int) {
    TRACED("cm_package::undo", own_level);
    TLOG(1, "Error: undo is not available");
    error_type = e_internal;
    TRETURN(fatal_failure);
}

// Without undo packages an undoable operation cannot be backed up: the
// failure that execute forgives under the preferably-undoable mode.
void cm_package::make_backup(int, int phase) {
    TRACED("cm_package::make_backup", own_level);
    if (phase == 9 || result_code != success || catalog_entry == nullptr) return;
    int op = catalog_entry->get_operation_progress();
    if ((op != o_execute_undoable && op != o_prepare_undoable && op != o_commit) ||
        catalog_entry->get_backup_available())
        return;
    TLOG(4, "build of the undo package");
    set_operation_phase(ustring("backup"));
    if (error_message != nullptr) error_message->add(324, (const char *)nullptr);
    TLOG(1, "error: the build of the undo package failed");
    error_type = e_undo_package_build;
    result_code = failure;
}
