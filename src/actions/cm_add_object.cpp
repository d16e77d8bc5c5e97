/*
 * Adds one owned object to the endpoint, removes it again, verifies either step and builds the
 * command that undoes it. can_execute asks the object beforehand; do_execute then goes by action
 * to the run and verify steps, which branch on the phase. Whether an object already there is
 * touched is decided by is_to_be_added, is_to_be_removed and is_to_be_shared_removed, which the
 * check, the backup test and the run share, so that they agree as long as the endpoint does not
 * change between them. get_undo_command looks at the present state, so it has to run before the
 * change it is to undo. Outcomes travel through set_result.
 */
#include "actions/cm_add_object.h"

#include <new>

#include "actions/cm_object.h"
#include "actions/cm_remove_object.h"
#include "actions/command_hooks.h"
#include "actions/filter_command_algorithm.h"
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

// Phases in which the actions consult the endpoint: the do phase and the
// commits.
int is_walk_phase(int phase) {
    // p_commit_keep_references belongs here because it works on the object like the other commits;
    // the run steps exclude it again where they touch the reference counter.
    return phase == p_do || phase == p_commit || phase == p_commit_keep_references || phase == p_commit_after_reboot;
}
// The steps of do_execute trace as do_execute.
const trace_site do_execute_site = {"cm_add_object::do_execute", own_level};
}  // namespace

const char *const cm_add_object::cod_name = "com.corvex.zq.cmObjects.CmAddObject";

// Takes ownership of obj, which may be null until decoding or set_object supplies one. By default
// an existing object is replaced unless it is newer, and a removal spares an object that was
// modified.
cm_add_object::cm_add_object(cm_object *obj)
    : cm_command(), object(obj), replace_if_existing(1), replace_if_newer(0),
      undo_replace_if_existing(1), undo_replace_if_newer(1), undo_remove_if_modified(0),
      remove_if_modified(0), is_effective(1) {}

// The object is copied deeply, as both commands delete theirs. A failed copy leaves object null
// without any signal here; clone() detects that case.
cm_add_object::cm_add_object(const cm_add_object &o)
    : cm_command(o), object(o.object != nullptr ? static_cast<cm_object *>(o.object->clone()) : nullptr) {
    copy_flags(o);
}

// Copies the command's settings but takes ownership of obj in place of a copy of o's object, which
// stays with o.
cm_add_object::cm_add_object(const cm_add_object &o, cm_object *obj) : cm_command(o), object(obj) {
    copy_flags(o);
}

cm_add_object &cm_add_object::operator=(const cm_add_object &o) {
    // Without this test a self-assignment would delete the object and then clone it from freed
    // memory.
    if (this == &o) return *this;
    cm_command::operator=(o);
    delete object;
    object = o.object != nullptr ? static_cast<cm_object *>(o.object->clone()) : nullptr;
    copy_flags(o);
    return *this;
}

void cm_add_object::copy_flags(const cm_add_object &o) {
    replace_if_existing = o.replace_if_existing;
    replace_if_newer = o.replace_if_newer;
    undo_replace_if_existing = o.undo_replace_if_existing;
    undo_replace_if_newer = o.undo_replace_if_newer;
    undo_remove_if_modified = o.undo_remove_if_modified;
    remove_if_modified = o.remove_if_modified;
    is_effective = o.is_effective;
}

// Gives an empty command for decode_object to fill, or null when memory runs out. Until an object
// is set, the check and run steps end in failure.
codable *cm_add_object::build() { return new (std::nothrow) cm_add_object(nullptr); }

codable *make_CmAddObject() { return cm_add_object::build(); }

codable *cm_add_object::clone() const {
    cm_add_object *c = new (std::nothrow) cm_add_object(*this);
    // A null object in the copy is an error just when the source has one; a command without an
    // object clones normally.
    if (c != nullptr && object != nullptr && c->object == nullptr) {
        delete c;  // the object could not be copied
        return nullptr;
    }
    return c;
}

cm_add_object::~cm_add_object() { delete object; }

