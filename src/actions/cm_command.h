// One action of a software package: the base of every command of the
// action tree (add or remove an object, restart, the composites and the
// package itself). A command is a list node owned by the composite that
// holds it.
#ifndef ULVEX_ACTIONS_CM_COMMAND_H
#define ULVEX_ACTIONS_CM_COMMAND_H

#include "actions/newlink.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class cm_package;

class cm_command : public newlink {
public:
    // Outcome of the last operation called on a command, a 32-bit value that
    // may hold any number; map_result names the known ones.
    enum result : zlong {
        success = 0,
        success_reboot_now = 1,
        success_reboot_now_reexecute = 2,
        success_reboot_after = 3,
        success_reboot_after_reexecute = 4,
        success_in_a_reboot = 5,
        success_retry = 6,
        warning = 7,
        temporary_failure = 8,
        failure = 9,
        fatal_failure = 10
    };
    // Direction in which a package is applied.
    enum {
        a_undefined = 0,
        a_execute = 1,
        a_reverse = 2,
        a_verify_execute = 3,
        a_verify_reverse = 4
    };
    // The first operation phases.
    enum { p_do = 1, p_prepare = 2 };

    cm_command();
    // A node in no list with the members copied.
    cm_command(const cm_command &other);
    // Copies the members and leaves the links alone.
    cm_command &operator=(const cm_command &other);

    // codable slots, in order
    codable *clone() const override;
    ~cm_command() override;

    // command slots, in order; the base changes nothing unless stated
    virtual void add(cm_command *cmd, cm_command *after);
    virtual void remove(cm_command *cmd);
    virtual void do_execute(int action, int phase);
    virtual void set_package(cm_package *p);
    virtual cm_package *get_package();
    virtual void set_executed(int e);
    virtual int get_executed();
    virtual void set_name(const ustring &name);
    // The empty text for the base.
    virtual ustring get_name();
    // The command's line in the operation log: get_name() for the base.
    virtual ustring get_log(int action);
    virtual int get_scope() const;
    // The name of the result ("success" ... "fatal_failure"); the empty
    // text for a value outside the enumeration.
    virtual ustring map_result();

    result get_result() const { return result_code; }
    void set_result(result r) { result_code = r; }
    const ustring &get_condition() const { return condition; }
    void set_condition(const ustring &c) { condition = c; }
    const ustring &get_caption() const { return caption; }
    void set_caption(const ustring &c) { caption = c; }
    void set_scope(int s) { scope = s; }

protected:
    cm_package *package;  // not owned
    int executed;
    ustring condition;
    result result_code;
    ustring caption;
    int scope;
};

#endif
