/*
 * Runs each operation over an ordered list of child commands and condenses their results into one
 * result for the caller. A child's condition is tested before the child in checking, executing and
 * backing up; nested composites are children like others, so the walk recurses. During execution
 * the tree shares, through its package, a set of result bits, the position in the data stream and
 * the progress saved before a possible restart. Data is read in list order, so a child that is
 * left out must still have its data passed over. Children belong to the list, which shapes
 * decoding, undo and selection.
 */
#include "actions/cm_composite_command.h"

#include <cstring>
#include <new>

#include "actions/command_hooks.h"
#include "actions/filter_command_algorithm.h"
#include "actions/list_iterator.h"
#include "actions/object_data_sync.h"
#include "actions/operation_vocabulary.h"
#include "actions/preview_operation.h"
#include "codable/decoder.h"
#include "codable/encoder.h"
#include "config/exporter.h"
#include "config/importer.h"
#include "fs/file.h"
#include "fs/zq_pathname.h"
#include "text/spmessage.h"
#include "package/cm_package.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "package/log_object_list.h"
#include "text/traced.h"
#include "zip/unzipping_channel.h"

namespace {

const int own_level = default_own_level;

// The phases in which nothing is written to the operation log: verify and
// the cleanups.
int is_logged_phase(int phase) { return phase < p_do_cleanup || phase > p_accept_cleanup; }

// An owner-side list walk over children of any command kind.
cm_command *node_command(newlink *n) { return static_cast<cm_command *>(n); }

// The package's data stream position, when it has one.
void note_offset(cm_package *pkg) {
    unzipping_channel *ic = pkg->get_input_channel();
    if (ic != nullptr) pkg->set_offset(ic->get_bytes_read());
}

}  // namespace

const char *const cm_composite_command::cod_name = "com.corvex.zq.cmObjects.CmCompositeCommand";

cm_composite_command::cm_composite_command(int stop)
    : cm_command(), stop_on_failure(stop), children(), reverse_walk(1) {}

// Takes over the stop flag and nothing else: the children of the other composite are not copied,
// and a null pointer gives a flag of 1.
cm_composite_command::cm_composite_command(cm_composite_command *other)
    : cm_command(), stop_on_failure(other != nullptr ? other->get_stop_on_failure() : 1),
      children(), reverse_walk(1) {}

cm_composite_command::cm_composite_command(const cm_composite_command &other)
    : cm_command(other), stop_on_failure(0), children(), reverse_walk(1) {
    for (list_iterator it(&other.children, 0); it; it++) {
        codable *copy = node_command(*it)->clone();
        cm_command *c = dynamic_cast<cm_command *>(copy);
        // A child whose clone fails or is no command is left out, so the copy can hold fewer
        // children than its source. Deleting a null copy does nothing.
        if (c == nullptr) {
            delete copy;
            continue;
        }
        add(c, nullptr);
    }
    stop_on_failure = other.stop_on_failure;
    reverse_walk = other.reverse_walk;
}

codable *cm_composite_command::build() { return new (std::nothrow) cm_composite_command(1); }

codable *make_CmCompositeCommand() { return cm_composite_command::build(); }

codable *cm_composite_command::clone() const {
    return new (std::nothrow) cm_composite_command(*this);
}

cm_composite_command::~cm_composite_command() {}

const char *cm_composite_command::codable_name() const { return cod_name; }

zlong cm_composite_command::codable_version() const { return 1; }

void cm_composite_command::collect_held(const cm_command *cmd,
                                        std::unordered_set<const codable *> &held) {
    // The insertion doubles as the visited test: an object already in the set is not entered
    // again, so the recursion ends even when records refer to each other.
    if (cmd == nullptr || !held.insert(cmd).second) return;
    const cm_composite_command *box = dynamic_cast<const cm_composite_command *>(cmd);
    if (box != nullptr) {
        for (list_iterator it(&box->children, 0); it; it++) collect_held(node_command(*it), held);
    }
    cm_package *pkg = const_cast<cm_package *>(dynamic_cast<const cm_package *>(cmd));
    if (pkg != nullptr) {
        // A package owns more than its children. Its log list and the elements of its three
        // vectors are added, so that none of them can later be taken for a free child.
        if (pkg->get_log_object_list() != nullptr) held.insert(pkg->get_log_object_list());
        vector *vs[] = {pkg->get_package_id_list(), pkg->get_fail_dev_vector(), pkg->get_good_dev_vector()};
        for (vector *v : vs)
            for (int i = 0; i < v->size(); ++i) held.insert((*v)[i]);
    }
}

