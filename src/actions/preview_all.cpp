/*
 * Gathers action names for a caller, whose vector must outlive this functor.
 */
#include "actions/preview_all.h"

#include "actions/cm_command.h"
#include "codable/vector.h"

preview_all::~preview_all() {}

int preview_all::operator()(cm_command &cmd) {
    names.push_back(new ustring(cmd.get_name()));
    return 0;
}
