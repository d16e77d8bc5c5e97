// The action that takes one file-system object off the endpoint when its
// package is installed. A shared object goes only with its last reference;
// otherwise only the package's counter is dropped. It does nothing when the
// package that holds it is removed.
#ifndef ULVEX_ACTIONS_CM_REMOVE_OBJECT_H
#define ULVEX_ACTIONS_CM_REMOVE_OBJECT_H

#include "actions/cm_command.h"
#include "base/ulvex_types.h"

class cm_object;

class ULVEX_EXPORT cm_remove_object : public cm_command {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmRemoveObject"

    explicit cm_remove_object(cm_object *obj);  // takes obj
    cm_remove_object(const cm_remove_object &other);
    cm_remove_object(const cm_remove_object &other, cm_object *obj);  // takes obj
    cm_remove_object &operator=(const cm_remove_object &other);

    static codable *build();

    // codable slots, in order
    codable *clone() const override;
    ~cm_remove_object() override;
    const char *codable_name() const override;
    // Fields 200, 201, 203, 204 after the command's (no 202). Field 200 must
    // be an object record of its own; a missing object fails the decoding.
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
    void set_data_source(const ustring &source, int flag) override;
    void set_package(cm_package *p) override;
    ustring get_name() override;
    ustring get_log(int action) override;

    // slots added, in order
    virtual void set_undo_replace_if_existing(int v);
    virtual void set_undo_replace_if_newer(int v);
    virtual void set_is_effective(int e);
    virtual int get_is_effective();

    int is_to_be_removed();
    // Remove a shared object: what is left of the total is no more than the
    // negation of the object's count, and undo_replace_if_existing is set.
    int is_to_be_shared_removed();

    void set_object(cm_object *obj);  // deletes the present one
    cm_object *get_object() { return object; }
    int get_undo_replace_if_existing() const { return undo_replace_if_existing; }
    int get_undo_replace_if_newer() const { return undo_replace_if_newer; }

private:
    cm_object *object;  // owned
    int is_effective;
    int undo_replace_if_existing;
    int undo_replace_if_newer;
};

extern "C" ULVEX_EXPORT codable *make_CmRemoveObject();

#endif
