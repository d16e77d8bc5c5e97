#include "actions/command_hooks.h"

namespace {

command_hooks bound_hooks;  // zero-initialised plain data

}  // namespace

const command_hooks &get_command_hooks() { return bound_hooks; }

command_hooks set_command_hooks(const command_hooks &hooks) {
    command_hooks before = bound_hooks;
    bound_hooks = hooks;
    return before;
}