const char *cm_add_object::codable_name() const { return cod_name; }

zlong cm_add_object::codable_version() const { return 1; }

void cm_add_object::set_object(cm_object *obj) {
    // Setting the same pointer again must do nothing, or the object being kept would be deleted.
    // Any other pointer becomes this command's own, and the former object is gone, so callers must
    // not hold on to it.
    if (obj == object) return;
    delete object;
    object = obj;
}

codable *cm_add_object::decode_object(decoder &d, zlong v) {
    TRACED("cm_add_object::decode_object", own_level);
    zlong own_id = record_own_id(d, this);
    cm_command::decode_object(d, v);
    // The command may already hold an object, so the old one is released before the field's object
    // takes its place. The result may leave object null, which later steps test for.
    delete object;
    object = object_rules::decode_object_field(d, 200, own_id);
    d.decode_boolean_field(201, replace_if_existing);
    d.decode_boolean_field(202, replace_if_newer);
    d.decode_boolean_field(203, undo_replace_if_existing);
    d.decode_boolean_field(204, undo_replace_if_newer);
    d.decode_boolean_field(205, undo_remove_if_modified);
    d.decode_boolean_field(206, remove_if_modified);
    d.decode_boolean_field(207, is_effective);
    return this;
}

void cm_add_object::encode_object(encoder &e) const {
    TRACED("cm_add_object::encode_object", own_level);
    cm_command::encode_object(e);
    // The field numbers and their types have to stay paired with those in decode_object; changing
    // one side alone makes saved packages unreadable or swaps flags.
    e.encode_object_field(200, object);
    e.encode_boolean_field(201, replace_if_existing);
    e.encode_boolean_field(202, replace_if_newer);
    e.encode_boolean_field(203, undo_replace_if_existing);
    e.encode_boolean_field(204, undo_replace_if_newer);
    e.encode_boolean_field(205, undo_remove_if_modified);
    e.encode_boolean_field(206, remove_if_modified);
    e.encode_boolean_field(207, is_effective);
}

void cm_add_object::import(importer &imp) {
    TRACED("cm_add_object::import", own_level);
    imp.set_action_kind(1);
    imp.get_boolean(ustring("replace_if_existing"), replace_if_existing);
    // For this keyword replace_if_newer is not read and keeps the value it had, 0 in a freshly
    // built command. export_ leaves the setting out under the same condition, so the two must
    // change together.
    if (!(imp.get_action_keyword() == "add_win_registry_key"))
        imp.get_boolean(ustring("replace_if_newer"), replace_if_newer);
    imp.get_boolean(ustring("remove_if_modified"), remove_if_modified);
    cm_command::import(imp);
    if (object != nullptr) object->import(imp);
}

void cm_add_object::export_(exporter &exp) {
    TRACED("cm_add_object::export_", own_level);
    exp.set_action_kind(1);
    cm_command::export_(exp);
    exp.put_boolean(ustring("replace_if_existing"), replace_if_existing);
    if (!(exp.get_action_keyword() == "add_win_registry_key"))
        exp.put_boolean(ustring("replace_if_newer"), replace_if_newer);
    exp.put_boolean(ustring("remove_if_modified"), remove_if_modified);
    if (object != nullptr) object->export_(exp);
}

// Decides whether an object that exists is to be replaced. It does not test existence or a null
// object itself, so callers do that first. The flags come before the comparison, so a command that
// may not replace never pays for is_identical.
int cm_add_object::is_to_be_added() {
    TRACED("cm_add_object::is_to_be_added", own_level);
    if (!is_effective) {
        TLOG(4, "command is NOT effective");
        return 0;
    }
    if (!replace_if_existing) {
        TLOG(4, "not replace if exists and it exists");
        return 0;
    }
    if (!replace_if_newer) {
        TLOG(4, "not replace if newer");
        if (object->is_newer()) {
            TLOG(4, "is newer");
            return 0;
        }
    }
    // An identical object needs no write. This is also what lets verify_added work: after a
    // successful add the answer turns from 1 to 0.
    if (object->is_identical(1)) {
        TLOG(4, "is identical");
        return 0;
    }
    return 1;
}

