// Collects the name of each action it is shown into a vector.
#ifndef ULVEX_ACTIONS_PREVIEW_ALL_H
#define ULVEX_ACTIONS_PREVIEW_ALL_H

#include "actions/preview_operation.h"

class vector;

class preview_all : public preview_operation {
public:
    // The vector is not owned; it gets new ustring objects, which it owns
    // when it is an owning vector.
    explicit preview_all(vector &names) : names(names) {}
    ~preview_all() override;
    // Appends a copy of the action's name. 0.
    int operator()(cm_command &cmd) override;

private:
    vector &names;
};

#endif
