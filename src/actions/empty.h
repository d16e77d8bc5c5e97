// Keeps nothing.
#ifndef ULVEX_ACTIONS_EMPTY_H
#define ULVEX_ACTIONS_EMPTY_H

#include "actions/filter_command_algorithm.h"

// Filter that answers 0 to whatever it is shown, so a selection made with it keeps no object.
class empty : public filter_command_algorithm {
public:
    empty() {}
    ~empty() override;
    int operator()(cm_object &obj) override;
    int operator()(cm_command &cmd) override;
};

#endif
