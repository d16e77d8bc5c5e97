// The action that puts one file-system object on the endpoint when its
// package is installed (replacing an object of the same name when its rules
// allow), and takes it away again when the package is removed. Shared
// objects are counted per package in the reference-count table.
#ifndef ULVEX_ACTIONS_CM_ADD_OBJECT_H
#define ULVEX_ACTIONS_CM_ADD_OBJECT_H

#include "actions/cm_command.h"
#include "base/ulvex_types.h"

class cm_object;

class ULVEX_EXPORT cm_add_object : public cm_command {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmAddObject"

    explicit cm_add_object(cm_object *obj);  // takes obj
    cm_add_object(const cm_add_object &other);
    cm_add_object(const cm_add_object &other, cm_object *obj);  // takes obj
    cm_add_object &operator=(const cm_add_object &other);

    static codable *build();

    // codable slots, in order
    codable *clone() const override;
    ~cm_add_object() override;
    const char *codable_name() const override;
    // Fields 200 to 207 after the command's. Field 200 must be an object
    // record of its own; a missing object fails the decoding.
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    // command slots that the action replaces, in order
    void can_execute(int action, int phase) override;
    void do_execute(int action, int phase) override;
    void can_backup(int action) override;
    cm_command *get_undo_command(int action) override;
    int get_size() override;
    void delta_save_command(zq_pathname *base, unzipping_channel *in, zipping_channel *out) override;
    void save_command(unzipping_channel *in, zipping_channel *out) override;
    void save_command(zipping_channel *out) override;
    void load_command() override;
    void skip_data() override;
    void set_data_source(const ustring &source, int flag) override;
    void set_package(cm_package *p) override;
    void set_container(cm_command *container) override;
    ustring get_name() override;
    ustring get_log(int action) override;
    int select_commands(filter_command_algorithm &f, int check_condition) override;

    // slots added, in order
    virtual void set_is_effective(int e);
    virtual int get_is_effective();

    // Replace an existing object (1) or keep it (0).
    int is_to_be_added();
    // Remove an object that nobody else shares.
    int is_to_be_removed();
    // Remove a shared object: no other package holds a reference.
    int is_to_be_shared_removed();

    void set_object(cm_object *obj);  // deletes the present one
    cm_object *get_object() { return object; }

    void set_replace_if_existing(int v) { replace_if_existing = v; }
    int get_replace_if_existing() const { return replace_if_existing; }
    void set_replace_if_newer(int v) { replace_if_newer = v; }
    int get_replace_if_newer() const { return replace_if_newer; }
    void set_undo_replace_if_existing(int v) { undo_replace_if_existing = v; }
    int get_undo_replace_if_existing() const { return undo_replace_if_existing; }
    void set_undo_replace_if_newer(int v) { undo_replace_if_newer = v; }
    int get_undo_replace_if_newer() const { return undo_replace_if_newer; }
    void set_undo_remove_if_modified(int v) { undo_remove_if_modified = v; }
    int get_undo_remove_if_modified() const { return undo_remove_if_modified; }
    void set_remove_if_modified(int v) { remove_if_modified = v; }
    int get_remove_if_modified() const { return remove_if_modified; }

private:
    void copy_flags(const cm_add_object &o);
    // The steps of do_execute, by action.
    void run_add(int phase);
    void add_in_walk(int phase);
    void run_remove(int phase);
    void verify_added(int phase);
    void verify_removed(int phase);

    cm_object *object;  // owned
    int replace_if_existing;
    int replace_if_newer;
    int undo_replace_if_existing;
    int undo_replace_if_newer;
    int undo_remove_if_modified;
    int remove_if_modified;
    int is_effective;
};

extern "C" ULVEX_EXPORT codable *make_CmAddObject();

#endif
