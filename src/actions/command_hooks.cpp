#include "actions/command_hooks.h"

#include "actions/restart.h"
#include "package/cm_package.h"
#include "rules/condition.h"

namespace {

// The condition language of the rules folder, bound from the start.
int evaluate_by_rules(const ustring &text, ustring &error) {
    ustring message;
    condition_verdict v = evaluate_condition(text, nullptr, message);
    if (v == condition_unevaluable) error = message.empty() ? ustring("condition cannot be evaluated") : message;
    return v == condition_true ? 1 : 0;
}

int check_syntax_by_rules(const ustring &text, ustring &expression, ustring &error) {
    condition c(text);
    int ok = c.check_syntax();
    expression = c.get_expression();
    if (!ok) error = c.get_error_message();
    return ok;
}

// A transient restart command bound to the package arms and removes the
// restart condition.
int prepare_by_restart(cm_package *package) {
    restart r;
    r.set_package(package);
    return r.prepare_restart_condition();
}

int remove_by_restart(cm_package *package) {
    restart r;
    r.set_package(package);
    return r.remove_restart_condition();
}

// Constant-initialised plain data: nothing runs at load time.
command_hooks bound_hooks = {evaluate_by_rules, check_syntax_by_rules, package_write_new_profile, prepare_by_restart,
                             remove_by_restart};

}  // namespace

const command_hooks &get_command_hooks() { return bound_hooks; }

command_hooks set_command_hooks(const command_hooks &hooks) {
    command_hooks before = bound_hooks;
    bound_hooks = hooks;
    return before;
}
