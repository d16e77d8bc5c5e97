// Keeps the objects modified strictly after a given time.
#ifndef ULVEX_ACTIONS_DETECT_CHANGES_AFTER_TIME_H
#define ULVEX_ACTIONS_DETECT_CHANGES_AFTER_TIME_H

#include "actions/filter_command_algorithm.h"
#include "base/ulvex_types.h"

class detect_changes_after_time : public filter_command_algorithm {
public:
    explicit detect_changes_after_time(zlong time) : time(time) {}
    ~detect_changes_after_time() override;
    // 1 when the object's modification time is later than the stored time.
    int operator()(cm_object &obj) override;
    // 0: an action by itself has no time.
    int operator()(cm_command &cmd) override;

private:
    zlong time;
};

#endif
