/*
 * Wraps one owned object in a command and decides, phase by phase, whether the object itself is
 * removed, only this package's reference counter is dropped, or nothing happens. can_execute and
 * can_backup ask the same sharing questions that do_execute later acts on, so
 * is_to_be_shared_removed has to stay common to them. get_undo_command builds the reverse action
 * and needs the object still in place. Checks and execution report through set_result, not through
 * a return value. The package must be set before any of them run, because the sharing and device
 * tests read it.
 */
#include "actions/cm_remove_object.h"

#include <new>

#include "actions/cm_add_object.h"
#include "actions/cm_object.h"
#include "actions/object_rules.h"
#include "actions/operation_vocabulary.h"
#include "actions/record_ids.h"
#include "codable/decoder.h"
#include "codable/encoder.h"
#include "config/exporter.h"
#include "config/importer.h"
#include "package/cm_package.h"
#include "text/traced.h"

using namespace object_rules;

namespace {
const int own_level = default_own_level;
// Phases in which references are weighed before a removal. The check and the execution both use
// this test, so a phase added here changes both; prepare and the cleanup phases are handled apart.
int is_walk_phase(int phase) {
    return phase == p_do || phase == p_commit || phase == p_commit_keep_references || phase == p_commit_after_reboot;
}
}  // namespace

const char *const cm_remove_object::cod_name = "com.corvex.zq.cmObjects.CmRemoveObject";

// undo_replace_if_existing matters beyond undo: at 0, is_to_be_shared_removed refuses to let a
// shared object go.
cm_remove_object::cm_remove_object(cm_object *obj)
    : cm_command(), object(obj), is_effective(1), undo_replace_if_existing(1), undo_replace_if_newer(0) {}

// The object is cloned because each action deletes its own; a shared pointer would be deleted
// twice.
cm_remove_object::cm_remove_object(const cm_remove_object &o)
    : cm_command(o), object(o.object != nullptr ? static_cast<cm_object *>(o.object->clone()) : nullptr),
      is_effective(o.is_effective), undo_replace_if_existing(o.undo_replace_if_existing),
      undo_replace_if_newer(o.undo_replace_if_newer) {}

cm_remove_object::cm_remove_object(const cm_remove_object &o, cm_object *obj)
    : cm_command(o), object(obj), is_effective(o.is_effective),
      undo_replace_if_existing(o.undo_replace_if_existing), undo_replace_if_newer(o.undo_replace_if_newer) {}

cm_remove_object &cm_remove_object::operator=(const cm_remove_object &o) {
    // Without this test a self-assignment would delete the object and then clone freed memory.
    if (this == &o) return *this;
    cm_command::operator=(o);
    delete object;
    object = o.object != nullptr ? static_cast<cm_object *>(o.object->clone()) : nullptr;
    is_effective = o.is_effective;
    undo_replace_if_existing = o.undo_replace_if_existing;
    undo_replace_if_newer = o.undo_replace_if_newer;
    return *this;
}

// Starts without an object; decode_object fills it in. Gives null when memory runs out.
codable *cm_remove_object::build() { return new (std::nothrow) cm_remove_object(nullptr); }

codable *make_CmRemoveObject() { return cm_remove_object::build(); }

codable *cm_remove_object::clone() const {
    cm_remove_object *c = new (std::nothrow) cm_remove_object(*this);
    // A constructor cannot return a failure, so a failed clone of the object shows only as a null
    // pointer in the copy. Such a copy is dropped, and the caller sees null instead of an action
    // that lost its object.
    if (c != nullptr && object != nullptr && c->object == nullptr) {
        delete c;
        return nullptr;
    }
    return c;
}

cm_remove_object::~cm_remove_object() { delete object; }

const char *cm_remove_object::codable_name() const { return cod_name; }

zlong cm_remove_object::codable_version() const { return 1; }

void cm_remove_object::set_object(cm_object *obj) {
    // Setting the object already held must not delete it, or the kept pointer would dangle.
    if (obj == object) return;
    delete object;
    object = obj;
}

codable *cm_remove_object::decode_object(decoder &d, zlong v) {
    TRACED("cm_remove_object::decode_object", own_level);
    zlong own_id = record_own_id(d, this);
    cm_command::decode_object(d, v);
    // Frees the present object first, so that decoding into an action already in use does not leak
    // it.
    delete object;
    object = object_rules::decode_object_field(d, 200, own_id);
    d.decode_boolean_field(201, is_effective);
    d.decode_boolean_field(203, undo_replace_if_existing);
    d.decode_boolean_field(204, undo_replace_if_newer);
    return this;
}

// Writes the same field ids in the same order as decode_object reads them; change the two
// together.
void cm_remove_object::encode_object(encoder &e) const {
    TRACED("cm_remove_object::encode_object", own_level);
    cm_command::encode_object(e);
    e.encode_object_field(200, object);
    e.encode_boolean_field(201, is_effective);
    e.encode_boolean_field(203, undo_replace_if_existing);
    e.encode_boolean_field(204, undo_replace_if_newer);
}