codable *cm_composite_command::decode_object(decoder &d, zlong v) {
    TRACED("cm_composite_command::decode_object", own_level);
    cm_command::decode_object(d, v);
    d.decode_boolean_field(200, stop_on_failure);
    iterator *it = nullptr;
    // A child is a record of its own, made as that element: a back-reference
    // names an object read before, which its holder keeps.
    std::vector<int> own;
    d.decode_iterator(201, &it, own);
    if (it == nullptr) return this;
    std::unordered_set<const codable *> held;
    // A child that names this composite would make the tree contain itself, so the composite
    // counts as held from the start.
    held.insert(this);
    // The index advances for null elements and refused ones as well, which keeps it in step with
    // the flags in own.
    for (size_t i = 0; it->hasMoreElements(); ++i) {
        codable *o = it->nextElement();
        if (o == nullptr) continue;
        // Refused without deleting, because something else already holds the object; freeing it
        // here would leave that holder with a dead pointer.
        if (i >= own.size() || !own[i] || held.count(o)) {
            TLOG(2, "decoding error: a child is not a record of its own");
            d.flag_error();
            continue;
        }
        cm_command *c = dynamic_cast<cm_command *>(o);
        if (c == nullptr) {
            TLOG(2, "decoding error: a child that is no command ('%s')",
                 o->codable_name() ? o->codable_name() : "");
            // This one was made as a list element and has no other holder, so it is dropped from
            // the decoder and freed here.
            d.forget(o);
            delete o;
            d.flag_error();
            continue;
        }
        // A node has one pair of links, so taking it into a second list would break the first.
        if (c->next != nullptr || c->prev != nullptr) {
            TLOG(2, "decoding error: a child already held by another composite");
            d.flag_error();
            continue;
        }
        // Linked directly and not through add, which would overwrite the child's package and so
        // hide the mismatch tested below. A child with the wrong package stays in the list, which
        // then owns it, while the decoding is flagged as failed.
        children.append(c);
        collect_held(c, held);
        if (c->get_package() != package) {
            TLOG(2, "decoding error: a child of another package");
            d.flag_error();
        }
    }
    delete it;
    return this;
}

void cm_composite_command::encode_object(encoder &e) const {
    TRACED("cm_composite_command::encode_object", own_level);
    cm_command::encode_object(e);
    e.encode_boolean_field(200, stop_on_failure);
    // Written from first to last, because decode_object appends the elements in the order in which
    // they arrive.
    list_iterator it(&children, 0);
    e.encode_iterator(201, it);
}

void cm_composite_command::add(cm_command *cmd, cm_command *after) {
    TRACED("cm_composite_command::add", own_level);
    set_result(success);
    if (cmd == nullptr) return;
    // For a nested composite this reaches the whole subtree, so every command below ends up with
    // the same package as this one.
    cmd->set_package(package);
    if (after == nullptr)
        children.append(cmd);
    else
        children.append(cmd, after);
}

// The command is deleted as well as unlinked, so the caller's pointer is dead afterwards.
void cm_composite_command::remove(cm_command *cmd) {
    TRACED("cm_composite_command::remove", own_level);
    if (cmd == nullptr) return;
    children.remove(cmd);
    delete cmd;
}

// Answers 1 for an empty or true condition and 0 otherwise. A 0 has two meanings, told apart by
// the result: fatal_failure when the condition could not be evaluated, otherwise simply false. The
// result is not reset on a false condition, so callers set success before their loop. With skip
// set, the data of a command whose condition is false is also read past, and a failure of that
// ends up in the result too.
int cm_composite_command::check_condition(cm_command *cmd, int skip) {
    TRACED("cm_composite_command::check_condition", own_level);
    const ustring &text = cmd->get_condition();
    if (text.empty()) return 1;
    // Wiring point of the condition language: evaluate_condition builds a
    // condition from the text and evaluates it without a callback.
    ustring error;
    const command_hooks &h = get_command_hooks();
    int holds = 0;
    if (h.evaluate_condition != nullptr)
        holds = h.evaluate_condition(text, error);
    else
        error = ustring("no condition evaluator bound");
    if (holds) return 1;

    cm_package *pkg = package;
    if (!error.empty()) {
        TLOG(2, "Error: Condition wrongly evaluated for %s", cm_text(cmd->get_name()));
        spmessage *m = pkg != nullptr ? pkg->get_error_message() : nullptr;
        if (m != nullptr) m->add(130, cm_text(text), (const char *)nullptr);
        set_result(fatal_failure);
        return 0;
    }
    TLOG(4, "Condition evaluated to false for %s", cm_text(cmd->get_name()));
    if (!skip || pkg == nullptr) return 0;
    // A resumed download starts past the data of what was done.
    if (pkg->get_connected() && pkg->get_restart_offset() != 0 && cmd->get_executed() == 1) return 0;
    // Noted before the data is touched, so that the recorded position is the start of this
    // command's data if the skipping breaks off.
    note_offset(pkg);
    cmd->skip_data();
    if (cmd->get_result() != success) {
        TLOG(2, "Error: cannot skip data");
        // A request to retry is passed on so that the caller can resume; every other unsuccessful
        // answer becomes fatal, since the stream is no longer at a known command.
        set_result(cmd->get_result() == success_retry ? success_retry : fatal_failure);
    }
    return 0;
}