// Decides the removal of an object that is not counted as shared. With remove_if_modified at 0 the
// object must still be identical to the packaged one, so a user's changes are not lost.
int cm_add_object::is_to_be_removed() {
    TRACED("cm_add_object::is_to_be_removed", own_level);
    if (!is_effective) {
        TLOG(4, "command is NOT effective");
        return 0;
    }
    if (!remove_if_modified) {
        TLOG(4, "not remove if object is modified");
        if (!object->is_identical(1)) {
            TLOG(4, "object modified");
            return 0;
        }
    }
    // Even an unshared object stays while the counter table holds references to it, because other
    // packages may still depend on it.
    if (total(package, *object) > 0) {
        TLOG(4, "Object '%s' is shared by some other SoftwarePackages. It CANNOT be removed",
             cm_text(object->get_name()));
        return 0;
    }
    return 1;
}

int cm_add_object::is_to_be_shared_removed() {
    TRACED("cm_add_object::is_to_be_shared_removed", own_level);
    if (!is_effective) {
        TLOG(4, "command is NOT effective");
        return 0;
    }
    // The object may go when nobody but this package holds references. With a total of 3 and an
    // own count of 1, 3 <= 1 fails and it stays; with 1 and 1 it is removed. The answer depends on
    // the own share still being in the total, so it must be asked before the counter is updated.
    if (total(package, *object) <= own_count(package, *object)) {
        TLOG(4, "The object '%s' must be removed since its reference counter goes to zero",
             cm_text(object->get_name()));
        return 1;
    }
    return 0;
}

// Checks without changing the object. The result starts as success and stays so where nothing
// would be done, for instance when an existing object is not to be replaced. The conditions follow
// those of add_in_walk and run_remove; a change to one side needs the same change on the other.
void cm_add_object::can_execute(int action, int phase) {
    TRACED("cm_add_object::can_execute", own_level);
    set_result(success);
    if (object == nullptr) {
        TLOG(2, "error: the action has no object");
        set_result(failure);
        return;
    }
    // This refusal returns at once with its own message, bypassing iserr_can_execute. do_execute
    // repeats the test, but there it just sets failure.
    if (for_devices(package) && !inside_device_action(package)) {
        TLOG(4, "the distribution is for devices");
        set_result(failure);
        add_message(package, 559);
        package->set_package_target((cm_package::targets)6);
        return;
    }
    if (action == a_execute) {
        if (phase == p_prepare) {
            set_result((result)object->check_add(p_prepare));
            TLOG(4, "check add returned %d", (int)get_result());
        } else if (is_walk_phase(phase)) {
            // The replacement rules apply to an object that is already there; a missing one goes
            // straight to the object's own check.
            if (!object->exists(phase)) {
                set_result((result)object->check_add(phase));
            } else {
                TLOG(4, "object exists");
                if (is_to_be_added()) {
                    TLOG(4, "object is to be added");
                    set_result((result)object->check_add(phase));
                }
            }
        }
    } else if (action == a_reverse) {
        if (phase == p_prepare) {
            set_result((result)object->check_remove(p_prepare));
            TLOG(4, "check remove returned %d", (int)get_result());
        } else if (is_walk_phase(phase) && object->exists(phase)) {
            TLOG(4, "object exists");
            if (shared_in_table(package, *object)) {
                TLOG(4, "object is shared");
                if (is_to_be_shared_removed()) set_result((result)object->check_remove(phase));
            } else if (is_to_be_removed()) {
                set_result((result)object->check_remove(phase));
            }
        } else if (is_walk_phase(phase) && is_effective) {
            // Not there as the kind sees it: missing, or at a path that the
            // kind refuses to reach, which only its check tells. A removal
            // that passed over such a path would drop the record of a file
            // that stays.
            set_result((result)object->check_remove(phase));
            TLOG(4, "check remove of an absent object returned %d", (int)get_result());
        }
    }
    iserr_can_execute();
}

