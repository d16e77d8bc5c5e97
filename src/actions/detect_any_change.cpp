/*
 * Reduces an object's identity test to 1 or 0, and passes an action's own answer through
 * unchanged.
 */
#include "actions/detect_any_change.h"

#include "actions/cm_command.h"
#include "actions/cm_object.h"

detect_any_change::~detect_any_change() {}

int detect_any_change::operator()(cm_object &obj) { return obj.is_identical(1) == 0 ? 1 : 0; }

int detect_any_change::operator()(cm_command &cmd) { return cmd.is_to_be_reexecuted(); }