// Common start of can_execute and can_backup: sets success and returns the package, or null with
// the result already set. The composite's own condition is tested only when it is the package
// itself, because a nested composite has been tested as a child by the one above it.
cm_package *cm_composite_command::package_to_check(const trace_site &site) {
    set_result(success);
    cm_package *pkg = package;
    if (pkg == nullptr) {
        TLOG_AT(site, 2, "the composite belongs to no package");
        set_result(fatal_failure);
        return nullptr;
    }
    if (static_cast<cm_command *>(pkg) == this && !check_condition(this, 0)) {
        // The condition could not be evaluated and check_condition has added its message, so the
        // message for a false condition is not added on top.
        if (get_result() == fatal_failure) return nullptr;
        spmessage *m = pkg->get_error_message();
        if (m != nullptr) m->add(131, cm_text(get_condition()), (const char *)nullptr);
        set_result(failure);
        return nullptr;
    }
    return pkg;
}

void cm_composite_command::can_execute(int action, int phase) {
    TRACED("cm_composite_command::can_execute", own_level);
    cm_package *pkg = package_to_check(TRACE_SITE);
    if (pkg == nullptr) return;
    int package_stops = pkg->get_stop_on_failure();
    // Checks run from first to last whatever the action, as nothing is changed and no data is
    // read.
    for (list_iterator it(&children, 0); it; it++) {
        cm_command *child = node_command(*it);
        if (!check_condition(child, 0)) {
            if (get_result() == fatal_failure) {
                pkg->set_operation_result(ustring("fatal_failure"));
                return;
            }
            continue;
        }
        if (!child->is_to_be_executed()) continue;
        child->can_execute(action, phase);
        int r = (int)child->get_result();
        if (r == success) continue;
        // A temporary failure does not end the loop, since a later child may still answer worse.
        // With a stop flag set, answers 8 and then 9 leave the composite at 9; 8 and then 0 leave
        // it at 8. Without a stop flag the result stays success and just the operation result
        // tells of it.
        if (r == temporary_failure) {
            if (package_stops || stop_on_failure) {
                TLOG(4, "we stop on temporary failure");
                set_result(temporary_failure);
            }
            pkg->set_operation_result(ustring("temporary_failure"));
            continue;
        }
        if (r == failure) {
            // A mixed package stops on a failed check even when neither stop flag is set.
            if (package_stops || stop_on_failure || pkg->is_mixed_package()) {
                TLOG(4, "we stop on failure");
                set_result(failure);
                return;
            }
            pkg->set_operation_result(ustring("permanent_failure"));
            continue;
        }
        // Any other answer of a check (a warning included) cannot go on.
        set_result(fatal_failure);
        pkg->set_operation_result(ustring("fatal_failure"));
        return;
    }
}

// Records how far the package has got before a child that may restart the machine, or at a
// checkpoint. The order is what makes it hold: object data first, then the new profile, then the
// catalog entry that names it, and the old profile goes last. Returns 0 with the result set to
// failure when a step fails. The package must not be null; do_execute has tested that.
int cm_composite_command::save_progress(int bootable, int checkpoint, int &armed) {
    TRACED("cm_composite_command::save_progress", own_level);
    cm_package *pkg = package;
    const command_hooks &h = get_command_hooks();
    pkg->set_execute_action(pkg->get_temp_action());
    cm_catalog_entry *entry = pkg->get_catalog_entry();
    zq_pathname old_profile;
    // Kept now, because the entry is given the new profile's name further down and the old file
    // has to be found for removal.
    if (entry != nullptr) old_profile = entry->get_profile_name();
    unzipping_channel *ic = pkg->get_input_channel();
    if (ic != nullptr && ic->get_bytes_read() != 0) pkg->set_offset(ic->get_bytes_read());
    // The profile marks what is done: what the objects wrote must be durable
    // before it says so.
    if (!sync_object_data()) {
        TLOG(1, "Error making the objects' data durable");
        set_result(failure);
        return 0;
    }
    // The name appears with the whole profile: a kill leaves no empty one.
    zq_pathname new_profile;
    if (h.write_new_profile == nullptr || !h.write_new_profile(pkg, new_profile)) {
        TLOG(1, "Error downloading the list");
        set_result(failure);
        return 0;
    }
    Persistent_Hashtable *catalog = pkg->get_cm_catalog();
    int updated = 0;
    if (entry != nullptr && catalog != nullptr) {
        entry->set_profile_name(new_profile);
        codable *copy = entry->clone();
        // The stored record is a clone marked success_reboot_now, so the entry held by the package
        // does not take on a result that describes an interruption.
        cm_catalog_entry *saved = dynamic_cast<cm_catalog_entry *>(copy);
        if (saved != nullptr) {
            saved->set_current_result(success_reboot_now);
            updated = catalog->update(pkg->get_catalog_key(), saved);
        } else {
            delete copy;
        }
    }
    // Also reached when the package has no catalog entry or no catalog: progress that cannot be
    // recorded counts as a failure, and the child is not run.
    if (!updated) {
        TLOG(1, "Error updating the catalog entry for the package");
        set_result(failure);
        return 0;
    }
    // Removed after the catalog has been updated. Earlier, an interruption could leave the catalog
    // naming a profile that no longer exists.
    if (!old_profile.to_string().empty()) file(old_profile).remove(0);
    if (bootable) {
        if (h.prepare_restart_condition == nullptr || !h.prepare_restart_condition(pkg)) {
            TLOG(1, "Error preparing the restart condition");
            set_result(failure);
            return 0;
        }
        // Tells do_execute that the condition must be removed again if the child returns without a
        // restart.
        armed = 1;
    }
    if (checkpoint) {
        TLOG(1, "resetting checkpoint offset ");
        if (ic != nullptr) pkg->set_check_point_offset(ic->get_bytes_read());
    }
    return 1;
}

