// Verifies each action it is shown: runs it with the stored action and
// phase, and puts a copy of every action that fails into the stored package.
#ifndef ULVEX_ACTIONS_VERIFY_OPERATION_H
#define ULVEX_ACTIONS_VERIFY_OPERATION_H

#include "actions/filter_command_algorithm.h"

class cm_package;

class verify_operation : public filter_command_algorithm {
public:
    // The package is not owned and must outlive the functor.
    verify_operation(cm_package *package, int action, int phase)
        : package(package), action(action), phase(phase) {}
    ~verify_operation() override;
    // 0: objects are verified through their actions.
    int operator()(cm_object &obj) override;
    // 1 when the action is verified or not to be run; 0 when it failed, and
    // a clone of it (with its result) is appended to the package.
    int operator()(cm_command &cmd) override;

    void set_action(int a) { action = a; }
    void set_phase(int p) { phase = p; }

private:
    cm_package *package;
    int action;
    int phase;
};

#endif
