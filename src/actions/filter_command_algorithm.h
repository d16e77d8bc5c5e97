// Function object applied to each command by a selection or a verification
// of the tree.
#ifndef ULVEX_ACTIONS_FILTER_COMMAND_ALGORITHM_H
#define ULVEX_ACTIONS_FILTER_COMMAND_ALGORITHM_H

class cm_command;

class filter_command_algorithm {
public:
    virtual ~filter_command_algorithm() {}
    virtual int operator()(cm_command &cmd) = 0;
};

#endif
