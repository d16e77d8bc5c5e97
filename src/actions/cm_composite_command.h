// A command that holds other commands in order and walks them; the package
// and the object containers are composites.
#ifndef ULVEX_ACTIONS_CM_COMPOSITE_COMMAND_H
#define ULVEX_ACTIONS_CM_COMPOSITE_COMMAND_H

#include "actions/cm_command.h"
#include "actions/list.h"

class cm_composite_command : public cm_command {
public:
    explicit cm_composite_command(int stop_on_failure);
    // The command part copied; every child cloned and added.
    cm_composite_command(const cm_composite_command &other);

    // codable slots, in order
    codable *clone() const override;
    // Deletes every child.
    ~cm_composite_command() override;

    // command slots, in order
    // Appends cmd (after == null) or inserts it right after `after`; cmd
    // gets this composite's package. Clears the result.
    void add(cm_command *cmd, cm_command *after) override;
    // Unlinks and deletes cmd.
    void remove(cm_command *cmd) override;
    // Runs the children in order (last to first for a reverse action when
    // reverse_walk is set), writing the operation log when the package has
    // one, and turns their results into this composite's result.
    void do_execute(int action, int phase) override;
    // Stores the package and passes it to every child.
    void set_package(cm_package *p) override;

    // slots added by the composite, in order
    virtual int get_stop_on_failure();
    virtual void set_stop_on_failure(int s);

    list *get_list_ptr() { return &children; }
    int is_empty() const { return children.empty(); }

protected:
    int stop_on_failure;
    list children;  // owned
    int reverse_walk;

private:
    cm_composite_command &operator=(const cm_composite_command &) = delete;
};

#endif
