// Services that the action tree calls but that live in other parts of the
// library (the condition language, package profiles, the restart
// condition). Each is a plain function pointer; the condition language and
// the restart condition are bound from the start, the others are null until
// the part that provides them is bound with set_command_hooks; an unbound
// service answers as documented on its slot. Plain data: nothing runs at load time.
#ifndef ULVEX_ACTIONS_COMMAND_HOOKS_H
#define ULVEX_ACTIONS_COMMAND_HOOKS_H

#include "text/ustring.h"

class cm_package;
class zq_pathname;

struct command_hooks {
    // Evaluates a condition text: 1 true, 0 false; a false answer with a
    // non-empty error text means the condition cannot be evaluated.
    // Unbound: an empty text is true, any other cannot be evaluated.
    int (*evaluate_condition)(const ustring &text, ustring &error);
    // Checks the syntax of a condition read from a definition: 1 when it is
    // good; `expression` gets the condition's expression text, `error` the
    // reason of a failure. Unbound: every text is good and kept as written.
    int (*check_condition_syntax)(const ustring &text, ustring &expression, ustring &error);
    // Writes the package as a new profile, whose name appears only with
    // the whole content: 1 and its path in `name`, or 0 with nothing left.
    // Unbound: 0.
    int (*write_new_profile)(cm_package *package, zq_pathname &name);
    // Arms or removes the restart condition for the package: 1 on success.
    // Bound from the start to a transient restart command of the package.
    // Unbound: 0.
    int (*prepare_restart_condition)(cm_package *package);
    int (*remove_restart_condition)(cm_package *package);
};

// The bound services (all null at first).
ULVEX_EXPORT const command_hooks &get_command_hooks();
// Replaces the bound services; returns the ones bound before.
ULVEX_EXPORT command_hooks set_command_hooks(const command_hooks &hooks);

#endif