// Runs the children in order or in reverse, depending on the action. A result that ends the walk
// returns at once with the package's bits saved; the others are collected as bits in the package
// and turned into one result after the loop. On an early return the children not reached keep
// their executed flag, so a later call can pick them up.
void cm_composite_command::do_execute(int action, int phase) {
    TRACED("cm_composite_command::do_execute", own_level);
    set_result(success);
    cm_package *pkg = package;
    if (pkg == nullptr) {
        TLOG(2, "the composite belongs to no package");
        set_result(fatal_failure);
        return;
    }
    log_object_list *log = pkg->get_log_object_list();
    int logging = log != nullptr && is_logged_phase(phase);
    if (static_cast<cm_command *>(pkg) == this) {
        // The bits saved by an interrupted walk become the current ones, so a walk that resumes
        // after a restart still knows of earlier warnings and pending reboots. Nested composites
        // skip this and share the bits.
        pkg->set_curr_result(pkg->get_last_result());
        pkg->set_last_result(success);
        // The operation log is a record, not a step: a log that cannot be
        // opened or written (log_package adds its message) does not stop
        // the walk, nor does a failed line of log_command below.
        if (logging) log->log_package(pkg);
    }

    // Of the four directions, a_reverse alone walks backward, and then only while reverse_walk is
    // set: children A, B, C are taken back as C, B, A.
    int forward = action == a_execute || action == a_verify_execute ||
                  action == a_verify_reverse || reverse_walk == 0;
    if (!forward) TLOG(4, "do_execute applies on a_reverse");
    int package_stops = pkg->get_stop_on_failure();
    // Only these phases of an install read the package's data in sequence, so only there must the
    // data of a child that does not run be passed over.
    int skipping_data = (phase == p_do || phase == p_prepare) && action == a_execute;

    // The host follows the package's own list through the phases that
    // change the disk.
    const int reporting = static_cast<cm_command *>(pkg) == this &&
                          (phase == p_do || phase == p_prepare || phase == p_commit || phase == p_commit_after_reboot);
    const long total = children.size();
    long done = 0;
    list_iterator it(&children, forward ? 0 : 1);
    while (it) {
        // Reported before the next child starts. With three children the loop reports 1 and 2 of
        // 3, and the call after the loop reports 3 of 3; a walk that returns early does not reach
        // that last call.
        if (reporting && done > 0) pkg->report_walk_progress(done, total);
        ++done;
        cm_command *child = node_command(*it);
        if (!check_condition(child, skipping_data)) {
            int r = (int)get_result();
            if (r == fatal_failure || r == success_retry) {
                // With the skipping flag set, the child counts as done although its data was not
                // fully passed, so the next attempt does not take it up again.
                if (r == success_retry && pkg->get_skipping_flag()) child->set_executed(1);
                return;
            }
            // Counts as done: while the package's flag is 0 it is not selected, and a resumed
            // download does not try to skip its data a second time.
            child->set_executed(1);
        } else if (child->is_to_be_executed()) {
            int bootable = child->is_bootable(action, phase);
            int checkpoint = pkg->is_checkpoint_to_be_executed();
            int armed = 0;
            // Must come before the child runs, as a bootable child may never return here.
            if ((bootable || checkpoint) && !save_progress(bootable, checkpoint, armed)) return;
            // The position before the child reads anything, so that an interrupted child can be
            // resumed from the start of its data.
            if (action == a_execute) note_offset(pkg);
            child->do_execute(action, phase);
            // The child came back, so no restart happened, and the condition prepared for one must
            // not stay behind.
            if (armed && !get_command_hooks().remove_restart_condition(pkg)) {
                TLOG(1, "Error removing the restart condition");
                set_result(failure);
                return;
            }
            if (logging) log->log_command(child, action);
            pkg->set_operation_result(child->map_result());

            int r = (int)child->get_result();
            // Read after the child has run, because a nested composite changes the same bits. The
            // values are 1 for a warning or a tolerated failure, 2 for a reboot afterwards, 4 for
            // a reboot with a second run, and 8 for work completed in a reboot.
            zlong bits = pkg->get_curr_result();
            switch (r) {
            case success:
                child->set_executed(1);
                break;
            // The child itself is done, and the walk ends so that the restart can take place.
            // Saving the bits as the last result lets the package's next walk start from them.
            case success_reboot_now:
                child->set_executed(1);
                set_result(success_reboot_now);
                pkg->set_last_result((result)bits);
                return;
            case success_reboot_now_reexecute:
            case success_retry:
                // Left as not done, so the next walk runs this same child again; a retry under the
                // skipping flag is the exception and is marked as done.
                child->set_executed(0);
                set_result((result)r);
                if (r == success_retry && pkg->get_skipping_flag()) child->set_executed(1);
                pkg->set_last_result((result)bits);
                return;
            case success_reboot_after:
                child->set_executed(1);
                // Bits add up over the children: a warning and then this result give 1 | 2 = 3,
                // and both survive until the end of the walk.
                pkg->set_curr_result(bits | 2);
                break;
            case success_reboot_after_reexecute:
                child->set_executed(0);
                pkg->set_curr_result(bits | 4);
                break;
            case success_in_a_reboot:
                child->set_executed(1);
                pkg->set_curr_result(bits | 8);
                break;
            case warning:
                child->set_executed(1);
                pkg->set_curr_result(bits | 1);
                break;
            case temporary_failure:
            case failure:
                // A failed child counts as executed too, so a repeated walk goes on with the
                // children after it.
                child->set_executed(1);
                if (package_stops || stop_on_failure) {
                    TLOG(4, "we stop on failure");
                    // The composite stops but the package goes on, so the data of the remaining
                    // children must be read past; otherwise the next command after this composite
                    // would start in the middle of it.
                    if (!package_stops && skipping_data) {
                        // A second iterator is used because skip_data moves the one it is given.
                        // It stops at the failed child and then steps over it.
                        list_iterator rest(&children, 0);
                        // From the child after this one, in list order.
                        while (rest && *rest != child) rest++;
                        if (rest) rest++;
                        skip_data(rest);
                    }
                    // Set after the skipping, since skip_data writes its own outcome into the same
                    // result.
                    set_result(failure);
                    return;
                }
                // A failure that does not stop the walk is carried on as the warning bit, so a
                // composite that ends normally with no reboot pending reports a warning.
                pkg->set_curr_result(bits | 1);
                pkg->set_operation_result(
                    ustring(r == failure ? "permanent_failure" : "temporary_failure"));
                break;
            default:  // fatal, or a value the walk does not know
                child->set_executed(0);
                set_result(fatal_failure);
                pkg->set_operation_result(ustring("fatal_failure"));
                return;
            }
            // In this phase the flag is cleared after each child that lets the walk go on, so the
            // children are not left marked as done.
            if (phase == p_undo_package_save) child->set_executed(0);
        }
        if (forward)
            it++;
        else
            it--;
    }
    if (reporting) pkg->report_walk_progress(done, total);

    // One result is taken from the bits, in the order 4, 2, 1, 8, and its bit is cleared while the
    // rest stays. Bits 7 give success_reboot_after_reexecute and leave 1 (4 covers 2); bits 3 give
    // success_reboot_after and also leave 1. A composite above sets the bit again from this
    // result, so nothing is lost on the way up. With none of the four set, the result stays
    // success.
    zlong bits = pkg->get_curr_result();
    if (bits & 4) {
        bits &= ~(zlong)6;
        set_result(success_reboot_after_reexecute);
    } else if (bits & 2) {
        bits &= ~(zlong)2;
        set_result(success_reboot_after);
    } else if (bits & 1) {
        bits &= ~(zlong)1;
        set_result(warning);
    } else if (bits & 8) {
        bits &= ~(zlong)8;
        set_result(success_in_a_reboot);
    } else {
        return;
    }
    pkg->set_curr_result(bits);
    pkg->set_last_result((result)bits);
}

