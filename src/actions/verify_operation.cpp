/*
 * Any result other than plain success counts as a failure here, a warning included. The action is
 * cloned after it has run, so the copy shows the outcome.
 */
#include "actions/verify_operation.h"

#include "actions/cm_command.h"
#include "package/cm_package.h"
#include "text/traced.h"

verify_operation::~verify_operation() {}

int verify_operation::operator()(cm_object &) { return 0; }

int verify_operation::operator()(cm_command &cmd) {
    TRACED("verify_operation::operator()", default_own_level);
    if (!cmd.is_to_be_executed()) return 1;
    cmd.do_execute(action, phase);
    if (cmd.get_result() == cm_command::success) return 1;
    if (package == nullptr) {
        TLOG(3, "no package to collect the failed action '%s'", cm_text(cmd.get_name()));
        return 0;
    }
    codable *copy = cmd.clone();
    cm_command *failed = dynamic_cast<cm_command *>(copy);
    if (failed == nullptr) {
        TLOG(2, "the failed action '%s' cannot be copied", cm_text(cmd.get_name()));
        // A clone that is not a cm_command leaves failed null while copy still owns the object;
        // when cloning gave null, the delete does nothing.
        delete copy;
        return 0;
    }
    package->add(failed, nullptr);
    return 0;
}
