// A command that holds other commands in order and walks them; the package
// and the object containers are composites.
#ifndef ULVEX_ACTIONS_CM_COMPOSITE_COMMAND_H
#define ULVEX_ACTIONS_CM_COMPOSITE_COMMAND_H

#include "actions/cm_command.h"
#include "actions/list.h"
#include "base/ulvex_types.h"

#include <unordered_set>

class list_iterator;

class cm_composite_command : public cm_command {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmCompositeCommand"

    explicit cm_composite_command(int stop_on_failure);
    // An empty composite with other's stop-on-failure flag.
    explicit cm_composite_command(cm_composite_command *other);
    // The command part copied; every child cloned and added.
    cm_composite_command(const cm_composite_command &other);

    static codable *build();

    // codable slots, in order
    codable *clone() const override;
    // Deletes every child.
    ~cm_composite_command() override;
    const char *codable_name() const override;
    // Fields 200 and 201 after the command's. Every child must be a command
    // read inside this record, carrying this composite's package.
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    zlong codable_version() const override;

    // command slots, in order
    // Appends cmd (after == null) or inserts it right after `after`; cmd
    // gets this composite's package. Clears the result.
    void add(cm_command *cmd, cm_command *after) override;
    // Unlinks and deletes cmd.
    void remove(cm_command *cmd) override;
    // Checks every selected child whose condition holds, with the stop rules
    // of the check.
    void can_execute(int action, int phase) override;
    // The walk: conditions, selection, progress saved before a child that may
    // reboot and at download checkpoints, the operation log, the child's run
    // and the stop rules; the outcome bits of a complete walk become the result.
    void do_execute(int action, int phase) override;
    // The children's sum, -1 as soon as one gives -1.
    int get_timeout(int *value, int a, int b, int c) override;
    // Passes over the data of every child.
    void skip_data() override;
    void set_data_source(const ustring &source, int flag) override;
    // Stores the package and passes it to every child.
    void set_package(cm_package *p) override;
    // This composite's own flag only.
    void set_executed(int e) override;
    // The whole subtree.
    void set_executed_all(int e) override;
    // 1: a composite is always entered.
    int is_to_be_executed() override;
    // The children's status only.
    void reset_command_status() override;

    // slots added by the composite, in order
    virtual int get_stop_on_failure();
    virtual void set_stop_on_failure(int s);
    // 1 when cmd's condition holds. A condition that cannot be evaluated sets
    // this composite's result to 10; with skip set, a command whose condition
    // is false has its data passed over in the package data stream.
    virtual int check_condition(cm_command *cmd, int skip);
    virtual void load_all_commands();

    // Passes over the data of the children from the iterator's position on.
    void skip_data(list_iterator &it);

    list *get_list_ptr() { return &children; }
    // Adds cmd and every object that it holds as far as the library knows
    // them (children, and a package's own objects) to `held`.
    static void collect_held(const cm_command *cmd, std::unordered_set<const codable *> &held);
    int is_empty() const { return children.empty(); }

protected:
    int stop_on_failure;
    list children;  // owned
    int reverse_walk;

private:
    cm_composite_command &operator=(const cm_composite_command &) = delete;
    // Writes the package's progress before a child that may reboot or at a
    // checkpoint; 0 (result set) when it failed.
    int save_progress(int bootable, int checkpoint, int &armed);
};

extern "C" ULVEX_EXPORT codable *make_CmCompositeCommand();

#endif