// Reads past the data of the children from the iterator's position to the end, marking each as
// executed. Stops at the first that does not succeed: a retry is passed on, anything else becomes
// fatal.
void cm_composite_command::skip_data(list_iterator &it) {
    TRACED("cm_composite_command::skip_data", own_level);
    cm_package *pkg = package;
    unzipping_channel *ic = pkg != nullptr ? pkg->get_input_channel() : nullptr;
    set_result(success);
    for (; it; it++) {
        cm_command *child = node_command(*it);
        // With an input channel, an executed child has already used its data, and skipping it
        // again would eat into the data of the next one.
        if (ic != nullptr && child->get_executed()) {
            TLOG(4, "already skipped");
            continue;
        }
        if (ic != nullptr) pkg->set_offset(ic->get_bytes_read());
        child->skip_data();
        int r = (int)child->get_result();
        if (r != success) {
            if (r == success_retry) {
                TLOG(1, "force network error result!!");
                set_result(success_retry);
                if (pkg != nullptr && pkg->get_skipping_flag()) child->set_executed(1);
            } else {
                TLOG(1, "failed in skipping data");
                set_result(fatal_failure);
            }
            return;
        }
        child->set_executed(1);
    }
}

void cm_composite_command::skip_data() {
    list_iterator it(&children, 0);
    skip_data(it);
}

