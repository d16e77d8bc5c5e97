/*
 * Answers 0 for every object and command, so it selects nothing.
 */
#include "actions/empty.h"

empty::~empty() {}

int empty::operator()(cm_object &) { return 0; }

int empty::operator()(cm_command &) { return 0; }