// Each run sets the result afresh. An action that the switch does not know leaves it at success,
// whereas an unknown phase within a known action is a failure.
void cm_add_object::do_execute(int action, int phase) {
    TRACED("cm_add_object::do_execute", own_level);
    if (object == nullptr) {
        TLOG(2, "error: the action has no object");
        set_result(failure);
        return;
    }
    if (for_devices(package) && !inside_device_action(package)) {
        TLOG(4, "the distribution is for devices");
        set_result(failure);
        return;
    }
    set_result(success);
    switch (action) {
    case a_execute:
        run_add(phase);
        break;
    case a_reverse:
        run_remove(phase);
        break;
    case a_verify_execute:
        verify_added(phase);
        break;
    case a_verify_reverse:
        verify_removed(phase);
        break;
    default:
        break;
    }
}

void cm_add_object::run_add(int phase) {
    TRACE_FOR(do_execute_site);
    // In these phases the object decides by itself what to do, without the existence and
    // replacement tests. Cleanups must reach it even when the walk skipped the add, since it may
    // have left something staged.
    if (phase == p_prepare || phase == p_do_cleanup || phase == p_prepare_cleanup || phase == p_commit_cleanup ||
        phase == p_undo_package_save) {
        set_result((result)object->add(phase));
        TLOG(4, "object->add result = %d", (int)get_result());
    } else if (phase == p_accept || phase == p_accept_cleanup) {
        // nothing to do
    } else if (is_walk_phase(phase)) {
        add_in_walk(phase);
    } else {
        set_result(failure);
    }
}

// Adds the object during the do phase or a commit. A missing object is added directly; an existing
// one must pass is_to_be_added first.
void cm_add_object::add_in_walk(int phase) {
    TRACE_FOR(do_execute_site);
    if (object->exists(phase)) {
        TLOG(4, "object exists");
        if (is_to_be_added()) {
            set_result((result)object->add(phase));
            TLOG(4, "object->add result = %d", (int)get_result());
        } else {
            // The do phase passes over the data of an object that is not added, so that it does
            // not stay unread in the package stream. The commits have no such step. A failed skip
            // becomes the command's result and also prevents the counting below.
            if (phase == p_do) {
                set_result((result)object->skip_data());
                TLOG(4, "object->skip_data result = %d", (int)get_result());
            }
            TLOG(4, "object is not to be added");
        }
    } else {
        set_result((result)object->add(phase));
        TLOG(4, "object->add result = %d", (int)get_result());
    }
    // The reference is counted even if the object was left as it was: a shared file that is
    // already there and identical is not written, yet this package now depends on it. After a
    // failure nothing is counted, and p_commit_keep_references leaves the counter alone.
    if (phase != p_commit_keep_references && get_result() == success && object->is_shared()) {
        TLOG(4, "object '%s' is/as shared. Setting the reference counter", cm_text(object->get_name()));
        update_counter(*this, package, *object, 0, object->get_ref_count());
    }
}

void cm_add_object::run_remove(int phase) {
    TRACE_FOR(do_execute_site);
    // As in run_add the object handles these phases itself, but p_undo_package_save is not among
    // them and ends in failure here.
    if (phase == p_prepare || phase == p_do_cleanup || phase == p_prepare_cleanup || phase == p_commit_cleanup) {
        set_result((result)object->remove(phase));
        TLOG(4, "object->remove result = %d", (int)get_result());
    } else if (phase == p_accept || phase == p_accept_cleanup) {
        // nothing to do
    } else if (is_walk_phase(phase)) {
        // A shared object has two separate steps: the object goes if no other package holds it,
        // and this package's reference goes either way. With a total of 2 and an own count of 1,
        // the object stays and just the counter changes.
        if (table(package) != nullptr && object->is_shared()) {
            set_result(success);
            if (is_to_be_shared_removed()) {
                set_result((result)object->remove(phase));
                TLOG(4, "object->remove result = %d", (int)get_result());
            }
            // Dropping the reference comes last and needs success, so that a removal that failed
            // keeps its reference and can be tried again with the same count.
            if (get_result() == success && phase != p_commit_keep_references) {
                TLOG(4, "object is/as shared. Remove the reference counter for this package");
                update_counter(*this, package, *object, 1, 0);
            }
        } else if (is_to_be_removed() || (is_effective && !object->exists(phase))) {
            // An absent object's removal changes nothing, unless the
            // kind refuses its path.
            set_result((result)object->remove(phase));
            TLOG(4, "object->remove result = %d", (int)get_result());
        }
    } else {
        set_result(failure);
    }
}