int cm_composite_command::get_timeout(int *value, int a, int b, int c) {
    int sum = 0;
    for (list_iterator it(&children, 0); it; it++) {
        int t = node_command(*it)->get_timeout(value, a, b, c);
        // One child answering -1 makes the whole answer -1: 30 and 20 give 50, but 30 and -1 give
        // -1. An empty composite gives 0.
        if (t == -1) return -1;
        sum += t;
    }
    return sum;
}

void cm_composite_command::set_data_source(const ustring &source, int flag) {
    for (list_iterator it(&children, 0); it; it++) node_command(*it)->set_data_source(source, flag);
}

void cm_composite_command::set_package(cm_package *p) {
    package = p;
    for (list_iterator it(&children, 0); it; it++) node_command(*it)->set_package(p);
}

// Sets the composite's own flag and no child's, so the walk can mark a nested composite as done
// without disturbing the flags below it; set_executed_all is the one that goes down.
void cm_composite_command::set_executed(int e) { executed = e; }

void cm_composite_command::set_executed_all(int e) {
    executed = e;
    for (list_iterator it(&children, 0); it; it++) node_command(*it)->set_executed_all(e);
}

// A composite is always entered, whatever its scope or executed flag: the choice is made child by
// child, and some children may still be due when others are done.
int cm_composite_command::is_to_be_executed() { return 1; }

// Goes down to the leaves; the composite's own flag and result are left as they are.
void cm_composite_command::reset_command_status() {
    for (list_iterator it(&children, 0); it; it++) node_command(*it)->reset_command_status();
}

int cm_composite_command::get_stop_on_failure() { return stop_on_failure; }

void cm_composite_command::set_stop_on_failure(int s) { stop_on_failure = s; }

void cm_composite_command::load_all_commands() {
    TRACED("cm_composite_command::load_all_commands", own_level);
    for (list_iterator it(&children, 0); it; it++) {
        cm_command *child = node_command(*it);
        child->load_command();
        // Ends at the first child that does not load and takes over its result; the children after
        // it are not loaded.
        if (child->get_result() != success) {
            set_result(child->get_result());
            return;
        }
    }
}

// ---- backup, undo, data and selection ---------------------------------------

int cm_composite_command::target = 0;

// Adds the kind of cmd to the caller's bits and answers 1 once both 2 and 4 are present. Starting
// from 1, an ordinary command gives 3 and a name containing "Device" then gives 7, and 7 & 6 is 6,
// so it is mixed. Bit 1, for generic containers, never counts. A null command adds nothing and
// just asks about the bits so far.
int mixed_package(cm_command *cmd, int &kinds) {
    if (cmd != nullptr) {
        const char *name = cmd->codable_name();
        if (name != nullptr && std::strstr(name, "CmGenericContainer") != nullptr)
            kinds |= 1;
        else if (name != nullptr && std::strstr(name, "Device") != nullptr)
            kinds |= 4;
        else
            kinds |= 2;
    }
    return (kinds & 6) == 6 ? 1 : 0;
}

namespace {

// A child's answer that no list holds: nobody else will free it.
void free_orphan(cm_command *got, cm_command *child) {
    // The child itself is excluded, and so is a command with a link, which some list already owns.
    if (got != nullptr && got != child && got->next == nullptr && got->prev == nullptr) delete got;
}

}  // namespace

