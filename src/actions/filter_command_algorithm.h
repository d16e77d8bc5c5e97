// Function object applied to each command by a selection or a verification
// of the tree; add actions put their object to it.
#ifndef ULVEX_ACTIONS_FILTER_COMMAND_ALGORITHM_H
#define ULVEX_ACTIONS_FILTER_COMMAND_ALGORITHM_H

class cm_command;
class cm_object;

class filter_command_algorithm {
public:
    virtual ~filter_command_algorithm() {}
    // Exactly 1 keeps the object in a selection.
    virtual int operator()(cm_object &obj) = 0;
    virtual int operator()(cm_command &cmd) = 0;
};

#endif