// Confirms an add after the do or prepare phase; any other phase is a failure. It changes nothing
// on the endpoint.
void cm_add_object::verify_added(int phase) {
    TRACE_FOR(do_execute_site);
    if (phase == p_do) {
        // After the do phase the object must exist and no longer need adding. If is_to_be_added
        // still says 1, the contents differ from what was to be installed, which is accepted for a
        // shared object alone. With replace_if_existing at 0 the answer is 0, so an old object
        // left in place passes.
        if (!object->exists(p_do)) {
            set_result(failure);
        } else if (is_to_be_added()) {
            if (shared_in_table(package, *object))
                TLOG(4, "object is/as shared for verify is good");
            else
                set_result(failure);
        }
    } else if (phase == p_prepare) {
        // A prepare is judged by what it staged, so existence and identity are both asked for the
        // prepared state, and the replacement flags play no part.
        if (!object->exists(p_prepare)) {
            TLOG(2, "error: object does not exist for prepare");
            set_result(failure);
        } else if (!object->is_identical(2)) {
            TLOG(2, "error: object is not identical for prepare");
            set_result(failure);
        }
    } else {
        set_result(failure);
    }
}

void cm_add_object::verify_removed(int phase) {
    TRACE_FOR(do_execute_site);
    if (phase == p_do) {
        // Success was set by do_execute, so returning here confirms the removal: the object is
        // gone, or the command was never to act.
        if (!is_effective || !object->exists(p_do)) return;
        if (!shared_in_table(package, *object)) {
            TLOG(2, "error: object still exists");
            set_result(failure);
            return;
        }
        TLOG(4, "object still exists and is/as shared");
        // A shared object may remain as long as references are left. If one of two packages gave
        // up its reference, the total is 1 and the removal is good; at 0 the object should have
        // gone with the last reference.
        if (total(package, *object) > 0) {
            TLOG(4, "object still exists but is successfully shared");
        } else {
            TLOG(2, "error: object still exists");
            set_result(failure);
        }
    } else if (phase != p_prepare) {
        set_result(failure);
    }
}

// Tests whether the present object can be read for a backup, but just where the action would
// replace or remove it. An object that is missing or left alone needs no backup, so those paths
// return early with success, before iserr_can_backup.
void cm_add_object::can_backup(int action) {
    TRACED("cm_add_object::can_backup", own_level);
    set_result(success);
    if (object == nullptr) {
        set_result(failure);
        return;
    }
    if (action == a_execute) {
        if (!object->exists(p_do)) {
            TLOG(4, "object does not exist");
            return;
        }
        if (!is_to_be_added()) {
            TLOG(4, "object exists but it is not to be added");
            return;
        }
        set_result((result)object->can_read());
        TLOG(4, "can_read result = %d", (int)get_result());
    } else if (action == a_reverse) {
        if (!object->exists(p_do)) {
            TLOG(4, "object does not exist");
            return;
        }
        if (shared_in_table(package, *object)) {
            TLOG(4, "object is shared");
            if (is_to_be_shared_removed()) {
                set_result((result)object->can_read());
                TLOG(4, "can_read result = %d", (int)get_result());
            }
        } else if (is_to_be_removed()) {
            set_result((result)object->can_read());
            TLOG(4, "can_read result = %d", (int)get_result());
        }
    } else {
        return;
    }
    iserr_can_backup();
}