void cm_composite_command::import(importer &imp) {
    TRACED("cm_composite_command::import", own_level);
    // The kinds are shared by all composites, so a mix spread over nested ones is noticed as well.
    // The package at the root starts them afresh for each import.
    if (package != nullptr && static_cast<cm_command *>(package) == this) target = 1;
    cm_command *outer = imp.get_current_container();
    // Commands read from here on see this composite as their container. The outer one is put back
    // at the end, which lets nested composites import in turn.
    imp.set_current_container(this);
    imp.get_boolean(ustring("stop_on_failure"), stop_on_failure);
    cm_command::import(imp);
    while (cm_command *c = imp.next_command()) {
        add(c, nullptr);
        if (mixed_package(c, target)) {
            spmessage *m = imp.get_message_handle();
            if (m != nullptr) m->add(558, (const char *)nullptr);
            // The import goes on after a mix so that the remaining commands are still read; the
            // importer's result carries the error.
            imp.set_result(importer::import_mixed_package);
        }
    }
    imp.set_current_container(outer);
}

void cm_composite_command::export_(exporter &exp) {
    TRACED("cm_composite_command::export_", own_level);
    // In this stanza the children are written without the composite's own keys.
    if (!(exp.get_stanza_name() == "corequisite_files")) {
        exp.put_boolean(ustring("stop_on_failure"), stop_on_failure);
        cm_command::export_(exp);
    }
    for (list_iterator it(&children, 0); it; it++) node_command(*it)->export_(exp);
}

void cm_composite_command::can_backup(int action) {
    TRACED("cm_composite_command::can_backup", own_level);
    cm_package *pkg = package_to_check(TRACE_SITE);
    if (pkg == nullptr) return;
    int mask = pkg->get_command_mask();
    for (list_iterator it(&children, 0); it; it++) {
        cm_command *child = node_command(*it);
        // Selection for a backup goes by scope alone: executed flags are not looked at, unlike in
        // can_execute.
        if ((mask & child->get_scope()) == 0) continue;
        if (!check_condition(child, 0)) {
            if (get_result() == fatal_failure) return;
            continue;
        }
        child->can_backup(action);
        int r = (int)child->get_result();
        if (r == success) continue;
        if (r == temporary_failure) {
            // Kept as the result whatever the stop flags say, while the remaining children are
            // still asked; any other unsuccessful answer, a warning included, replaces it and ends
            // the loop.
            set_result(temporary_failure);
            pkg->set_operation_result(ustring("temporary_failure"));
            continue;
        }
        set_result((result)r);
        return;
    }
}

// Returns an empty composite with the same stop flag, scope and direction setting. do_backup fills
// it with the undo commands of the children.
cm_command *cm_composite_command::get_undo_command(int) {
    TRACED("cm_composite_command::get_undo_command", own_level);
    cm_composite_command *u = new (std::nothrow) cm_composite_command(stop_on_failure);
    if (u == nullptr) {
        TLOG(1, "failed new allocation for a composite_command object");
        set_result(fatal_failure);
        return nullptr;
    }
    u->set_scope(get_scope());
    u->reverse_walk = reverse_walk;
    return u;
}

cm_command *cm_composite_command::do_backup(cm_command *cmd, cm_command *parent, int action) {
    TRACED("cm_composite_command::do_backup", own_level);
    set_result(success);
    cm_package *pkg = package;
    if (pkg == nullptr) {
        TLOG(2, "the composite belongs to no package");
        set_result(fatal_failure);
        return nullptr;
    }
    // A null command stands for this composite. In either case the children come from this
    // composite's list; cmd supplies the undo composite that collects them and the first result.
    if (cmd == nullptr) cmd = this;
    cm_command *u = cmd->get_undo_command(action);
    if (cmd->get_result() != success) {
        set_result(cmd->get_result());
        // Made although the command reports no success, and linked nowhere, so it is freed here.
        free_orphan(u, nullptr);
        return nullptr;
    }
    // A kind without an undo composite has nothing to hold its children's.
    if (u == nullptr) return nullptr;
    if (parent != nullptr) {
        TLOG(4, "add the command to the parent");
        // Linked before it is filled, so that it already has its package when the children's undo
        // commands are added. From here on the parent owns it, even if a child fails later.
        parent->add(u, nullptr);
    }
    // An install is undone from its end, so children A, B, C give an undo list of C, B, A. With
    // reverse_walk at 0, or for another action, the list keeps the original order.
    int backward = action == a_execute && reverse_walk;
    if (backward) TLOG(4, "do_backup applies on a_execute");
    int mask = pkg->get_command_mask();
    list_iterator it(&children, backward ? 1 : 0);
    for (; it; backward ? it-- : it++) {
        cm_command *child = node_command(*it);
        if ((mask & child->get_scope()) == 0) continue;
        if (!check_condition(child, 0)) {
            if (get_result() == fatal_failure) {
                // Held by the parent when there is one; else nobody would free it.
                free_orphan(u, nullptr);
                return nullptr;
            }
            continue;
        }
        // A leaf's undo command that was not added (the leaf failed) is
        // handed back to nobody: freed here.
        free_orphan(child->do_backup(child, u, action), child);
        if (child->get_result() != success) {
            set_result(child->get_result());
            free_orphan(u, nullptr);
            return nullptr;
        }
    }
    return u;
}

