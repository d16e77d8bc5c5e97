// Function object applied to each command by a preview of the tree.
#ifndef ULVEX_ACTIONS_PREVIEW_OPERATION_H
#define ULVEX_ACTIONS_PREVIEW_OPERATION_H

class cm_command;

class preview_operation {
public:
    virtual ~preview_operation() {}
    virtual int operator()(cm_command &cmd) = 0;
};

#endif