namespace {

// The undo add action for `u`, or null (u deleted, result 10).
cm_command *new_undo_add(cm_command &self, cm_object *u, int replace_if_existing) {
    // The new command owns u from here on. When it cannot be made, u is deleted, so the caller
    // must not use u after either outcome.
    cm_add_object *a = new (std::nothrow) cm_add_object(u);
    if (a == nullptr) {
        delete u;
        self.set_result(cm_command::fatal_failure);
        TRACE_FOR((trace_site{"cm_add_object::get_undo_command", own_level}));
        TLOG(1, "error: memory allocation failure allocating a new add_cmd");
        return nullptr;
    }
    a->set_replace_if_existing(replace_if_existing);
    // Whether the undo may overwrite a newer object is taken from the undo object itself, not from
    // this command's flag.
    a->set_replace_if_newer(u->get_undo_replace_if_newer());
    return a;
}

// Takes over u under the same terms as new_undo_add: owned by the command returned, or deleted
// with fatal_failure set.
cm_command *new_undo_remove(cm_command &self, cm_object *u) {
    cm_remove_object *r = new (std::nothrow) cm_remove_object(u);
    if (r == nullptr) {
        delete u;
        self.set_result(cm_command::fatal_failure);
        TRACE_FOR((trace_site{"cm_add_object::get_undo_command", own_level}));
        TLOG(1, "error: memory allocation failure allocating a new remove_cmd");
        return nullptr;
    }
    return r;
}

// The count that an undo takes back. A stored 0 stands for one reference, so 0 gives -1 and 3
// gives -3.
int negated_count(int rc) { return rc == 0 ? -1 : -rc; }

}  // namespace

// Builds the opposite command from the state before the change; the caller owns it. Null has two
// meanings, told apart by the result: with success there is nothing to undo, otherwise the undo
// could not be made.
cm_command *cm_add_object::get_undo_command(int action) {
    TRACED("cm_add_object::get_undo_command", own_level);
    set_result(success);
    if (object == nullptr) {
        set_result(failure);
        return nullptr;
    }
    int rc = object->get_ref_count();
    if (!object->exists(p_do)) {
        TLOG(4, "object does not exist");
        if (action != a_execute) {
            TLOG(4, "object does not exist, action is reverse, so nothing to backup");
            return nullptr;
        }
        // Nothing was there before the add, so undoing it means removing what the add will create.
        // A clone describes that object, and there are no old contents to keep.
        cm_object *c = static_cast<cm_object *>(object->clone());
        if (c == nullptr) {
            set_result((result)object->get_result());
            TLOG(1, "error getting the undo object from clone with result = %d", (int)get_result());
            return nullptr;
        }
        c->set_is_shared(object->is_shared());
        c->set_ref_count(negated_count(rc));
        return new_undo_remove(*this, c);
    }
    TLOG(4, "object exists");
    // Unlike the clone above, this object stands for what is on the endpoint now, so that the undo
    // can bring it back. It belongs to this method until it is handed to a new command or deleted.
    cm_object *u = object->get_undo_object();
    if (u == nullptr) {
        set_result((result)object->get_result());
        TLOG(1, "error getting the undo object with result = %d", (int)get_result());
        return nullptr;
    }
    u->set_is_shared(object->is_shared());
    if (action == a_execute) {
        TLOG(4, "action is execute");
        if (is_to_be_added()) {
            TLOG(4, "object is to be added");
            u->set_ref_count(negated_count(rc));
            return new_undo_add(*this, u, undo_replace_if_existing);
        }
        TLOG(4, "object is not to be added");
        // The add will leave this object alone but still count a reference to it, as add_in_walk
        // does. The undo therefore has to be a remove that takes the count back: with a count of 0
        // it carries -1.
        if (table(package) != nullptr && object->is_shared()) {
            TLOG(4, "ref count will be decremented");
            u->set_ref_count(negated_count(rc));
            cm_command *r = new_undo_remove(*this, u);
            if (r != nullptr) static_cast<cm_remove_object *>(r)->set_undo_replace_if_existing(0);
            return r;
        }
        // Neither the object nor a counter will change, so the undo object is not needed and null
        // with success is returned.
        delete u;
        return nullptr;
    }
    TLOG(4, "action is reverse");
    // Undoing a removal gives the references back, so the count is positive here: 0 becomes 1 and
    // 3 stays 3.
    if (shared_in_table(package, *object)) {
        TLOG(4, "object is shared");
        u->set_ref_count(rc == 0 ? 1 : rc);
    }
    return new_undo_add(*this, u, undo_replace_if_existing);
}

