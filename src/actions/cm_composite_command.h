// A command that holds other commands in order and walks them; the package
// and the object containers are composites.
#ifndef ULVEX_ACTIONS_CM_COMPOSITE_COMMAND_H
#define ULVEX_ACTIONS_CM_COMPOSITE_COMMAND_H

#include "actions/cm_command.h"
#include "actions/list.h"
#include "base/ulvex_types.h"

#include <unordered_set>

class filter_command_algorithm;
class list_iterator;
class preview_operation;

struct trace_site;

class ULVEX_EXPORT cm_composite_command : public cm_command {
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
    // The keys "stop_on_failure", "condition" and "is_per_user", then every
    // child stanza that the importer gives, appended in order. Importing the
    // package starts a new `target`; a child that makes the package mixed
    // adds message 558 and sets the importer's result to 0x10000.
    void import(importer &i) override;
    // "stop_on_failure" and "condition" (not inside a "corequisite_files"
    // stanza), then every child; the composite opens no stanza of its own.
    void export_(exporter &e) override;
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
    // Checks that every child in scope whose condition holds can be backed
    // up; stops at the first child that answers neither 0 nor 8. Ends with 0
    // or 8.
    void can_backup(int action) override;
    // Builds the undo tree: cmd's undo composite, appended to parent (when
    // given), filled with the undo commands of the children in scope whose
    // condition holds, last to first for an installation when reverse_walk
    // is set. Null on a failure, with the result set; an undo composite
    // that no parent holds is then freed.
    cm_command *do_backup(cm_command *cmd, cm_command *parent, int action) override;
    // A new empty composite with this one's stop-on-failure, scope and
    // reverse_walk, owned by the caller; null (result 10) without memory.
    cm_command *get_undo_command(int action) override;
    // The children's sum, -1 as soon as one gives -1.
    int get_timeout(int *value, int a, int b, int c) override;
    // The data operations: each child in order, stopping at the first whose
    // result is not 0, which becomes this composite's. The result is not
    // cleared first.
    void delta_save_command(zq_pathname *base, unzipping_channel *in, zipping_channel *out) override;
    void save_command(unzipping_channel *in, zipping_channel *out) override;
    void save_command(zipping_channel *out) override;
    // load_all_commands(), then the list's size counted again.
    void load_command() override;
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
    // The first descendant that the children's find gives; the composite's
    // own name is never compared.
    cm_command *find(const ustring &name, int exact) override;
    // Every child's preview, then op on the composite itself, whose answer
    // is returned.
    int preview(preview_operation &op) override;
    // Every child's verification; 1 (result 9) when any failed.
    int not_verify(filter_command_algorithm &f) override;
    // Deletes every child that f does not keep (all of them when
    // check_condition is set and this composite's condition is false); 1
    // while children remain.
    int select_commands(filter_command_algorithm &f, int check_condition) override;
    // Every child's add_to_package; the composite itself is not copied.
    void add_to_package(cm_package *pkg) override;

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

    // The kinds of action met while a package definition is read (1 a
    // generic container, 2 an action for desktops, 4 an action for
    // devices); the package's import starts it at 1.
    static int target;

protected:
    int stop_on_failure;
    list children;  // owned
    int reverse_walk;

private:
    cm_composite_command &operator=(const cm_composite_command &) = delete;
    // Writes the package's progress before a child that may reboot or at a
    // checkpoint; 0 (result set) when it failed.
    int save_progress(int bootable, int checkpoint, int &armed);
    // The steps of the walk over one child: its condition, the progress saved
    // before it, its run and log line; then its result, by the stop rules.
    // Each answers 1 while the walk goes on.
    struct walk_frame;
    int walk_child(const walk_frame &frame, cm_command *child);
    int take_child_result(const walk_frame &frame, cm_command *child);
    // The start of the check and the backup check: the package this
    // composite answers to, once the package's own condition holds; null
    // (result set) when the operation stops here.
    cm_package *package_to_check(const trace_site &site);
};

extern "C" ULVEX_EXPORT codable *make_CmCompositeCommand();

// Adds the kind of cmd, read from its codable name, to `kinds` ("CmGenericContainer":
// 1, else "Device": 4, else 2); 1 when `kinds` then holds both 2 and 4.
// A null cmd adds nothing.
int mixed_package(cm_command *cmd, int &kinds);

#endif
