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
class filter_command_algorithm;
class preview_operation;
class unzipping_channel;
class zipping_channel;
class zq_pathname;

class ULVEX_EXPORT cm_command : public newlink {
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
    // The first two operation phases; all of them are cm_phase's
    // (actions/operation_vocabulary.h).
    enum { p_do = 1, p_prepare = 2 };

    cm_command();
    // A node in no list with the members copied.
    cm_command(const cm_command &other);
    // Copies the members and leaves the links alone.
    cm_command &operator=(const cm_command &other);

    // codable slots, in order (codable_name and codable_version: newlink's)
    codable *clone() const override;
    ~cm_command() override;
    // Fields 100 to 105. Field 100 must be the package whose record is being
    // read (or none); anything else is a decoding error.
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    // The keys "condition" and "is_per_user".
    void import(importer &i) override;
    // The key "condition", also when it is empty.
    void export_(exporter &e) override;

    // command slots, in order; the base changes nothing unless stated
    virtual void add(cm_command *cmd, cm_command *after);
    virtual void remove(cm_command *cmd);
    virtual void can_execute(int action, int phase);
    virtual void do_execute(int action, int phase);
    virtual void can_backup(int action);
    // Adds cmd's undo command to parent (when both exist and cmd succeeded),
    // copies cmd's result and returns the undo command.
    virtual cm_command *do_backup(cm_command *cmd, cm_command *parent, int action);
    // Null: no undo action.
    virtual cm_command *get_undo_command(int action);
    virtual int get_size();
    virtual int get_timeout(int *value, int a, int b, int c);
    // The data operations: result := 0.
    virtual void delta_save_command(zq_pathname *base, unzipping_channel *in, zipping_channel *out);
    virtual void save_command(unzipping_channel *in, zipping_channel *out);
    virtual void save_command(zipping_channel *out);
    virtual void load_command();
    virtual void skip_data();
    virtual void set_data_source(const ustring &source, int flag);
    // 0: the command never reboots the machine while it runs.
    virtual int is_bootable(int action, int phase);
    virtual void set_package(cm_package *p);
    virtual cm_package *get_package();
    virtual void set_executed(int e);
    virtual void set_executed_all(int e);
    virtual int get_executed();
    // The selection rule: whether the walk runs the command in the present
    // operation (scope against the package's command mask, then the
    // executed flags of the command and the package).
    virtual int is_to_be_executed();
    // executed := 0, result := 0.
    virtual void reset_command_status();
    virtual void set_container(cm_command *container);
    virtual void set_name(const ustring &name);
    // The empty text for the base.
    virtual ustring get_name();
    // The command's line in the operation log: get_name() for the base.
    virtual ustring get_log(int action);
    virtual int get_scope() const;
    // This command when its name equals `name` (exact == 1) or matches it
    // as a pattern (any other value); null otherwise.
    virtual cm_command *find(const ustring &name, int exact);
    // Message 199 unless the result is 0, 7 or 8.
    virtual void iserr_can_execute();
    // Message 200 unless the result is 0 or 7.
    virtual void iserr_can_backup();
    virtual int preview(preview_operation &op);
    // 1 when f rejects this command.
    virtual int not_verify(filter_command_algorithm &f);
    virtual int is_to_be_reexecuted();
    virtual int select_commands(filter_command_algorithm &f, int check_condition);
    // Puts a copy of this command in place of the package's action of the
    // same name, or appends it to the package's children.
    virtual void add_to_package(cm_package *pkg);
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
    // This command when its codable name is `name`; null otherwise, and for
    // a null name or a command without a codable name.
    cm_command *find_by_codable_name(const char *name);

protected:
    cm_package *package;  // not owned
    int executed;
    ustring condition;
    result result_code;
    ustring caption;
    int scope;
};

// The multibyte text of a string, "" rather than null.
const char *cm_text(const ustring &s);

#endif
