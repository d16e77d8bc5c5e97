/*
 * Compares modification times with difftime: against a stored 100, 101 gives 1 and 100 gives 0.
 */
#include "actions/detect_changes_after_time.h"

#include <ctime>

#include "actions/cm_object.h"

detect_changes_after_time::~detect_changes_after_time() {}

int detect_changes_after_time::operator()(cm_object &obj) {
    return std::difftime(obj.load_modification_time(), (time_t)time) > 0.0 ? 1 : 0;
}

int detect_changes_after_time::operator()(cm_command &) { return 0; }
