/*
 * Sums get_size() over the commands shown, returning 0 for each one.
 */
#include "actions/estimate_size.h"

#include "actions/cm_command.h"

estimate_size::~estimate_size() {}

int estimate_size::operator()(cm_command &cmd) {
    total += cmd.get_size();
    return 0;
}