int cm_add_object::get_size() { return object != nullptr ? object->get_size() : 0; }

void cm_add_object::delta_save_command(zq_pathname *base, unzipping_channel *in, zipping_channel *out) {
    TRACED("cm_add_object::delta_save_command", own_level);
    set_result(object != nullptr ? (result)object->delta_save(base, in, out) : failure);
    TLOG(4, "save result is %d", (int)get_result());
}

void cm_add_object::save_command(unzipping_channel *in, zipping_channel *out) {
    TRACED("cm_add_object::save_command", own_level);
    set_result(object != nullptr ? (result)object->save(in, out) : failure);
    TLOG(4, "save result is %d", (int)get_result());
}

void cm_add_object::save_command(zipping_channel *out) {
    TRACED("cm_add_object::save_command", own_level);
    set_result(object != nullptr ? (result)object->save(out) : failure);
    TLOG(4, "save result is %d", (int)get_result());
}

void cm_add_object::load_command() {
    TRACED("cm_add_object::load_command", own_level);
    set_result(object != nullptr ? (result)object->load() : failure);
    TLOG(4, "load result is %d", (int)get_result());
}

// Passes over this object's data when the command is not run. In the per-user case it returns
// without touching the result, so whatever an earlier step set remains.
void cm_add_object::skip_data() {
    TRACED("cm_add_object::skip_data", own_level);
    if (package != nullptr && package->get_command_mask() == 2) {
        TLOG(4, "command_mask is per_user: do not skip any data");
        return;
    }
    set_result(object != nullptr ? (result)object->skip_data() : failure);
    TLOG(4, "skip_data result is %d", (int)get_result());
}

void cm_add_object::set_data_source(const ustring &source, int flag) {
    if (object != nullptr) object->set_data_source(source, flag);
}

// The object needs the package as well as the command does, so a package set before the object is
// attached does not reach that object through this call.
void cm_add_object::set_package(cm_package *p) {
    cm_command::set_package(p);
    if (object != nullptr) object->set_package(p);
}

void cm_add_object::set_container(cm_command *c) {
    if (object != nullptr) object->set_container(c);
}

ustring cm_add_object::get_name() {
    ustring n("add ");
    if (object != nullptr) n += object->get_name();
    return n;
}

ustring cm_add_object::get_log(int action) {
    ustring n(action == a_execute ? "add " : "remove ");
    if (object != nullptr) n += object->get_name();
    return n;
}

// Selects the command if its condition holds and the filter answers exactly 1. A condition that
// cannot be evaluated, because no hook is installed, counts as not met. On 0 the flags stay as
// they were.
int cm_add_object::select_commands(filter_command_algorithm &f, int check_condition) {
    TRACED("cm_add_object::select_commands", own_level);
    if (check_condition && !get_condition().empty()) {
        const command_hooks &h = get_command_hooks();
        ustring error;
        if (h.evaluate_condition == nullptr || !h.evaluate_condition(get_condition(), error)) return 0;
    }
    if (object == nullptr || f(*object) != 1) return 0;
    // Selection has a lasting effect: the command now replaces existing and newer objects and
    // removes modified ones. is_to_be_added can then be stopped just by an ineffective command or
    // an identical object.
    replace_if_existing = 1;
    replace_if_newer = 1;
    remove_if_modified = 1;
    return 1;
}

void cm_add_object::set_is_effective(int e) { is_effective = e; }

int cm_add_object::get_is_effective() { return is_effective; }
