// Adds up the sizes of the actions it is shown: over a preview of a tree,
// the bytes that its add actions bring.
#ifndef ULVEX_ACTIONS_ESTIMATE_SIZE_H
#define ULVEX_ACTIONS_ESTIMATE_SIZE_H

#include "actions/preview_operation.h"

class estimate_size : public preview_operation {
public:
    estimate_size() : total(0) {}
    ~estimate_size() override;
    // total += the action's get_size(). 0.
    int operator()(cm_command &cmd) override;
    int get_estimated_size() const { return total; }

private:
    int total;
};

#endif