void cm_remove_object::import(importer &imp) {
    TRACED("cm_remove_object::import", own_level);
    imp.set_action_kind(0);
    cm_command::import(imp);
    if (object != nullptr) object->import(imp);
}

void cm_remove_object::export_(exporter &exp) {
    TRACED("cm_remove_object::export_", own_level);
    exp.set_action_kind(0);
    cm_command::export_(exp);
    if (object != nullptr) object->export_(exp);
}

// Looks at the effective flag alone; references held by other packages are weighed in
// is_to_be_shared_removed.
int cm_remove_object::is_to_be_removed() {
    if (!is_effective) {
        TRACED("cm_remove_object::is_to_be_removed", own_level);
        TLOG(4, "command is NOT effective");
        return 0;
    }
    return 1;
}

// Needs a non-null object, which is used here without a test; the callers in this class return
// early when there is none.
int cm_remove_object::is_to_be_shared_removed() {
    TRACED("cm_remove_object::is_to_be_shared_removed", own_level);
    if (!is_effective) {
        TLOG(4, "command is NOT effective");
        return 0;
    }
    int rc = object->get_ref_count();
    int t = total(package, *object);
    TLOG(4, "object shared counter is %d", rc);
    TLOG(4, "object undo_replace_if_existing is %d", undo_replace_if_existing);
    TLOG(4, "package object shared counter is %d", t);
    // With an object count of -1 and a total of 1, 1 <= 1 holds and the last reference is going,
    // so the object may go too. With a total of 2, 2 <= 1 fails and the object stays.
    return t <= -rc && undo_replace_if_existing ? 1 : 0;
}

void cm_remove_object::can_execute(int action, int phase) {
    TRACED("cm_remove_object::can_execute", own_level);
    set_result(success);
    if (object == nullptr) {
        TLOG(2, "error: the action has no object");
        set_result(failure);
        return;
    }
    // Tested before the effective flag, so even an ineffective action fails for such a package.
    if (for_devices(package)) {
        TLOG(4, "the distribution is for devices");
        add_message(package, 559);
        package->set_package_target((cm_package::targets)6);
        set_result(failure);
        return;
    }
    if (!is_effective) {
        TLOG(4, "command is NOT effective");
        return;
    }
    if (action == a_execute) {
        if (phase == p_prepare) {
            // Prepare checks an existing object without asking whether it is shared. A missing
            // object leaves the result at success, since there is nothing to remove.
            if (object->exists(p_prepare)) {
                set_result((result)object->check_remove(p_prepare));
                TLOG(4, "check remove returned %d", (int)get_result());
            }
        } else if (is_walk_phase(phase) && object->exists(phase)) {
            TLOG(4, "object is existing");
            if (shared_in_table(package, *object)) {
                TLOG(4, "object is shared");
                // When the object has to stay, the result remains success, because the execution
                // will then at most drop the counter.
                if (is_to_be_shared_removed()) {
                    set_result((result)object->check_remove(phase));
                    TLOG(4, "check remove one returned %d", (int)get_result());
                }
            } else {
                set_result((result)object->check_remove(phase));
                TLOG(4, "check remove returned %d", (int)get_result());
            }
        }
    }
    iserr_can_execute();
}

// Under a_execute an unlisted phase is a failure. Under a_verify_execute only p_prepare and p_do
// are accepted. Any other action ends with success and does nothing.
void cm_remove_object::do_execute(int action, int phase) {
    TRACED("cm_remove_object::do_execute", own_level);
    if (object == nullptr) {
        TLOG(2, "error: the action has no object");
        set_result(failure);
        return;
    }
    if (for_devices(package)) {
        TLOG(4, "the distribution is for devices");
        set_result(failure);
        return;
    }
    set_result(success);
    if (!is_effective) {
        TLOG(4, "command is NOT effective");
        return;
    }
    if (action == a_execute) {
        // These phases go straight to the object, shared or not, and without testing that it
        // exists.
        if (phase == p_prepare || phase == p_do_cleanup || phase == p_prepare_cleanup || phase == p_commit_cleanup) {
            set_result((result)object->remove(phase));
            TLOG(4, "remove result is %d", (int)get_result());
        } else if (phase == p_accept || phase == p_accept_cleanup) {
            // nothing to do
        } else if (is_walk_phase(phase)) {
            // The same test as the check: an object that another package
            // still counts stays, whether or not it is marked shared.
            if (shared_in_table(package, *object)) {
                if (is_to_be_shared_removed()) {
                    set_result((result)object->remove(phase));
                    TLOG(4, "object->remove result = %d", (int)get_result());
                }
                // Also reached when the object stays, as the result is still success from above.
                // The counter is dropped last, so a failed removal keeps this package's reference.
                // p_commit_keep_references leaves the counter alone.
                if (get_result() == success && phase != p_commit_keep_references) {
                    TLOG(4, "object is/as shared. Remove the reference counter for this package");
                    update_counter(*this, package, *object, 1, 0);
                }
            } else {
                set_result((result)object->remove(phase));
                TLOG(4, "remove result is %d", (int)get_result());
            }
        } else {
            set_result(failure);
        }
    } else if (action == a_verify_execute) {
        // An object that is still present counts as a failure only if the table does not hold it
        // as shared; prepare has nothing to verify.
        if (phase == p_do) {
            if (!object->exists(p_do)) {
                TLOG(4, "object not exists");
            } else if (shared_in_table(package, *object)) {
                TLOG(4, "object is shared");
            } else {
                // Still there and held by nobody else: the removal did not happen.
                TLOG(2, "error: object still exists");
                set_result(failure);
            }
        } else if (phase != p_prepare) {
            set_result(failure);
        }
    }
}

