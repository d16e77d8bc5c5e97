// Keeps what differs on the endpoint: an object that is not identical to the
// package's, and an action that asks to be run again.
#ifndef ULVEX_ACTIONS_DETECT_ANY_CHANGE_H
#define ULVEX_ACTIONS_DETECT_ANY_CHANGE_H

#include "actions/filter_command_algorithm.h"

class detect_any_change : public filter_command_algorithm {
public:
    detect_any_change() {}
    ~detect_any_change() override;
    // 1 when the endpoint's object differs from the package's.
    int operator()(cm_object &obj) override;
    // The action's is_to_be_reexecuted().
    int operator()(cm_command &cmd) override;
};

#endif
