// The file-system object of an add or a remove action: the thing on the
// endpoint that the action creates, replaces or deletes. The library defines
// no kind of its own; every kind comes from a plug-in, found by its codable
// name, and implements the operations below. The actions decide; the object
// does the work, in the phase it is given.
//
// Calls a kind receives (p is the phase the engine passes; 4 is treated as 3
// without touching the reference counts):
//   add action   check  a=1 p=2        check_add(2)
//                check  a=1 p=1,3,4,5  exists(p), then check_add(p) when missing
//                                      or when is_newer()/is_identical(1) say replace
//                check  a=2 p=2        check_remove(2)
//                check  a=2 p=1,3,4,5  exists(p), is_shared(), get_name(),
//                                      is_identical(1), then check_remove(p)
//                run    a=1 p=2,7,8,9,11  add(p)
//                run    a=1 p=1,3,4,5  exists(p); add(p), or in phase 1 skip_data()
//                                      for a kept object; then get_name(),
//                                      get_ref_count() for a shared one
//                run    a=2 p=2,7,8,9  remove(p)
//                run    a=2 p=1,3,4,5  remove(p) when the object is to go
//                run    a=3 p=1        exists(1), the replace rule, is_shared(), get_name()
//                run    a=3 p=2        exists(2), is_identical(2)
//                run    a=4 p=1        exists(1), is_shared(), get_name()
//   remove action check a=1 p=2        exists(2), check_remove(2)
//                check  a=1 p=1,3,4,5  exists(p), sharing rule, check_remove(p)
//                run    a=1 p=2,7,8,9  remove(p)
//                run    a=1 p=1,3,4,5  sharing rule, remove(p)
//   backup (both)                      exists(1), the rules, can_read(); then
//                                      get_undo_object() or clone(), is_shared(),
//                                      get_ref_count(), set_is_shared(),
//                                      set_ref_count(), get_undo_replace_if_newer()
//   data                               load(), save(out), save(in, out),
//                                      delta_save(base, in, out), skip_data()
// The data of the objects follows the encoded package in the package data
// stream (the package's input channel), one member per add action that has
// data, in tree order: an object either takes its member or skips it.
#ifndef ULVEX_ACTIONS_CM_OBJECT_H
#define ULVEX_ACTIONS_CM_OBJECT_H

#include <ctime>

#include "base/codable.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class cm_command;
class cm_package;
class unzipping_channel;
class zipping_channel;
class zq_pathname;

class ULVEX_EXPORT cm_object : public codable {
public:
    cm_object();
    cm_object(const cm_object &other);
    cm_object &operator=(const cm_object &other);

    // codable slots, in order (hash_code, operator== and codable_version
    // stay codable's; clone and codable_name are the kind's)
    codable *clone() const override = 0;
    ~cm_object() override;
    const char *codable_name() const override = 0;
    // Fields 100 package, 101 ref_count, 102 is_shared. Field 100 must be
    // null or the package whose record is being read.
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    // "is_shared", when the importer or exporter supports it.
    void import(importer &i) override;
    void export_(exporter &e) override;

    // object slots, in order
    virtual void set_data_source(const ustring &source, int flag);
    virtual int get_size();
    // Result codes (cm_command::result values).
    virtual int add(int phase) = 0;
    virtual int remove(int phase) = 0;
    virtual int check_add(int phase) = 0;
    virtual int check_remove(int phase) = 0;
    // 0 or 7 let a backup go on.
    virtual int can_read();
    virtual int exists(int phase) = 0;
    virtual int is_identical(int phase) = 0;
    virtual int is_newer();
    virtual time_t load_modification_time() const;
    virtual int get_undo_replace_if_newer();
    // A new object that describes the endpoint's present object; null with
    // the result set when it cannot be made.
    virtual cm_object *get_undo_object() = 0;
    virtual int save(unzipping_channel *in, zipping_channel *out);
    virtual int delta_save(zq_pathname *base, unzipping_channel *in, zipping_channel *out);
    virtual int save(zipping_channel *out);
    virtual int load();
    virtual int skip_data();
    // The object's name on the endpoint and its key in the reference counts.
    virtual ustring get_name();
    virtual ustring get_log(int action);
    virtual int get_ref_count();
    virtual void set_ref_count(int count);
    virtual void set_package(cm_package *p);
    virtual void set_container(cm_command *container);

    int is_shared() const { return shared; }
    int get_is_shared() const { return shared; }
    // A shared object counts at least once.
    void set_is_shared(int s);
    int get_result() const { return result; }
    cm_package *get_package() const { return package; }

protected:
    int shared;
    int ref_count;
    cm_package *package;  // not owned
    int result;           // set by a kind when clone or get_undo_object fail
};

#endif
