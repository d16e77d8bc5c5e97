/*
 * Gives actions one way to count a package's shared objects and to read their object field. The
 * counter calls find the table through the package, then the name and version to count under, so
 * an undo package works on the counters of the package it undoes. Without a package or a table the
 * counts are 0 and an update does nothing. A refused update becomes a message and a warning
 * result; a bad object field flags the decoder and yields null.
 */
#include "actions/object_rules.h"

#include "actions/cm_command.h"
#include "actions/cm_object.h"
#include "actions/record_ids.h"
#include "codable/decoder.h"
#include "package/cm_package.h"
#include "store/cm_ref_count_table.h"
#include "text/spmessage.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

// The actions' own messages, beside the built-in catalogue.
const char *const action_messages[] = {
    "ulvex_actions",
    "W The reference counter of object `%1$s' for software package `%2$s' version `%3$s' cannot be "
    "updated.\n",
};
// Index of the text in action_messages; entry 0 is no message, so the texts start at 1.
const int msg_counter_failed = 1;

}  // namespace

void set_package_name_and_version(cm_package *pkg, ustring &name, ustring &version) {
    if (pkg == nullptr) {
        name = ustring();
        version = ustring();
        return;
    }
    if (pkg->get_backup_package() == 0) {
        name = pkg->get_name();
        version = pkg->get_version();
        return;
    }
    // In an undo package the description names the undone package: "tool^1.2" has its '^' at 4, so
    // the name is "tool" and the version "1.2". Without a '^' the whole description is the name.
    const ustring &d = pkg->get_description();
    unsigned at = d.find(static_cast<zunit>('^'));
    if (at == ustring::npos) {
        name = d;
        version = ustring();
    } else {
        name = d.substr(0, at);
        version = d.substr(at + 1, ustring::npos);
    }
}

namespace object_rules {

int for_devices(cm_package *pkg) { return pkg != nullptr && (pkg->get_mode() & 0x400000) != 0; }

int inside_device_action(cm_package *pkg) {
    return pkg != nullptr && pkg->get_inside_device_action() != 0;
}

cm_ref_count_table *table(cm_package *pkg) {
    return pkg != nullptr ? pkg->get_ref_count_table() : nullptr;
}

int total(cm_package *pkg, cm_object &obj) {
    cm_ref_count_table *t = table(pkg);
    return t != nullptr ? t->get_ref_count(obj.get_name()) : 0;
}

int own_count(cm_package *pkg, cm_object &obj) {
    cm_ref_count_table *t = table(pkg);
    if (t == nullptr) return 0;
    ustring name, version;
    set_package_name_and_version(pkg, name, version);
    return t->get_ref_count(obj.get_name(), name, version);
}

int shared_in_table(cm_package *pkg, cm_object &obj) {
    if (table(pkg) == nullptr) return 0;
    return obj.is_shared() != 0 || total(pkg, obj) >= 1;
}

void add_message(cm_package *pkg, int number) {
    spmessage *m = pkg != nullptr ? pkg->get_error_message() : nullptr;
    if (m != nullptr) m->add(number, (const char *)nullptr);
}

void update_counter(cm_command &cmd, cm_package *pkg, cm_object &obj, int reset, int count) {
    TRACED("object_rules::update_counter", own_level);
    cm_ref_count_table *t = table(pkg);
    if (t == nullptr) {
        TLOG(4, "no reference-count table bound: nothing to count");
        return;
    }
    ustring name, version;
    set_package_name_and_version(pkg, name, version);
    ustring object = obj.get_name();
    int ok = reset ? t->reset_counter(object, name, version)
                   : t->set_counter(object, name, version, count);
    if (ok) return;
    TLOG(2, "error: the reference counter of '%s' for '%s' '%s' was not updated", cm_text(object),
         cm_text(name), cm_text(version));
    // pkg is not null here, since table(pkg) found a table.
    spmessage *m = pkg->get_error_message();
    if (m != nullptr)
        m->add(action_messages, msg_counter_failed, cm_text(object), cm_text(name), cm_text(version),
               (const char *)nullptr);
    // Only a plain success is lowered; a result that already says more, such as failure, is kept.
    if (cmd.get_result() == cm_command::success) cmd.set_result(cm_command::warning);
}

}  // namespace object_rules

namespace object_rules {

cm_object *decode_object_field(decoder &d, int id, zlong own_id) {
    TRACED("object_rules::decode_object_field", own_level);
    // Taken before the read, which may add records. With own_id 4 the search starts at 5; a
    // negative own_id leaves next at -1, and an object read is then refused.
    zlong next = own_id >= 0 ? record_end_from(d, own_id + 1) : -1;
    codable *got = nullptr;
    d.decode_object_field(id, got);
    if (got == nullptr) {
        TLOG(2, "decoding error: the action has no object");
        d.flag_error();
        return nullptr;
    }
    if (next < 0 || d.find(next) != got) {
        // A back-reference: the object belongs to whoever read it first.
        TLOG(2, "decoding error: the action's object is not a record of its own");
        d.flag_error();
        return nullptr;
    }
    cm_object *obj = dynamic_cast<cm_object *>(got);
    if (obj == nullptr) {
        TLOG(2, "decoding error: the action's object is no file-system object ('%s')",
             got->codable_name() ? got->codable_name() : "");
        // The check above showed the record to be this action's own, so it is freed here; the
        // decoder forgets it first so that it keeps no pointer to a deleted object.
        d.forget(got);
        delete got;
        d.flag_error();
        return nullptr;
    }
    return obj;
}

}  // namespace object_rules
