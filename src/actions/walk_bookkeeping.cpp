/*
 * Stands between a walk and its package, so that the walk needs no null checks: without a package
 * the queries answer 0 or null and the recorders do nothing. The outcome bits live in the
 * package's current result: begin loads them from the last result, add_bits gathers more,
 * keep_bits saves them and finish consumes one outcome. save_progress makes the state durable in a
 * fixed order and gives up at the first step that fails.
 */
#include "actions/walk_bookkeeping.h"

#include "actions/command_hooks.h"
#include "actions/object_data_sync.h"
#include "fs/file.h"
#include "fs/zq_pathname.h"
#include "package/cm_package.h"
#include "package/log_object_list.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "text/traced.h"
#include "zip/unzipping_channel.h"

log_object_list *walk_bookkeeping::log() const {
    return package != nullptr ? package->get_log_object_list() : nullptr;
}

// The last result must be read before it is cleared, or the bits of an interrupted walk would be
// lost.
void walk_bookkeeping::begin(int logging) const {
    if (package == nullptr) return;
    package->set_curr_result(package->get_last_result());
    package->set_last_result(cm_command::success);
    log_object_list *l = package->get_log_object_list();
    if (logging && l != nullptr) l->log_package(package);
}

int walk_bookkeeping::stops_on_failure() const { return package != nullptr ? package->get_stop_on_failure() : 0; }

int walk_bookkeeping::skipping() const { return package != nullptr ? package->get_skipping_flag() : 0; }

spmessage *walk_bookkeeping::messages() const { return package != nullptr ? package->get_error_message() : nullptr; }

void walk_bookkeeping::set_outcome(const ustring &text) const {
    if (package != nullptr) package->set_operation_result(text);
}

void walk_bookkeeping::report(long done, long total) const {
    if (package != nullptr) package->report_walk_progress(done, total);
}

void walk_bookkeeping::add_bits(zlong bits) const {
    if (package != nullptr) package->set_curr_result(package->get_curr_result() | bits);
}

void walk_bookkeeping::keep_bits() const {
    // The cast stores a set of bits, not one outcome: a warning and a pending reboot are saved as
    // 1 | 2 = 3.
    if (package != nullptr) package->set_last_result((cm_command::result)package->get_curr_result());
}

// One call consumes one outcome and leaves the weaker ones for later. With bits 11 (8, 2 and 1) it
// clears 2, saves 9 and returns success_reboot_after; the next call would find 1 in the 9 and
// return warning, leaving 8.
int walk_bookkeeping::finish() const {
    if (package == nullptr) return cm_command::success;
    zlong bits = package->get_curr_result();
    int r;
    if (bits & 4) {
        // Clears 2 along with 4, since running again after a reboot covers a plain reboot: bits 7
        // leave 1.
        bits &= ~(zlong)6;
        r = cm_command::success_reboot_after_reexecute;
    } else if (bits & 2) {
        bits &= ~(zlong)2;
        r = cm_command::success_reboot_after;
    } else if (bits & 1) {
        bits &= ~(zlong)1;
        r = cm_command::warning;
    } else if (bits & 8) {
        bits &= ~(zlong)8;
        r = cm_command::success_in_a_reboot;
    } else {
        return cm_command::success;
    }
    package->set_curr_result(bits);
    package->set_last_result((cm_command::result)bits);
    return r;
}

int walk_bookkeeping::has_data() const { return package != nullptr && package->get_input_channel() != nullptr; }

void walk_bookkeeping::note_offset() const {
    unzipping_channel *ic = package != nullptr ? package->get_input_channel() : nullptr;
    if (ic != nullptr) package->set_offset(ic->get_bytes_read());
}

int walk_bookkeeping::resuming() const {
    return package != nullptr && package->get_connected() && package->get_restart_offset() != 0;
}

int walk_bookkeeping::checkpoint_due() const {
    return package != nullptr ? package->is_checkpoint_to_be_executed() : 0;
}

// The order protects a resume: data first, then the profile, then the catalogue entry that names
// it, and the restart condition last, so the machine is not set to resume from progress that was
// never recorded.
int walk_bookkeeping::save_progress(const trace_site &site, int bootable, int checkpoint, int &armed) const {
    TRACE_FOR(site);
    if (package == nullptr) return 0;
    cm_package *pkg = package;
    const command_hooks &h = get_command_hooks();
    pkg->set_execute_action(pkg->get_temp_action());
    cm_catalog_entry *entry = pkg->get_catalog_entry();
    zq_pathname old_profile;
    if (entry != nullptr) old_profile = entry->get_profile_name();
    unzipping_channel *ic = pkg->get_input_channel();
    // A count of 0 means nothing was read from this stream, and the offset already stored in the
    // package is kept.
    if (ic != nullptr && ic->get_bytes_read() != 0) pkg->set_offset(ic->get_bytes_read());
    // The profile marks what is done: what the objects wrote must be durable
    // before it says so.
    if (!sync_object_data()) {
        TLOG(1, "Error making the objects' data durable");
        return 0;
    }
    // The name appears with the whole profile: a kill leaves no empty one.
    zq_pathname new_profile;
    if (h.write_new_profile == nullptr || !h.write_new_profile(pkg, new_profile)) {
        TLOG(1, "Error downloading the list");
        return 0;
    }
    Persistent_Hashtable *catalog = pkg->get_cm_catalog();
    int updated = 0;
    if (entry != nullptr && catalog != nullptr) {
        entry->set_profile_name(new_profile);
        codable *copy = entry->clone();
        cm_catalog_entry *saved = dynamic_cast<cm_catalog_entry *>(copy);
        if (saved != nullptr) {
            // Set on the clone only: the stored entry says success_reboot_now while the entry in
            // memory keeps its result.
            saved->set_current_result(result::success_reboot_now);
            updated = catalog->update(pkg->get_catalog_key(), saved);
        } else {
            delete copy;
        }
    }
    if (!updated) {
        TLOG(1, "Error updating the catalog entry for the package");
        return 0;
    }
    // Removed only once the catalogue names the new profile. A crash before this line leaves a
    // spare file, whereas removing earlier could leave an entry naming a file that is gone.
    if (!old_profile.to_string().empty()) file(old_profile).remove(0);
    if (bootable) {
        if (h.prepare_restart_condition == nullptr || !h.prepare_restart_condition(pkg)) {
            TLOG(1, "Error preparing the restart condition");
            return 0;
        }
        // Set only after arming succeeded; otherwise the caller's value stays as it was.
        armed = 1;
    }
    if (checkpoint) {
        TLOG(1, "resetting checkpoint offset ");
        if (ic != nullptr) pkg->set_check_point_offset(ic->get_bytes_read());
    }
    return 1;
}

int walk_bookkeeping::disarm_restart() const { return get_command_hooks().remove_restart_condition(package); }