// Like both save_command methods, works through the children in list order on the same channels
// and stops at the first that fails, because what follows in the stream would no longer match its
// command.
void cm_composite_command::delta_save_command(zq_pathname *base, unzipping_channel *in,
                                              zipping_channel *out) {
    TRACED("cm_composite_command::delta_save_command", own_level);
    for (list_iterator it(&children, 0); it; it++) {
        cm_command *child = node_command(*it);
        child->delta_save_command(base, in, out);
        if (child->get_result() != success) {
            set_result(child->get_result());
            return;
        }
    }
}

void cm_composite_command::save_command(unzipping_channel *in, zipping_channel *out) {
    TRACED("cm_composite_command::save_command", own_level);
    for (list_iterator it(&children, 0); it; it++) {
        cm_command *child = node_command(*it);
        child->save_command(in, out);
        if (child->get_result() != success) {
            set_result(child->get_result());
            return;
        }
    }
}

void cm_composite_command::save_command(zipping_channel *out) {
    TRACED("cm_composite_command::save_command", own_level);
    for (list_iterator it(&children, 0); it; it++) {
        cm_command *child = node_command(*it);
        child->save_command(out);
        if (child->get_result() != success) {
            set_result(child->get_result());
            return;
        }
    }
}

void cm_composite_command::load_command() {
    TRACED("cm_composite_command::load_command", own_level);
    load_all_commands();
    // Runs after a failed load as well, since load_all_commands reports through the result and not
    // by returning a value.
    children.update_size();
}

// Searches depth first and returns the first match in list order. The composite's own name is not
// compared, so it cannot be the answer itself.
cm_command *cm_composite_command::find(const ustring &name, int exact) {
    TRACED("cm_composite_command::find", own_level);
    for (list_iterator it(&children, 0); it; it++) {
        cm_command *found = node_command(*it)->find(name, exact);
        if (found != nullptr) return found;
    }
    return nullptr;
}

int cm_composite_command::preview(preview_operation &op) {
    TRACED("cm_composite_command::preview", own_level);
    // The children come before the composite, and their answers are dropped: the returned value is
    // the operation's answer for the composite alone.
    for (list_iterator it(&children, 0); it; it++) node_command(*it)->preview(op);
    return op(*this);
}

int cm_composite_command::not_verify(filter_command_algorithm &f) {
    TRACED("cm_composite_command::not_verify", own_level);
    set_result(success);
    int failed = 0;
    if (is_to_be_executed()) {
        for (list_iterator it(&children, 0); it; it++)
            if (node_command(*it)->not_verify(f)) failed = 1;
    }
    if (failed) set_result(failure);
    TRETURN(failed);
}

// Prunes the tree to what the filter accepts, deleting the rest for good. Returns 0 when no child
// is left, which makes the composite above delete this one too, so emptied branches disappear from
// the bottom up.
int cm_composite_command::select_commands(filter_command_algorithm &f, int check) {
    TRACED("cm_composite_command::select_commands", own_level);
    int keep = 1;
    if (check) {
        // Evaluated once, as in the walk; a condition that cannot be
        // evaluated does not hold.
        const ustring &text = get_condition();
        if (!text.empty()) {
            const command_hooks &h = get_command_hooks();
            ustring error;
            // The error text is not looked at: a condition that fails to evaluate, or has no
            // evaluator, drops all children just as a false one does.
            keep = h.evaluate_condition != nullptr ? h.evaluate_condition(text, error) : 0;
        }
    }
    list_iterator it(&children, 0);
    while (it) {
        cm_command *child = node_command(*it);
        if (!keep || child->select_commands(f, check) == 0) {
            // Taken out of the list before it is deleted, so that neither the list nor the
            // iterator is left on freed memory; the step below then moves to the next child.
            it.remove();
            delete child;
        }
        it++;
    }
    TRETURN(children.empty() ? 0 : 1);
}

// Merges the children one by one and not the composite itself, so nested composites are flattened
// into direct children of the package or replace actions of the same name.
void cm_composite_command::add_to_package(cm_package *pkg) {
    TRACED("cm_composite_command::add_to_package", own_level);
    // A merge finds the first action of the name in the package, which for
    // this very tree is at or before the current child, never after it.
    for (list_iterator it(&children, 0); it; it++) node_command(*it)->add_to_package(pkg);
}