// A backup reads the object, so this asks can_read where can_execute asks check_remove. A shared
// object that is going to stay needs no copy and leaves the result at success.
void cm_remove_object::can_backup(int action) {
    TRACED("cm_remove_object::can_backup", own_level);
    set_result(success);
    if (object == nullptr) {
        set_result(failure);
        return;
    }
    if (action != a_execute) return;
    if (object->exists(p_do)) {
        TLOG(4, "object is existing");
        if (shared_in_table(package, *object)) {
            TLOG(4, "object is shared");
            TLOG(4, "object is not already committed");
            if (is_to_be_shared_removed()) {
                set_result((result)object->can_read());
                TLOG(4, "can read one returned %d", (int)get_result());
            }
        } else {
            set_result((result)object->can_read());
            TLOG(4, "can_read result is %d", (int)get_result());
        }
    }
    iserr_can_backup();
}

// A null return has two meanings that only the result separates: success when there is nothing to
// undo (another action, or no object on the endpoint), and a failure code when the undo could not
// be built. Otherwise the caller receives a new command that owns the undo object.
cm_command *cm_remove_object::get_undo_command(int action) {
    TRACED("cm_remove_object::get_undo_command", own_level);
    set_result(success);
    if (object == nullptr) {
        set_result(failure);
        return nullptr;
    }
    if (action != a_execute) return nullptr;
    if (!object->exists(p_do)) {
        TLOG(4, "object does not exists");
        return nullptr;
    }
    int rc = object->get_ref_count();
    cm_object *u = object->get_undo_object();
    if (u == nullptr) {
        set_result((result)object->get_result());
        TLOG(1, "error getting the undo object with result = %d", (int)get_result());
        return nullptr;
    }
    u->set_is_shared(object->is_shared());
    if (shared_in_table(package, *object)) {
        TLOG(4, "object is shared");
        TLOG(4, "ref count will be incremented");
        // Reverses the sign, so a count of -1 becomes 1 and the undo gives back the reference that
        // the removal takes.
        u->set_ref_count(-rc);
        // The object stays in place here, so the undo has no need to add it. It is a remove action
        // with the reversed count: with 1, the shared test becomes total <= -1, which fails for a
        // total of 0 or more, so only the counter changes.
        if (!is_to_be_shared_removed()) {
            cm_remove_object *r = new (std::nothrow) cm_remove_object(u);
            if (r == nullptr) {
                // No command has taken the undo object yet, so it must be freed by hand.
                delete u;
                set_result(fatal_failure);
                TLOG(1, "error: memory allocation failure allocating a new remove_cmd");
                return nullptr;
            }
            // For an object not marked shared the undo is switched off: do_execute then returns
            // before it touches the object or the counter.
            if (!u->is_shared()) r->set_is_effective(0);
            return r;
        }
    }
    TLOG(4, "ref count will be incremented = %d", -rc);
    // Reached for an unshared object, or a shared one losing its last reference. The removal takes
    // the object itself away, so the undo must add it back.
    cm_add_object *a = new (std::nothrow) cm_add_object(u);
    if (a == nullptr) {
        delete u;
        set_result(fatal_failure);
        TLOG(1, "error: memory allocation failure allocating a new add_cmd");
        return nullptr;
    }
    a->set_replace_if_existing(undo_replace_if_existing);
    a->set_replace_if_newer(u->get_undo_replace_if_newer());
    return a;
}

void cm_remove_object::set_data_source(const ustring &source, int flag) {
    if (object != nullptr) object->set_data_source(source, flag);
}

// The object needs the package as well as the action. set_object does not pass it on, so an object
// set later does not get it from here.
void cm_remove_object::set_package(cm_package *p) {
    cm_command::set_package(p);
    if (object != nullptr) object->set_package(p);
}

ustring cm_remove_object::get_name() {
    ustring n("remove ");
    if (object != nullptr) n += object->get_name();
    return n;
}

// Any action but a_execute is worded as an add.
ustring cm_remove_object::get_log(int action) {
    ustring n(action == a_execute ? "remove " : "add ");
    if (object != nullptr) n += object->get_name();
    return n;
}

void cm_remove_object::set_undo_replace_if_existing(int v) { undo_replace_if_existing = v; }
void cm_remove_object::set_undo_replace_if_newer(int v) { undo_replace_if_newer = v; }
// With 0, can_execute and do_execute succeed without touching the object, though a missing object
// or a device package still fails.
void cm_remove_object::set_is_effective(int e) { is_effective = e; }
int cm_remove_object::get_is_effective() { return is_effective; }
