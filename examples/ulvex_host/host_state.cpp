/*
 * Keeps two pieces of endpoint state through the library: the on-disk catalogue and the queue of
 * status messages. The catalogue is either read into sorted lines or opened for changes, in both
 * cases after its inter-process lock has been tried for a bounded time. A report is written to a
 * message file by queue_report, and a later deliver_queue loads the waiting messages, executes
 * them with a file protocol factory in place, and serializes them again. Failures come back as
 * false or null with a reason, except for messages that could not be written back, which show in
 * the counts.
 */
#include "host_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "codable/HashtableEntry.h"
#include "codable/Keyslist.h"
#include "codable/vector.h"
#include "config/base_configuration.h"
#include "fs/semaphore.h"
#include "host_protocols.h"
#include "message/StatusHandler.h"
#include "message/ZRPMessage.h"
#include "message/ZRPNotificationPolicy.h"
#include "report/proxy_standard_log_protocol.h"
#include "report/report.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "store/dbstatus.h"
#include "text/text_of.h"

std::string working_directory() {
    std::string w = text_of(base_configuration().get_work_directory().to_string());
    // Callers append a file name directly, so the '/' has to be there. An empty setting stays
    // empty, which makes such a name relative to the current directory.
    if (!w.empty() && w.back() != '/') w += '/';
    return w;
}

namespace {

// Reads the table at path without its lock (the caller holds it).
bool read_catalog(const std::string &path, std::vector<catalog_line> &lines, std::string &reason) {
    // The 0 opens the table without taking its lock, where open_catalog passes 1. The semaphore
    // held by list_catalog stands in for it.
    Persistent_Hashtable table(zq_pathname(path.c_str()), 0);
    if (table.get_error() != Persistent_Hashtable::err_none) {
        reason = "the catalogue " + path + " cannot be loaded (error " + std::to_string(table.get_error()) + ")";
        return false;
    }
    Keyslist entries(table.get_table(), table.get_length());
    while (entries.hasMoreElements()) {
        HashtableEntry *e = static_cast<HashtableEntry *>(entries.nextElement());
        if (e == nullptr) break;
        const cm_catalog_key *key = dynamic_cast<const cm_catalog_key *>(e->key);
        const cm_catalog_entry *entry = dynamic_cast<const cm_catalog_entry *>(e->value);
        // A row whose key or value has another type is passed over without an error, so the list
        // can be shorter than the table.
        if (key == nullptr || entry == nullptr) continue;
        // Room for the five status letters and the terminating null that the assignment to
        // line.status relies on.
        char letters[6];
        dbstatus_to_str(entry->get_dbstatus(), letters);
        catalog_line line;
        line.name = text_of(key->get_name());
        line.version = text_of(key->get_version());
        line.status = letters;
        line.message = text_of(entry->get_message());
        line.profile = text_of(entry->get_profile_name().to_string());
        line.undo_package = text_of(entry->get_backup_name().to_string());
        line.settled_state = (long)entry->get_cm_status();
        line.current_state = (long)entry->get_current_cm_status();
        line.last_action = entry->get_last_action();
        line.in_progress = (int)entry->get_operation_progress();
        line.mode = entry->get_mode();
        lines.push_back(line);
    }
    // Versions compare as strings, byte by byte, so "10.0" comes before "9.0" under the same name.
    std::sort(lines.begin(), lines.end(), [](const catalog_line &a, const catalog_line &b) {
        return a.name != b.name ? a.name < b.name : a.version < b.version;
    });
    return true;
}

}  // namespace

bool list_catalog(const std::string &path, int wait_seconds, std::vector<catalog_line> &lines, std::string &reason) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // Saved at once, because the second stat below may overwrite errno.
        int e = errno;
        // A file not made yet is an empty catalogue; a directory that is not
        // there is a wrong path.
        size_t slash = path.find_last_of('/');
        // "catalog.pht" gives ".", "/catalog.pht" gives "/", and "/srv/state/catalog.pht" gives
        // "/srv/state".
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        struct stat ds;
        if (e == ENOENT && ::stat(dir.c_str(), &ds) == 0 && S_ISDIR(ds.st_mode)) return true;
        if (e == ENOENT)
            reason = "the catalogue " + path + " cannot be: its directory " + dir + " is not there";
        else
            reason = "cannot read the catalogue " + path + ": " + std::strerror(e);
        return false;
    }
    // Opening a table may finish a compaction that a crash cut short: it is
    // read under its own lock (the same name and directory as the table
    // uses), and a catalogue in another process's hands is not shown half-way.
    semaphore lock(zq_pathname(path.c_str()).to_string(), 0, base_configuration().get_work_directory());
    // A wait of 0 is raised to 1 second. Of the results, 1 is reported as a lock held elsewhere, 0
    // means the lock is ours, and other values are reported as a lock failure.
    int r = lock.wait2(wait_seconds < 1 ? 1 : wait_seconds);
    if (r == 1) {
        reason = "the catalogue " + path + " is locked by another process";
        return false;
    }
    if (r != 0) {
        reason = "the lock of the catalogue " + path + " cannot be taken";
        return false;
    }
    // The result is kept rather than returned here, so that the lock is released after a failed
    // read too.
    bool ok = read_catalog(path, lines, reason);
    lock.signal();
    return ok;
}

std::unique_ptr<Persistent_Hashtable> open_catalog(const std::string &path, int wait_seconds, bool &locked,
                                                   std::string &reason) {
    locked = false;
    {
        // The table's own lock: the same name and directory as the table uses.
        semaphore probe(zq_pathname(path.c_str()).to_string(), 0, base_configuration().get_work_directory());
        int r = probe.wait2(wait_seconds < 1 ? 1 : wait_seconds);
        if (r == 1) {
            locked = true;
            reason = "the catalogue " + path + " is locked by another process";
            return nullptr;
        }
        if (r != 0) {
            reason = "the lock of the catalogue " + path + " cannot be taken";
            return nullptr;
        }
        // Released before the table is constructed, because the table takes this same lock itself
        // and would otherwise wait for its own process. Another process may get in between, so the
        // table's lock error is still checked below.
        probe.signal();
    }
    std::unique_ptr<Persistent_Hashtable> table(new Persistent_Hashtable(zq_pathname(path.c_str()), 1));
    if (table->get_error() == Persistent_Hashtable::err_not_locked) {
        locked = true;
        reason = "the catalogue " + path + " is locked by another process";
        return nullptr;
    }
    if (table->get_error() != Persistent_Hashtable::err_none) {
        reason = "the catalogue " + path + " cannot be opened (error " + std::to_string(table->get_error()) + ")";
        return nullptr;
    }
    return table;
}

bool queue_report(const std::string &given_id, const std::string &operation, const std::string &name,
                  const std::string &version, long state, const std::string &message, std::string &reason) {
    std::string dist_id = given_id;
    // Process 4242 at second 1700000000 gets "local.1700000000.4242".
    if (dist_id.empty()) dist_id = "local." + std::to_string((long)std::time(nullptr)) + "." + std::to_string((long)::getpid());
    report *r = new report(new proxy_standard_log_protocol());
    r->set_distribution_id(ustring(dist_id.c_str()));
    r->set_name(ustring(name.c_str()));
    r->set_version(ustring(version.c_str()));
    r->set_spname(ustring(operation.c_str()));
    r->set_state((zlong)state);
    r->set_message(ustring(message.c_str()));
    // The message takes the report over, through its policy.
    ZRPMessage m(r, ZRPMessage::priority_a);
    // Status 0 means that the constructor could not reserve a message file, so there is nothing
    // for serialize to commit.
    if (m.get_status() == 0) {
        reason = "no message file could be reserved in " + std::string(text_of(ZRPMessage::get_work_dir().to_string()));
        return false;
    }
    if (m.serialize(0) != 1) {
        reason = "the message could not be written";
        return false;
    }
    return true;
}

bool deliver_queue(const std::string &log_path, delivery_counts &counts, std::string &reason) {
    host_protocol_factory factory(log_path);
    // The policies reach this stack object through a static setting, so both ways out of the
    // function have to reset it to null before the factory goes away.
    ZRPNotificationPolicy::set_factory(&factory);

    // The handler keeps the queue's lock until every loaded message is
    // written back or disposed of.
    StatusHandler handler(0);
    vector *loaded = handler.load(ZRPMessage::get_work_dir(), ZRPMessage::get_msg_prefix());
    if (loaded == nullptr) {
        reason = "the queue cannot be loaded";
        ZRPNotificationPolicy::set_factory(nullptr);
        return false;
    }
    for (int i = 0; i < loaded->size(); ++i) {
        // Each loop turn owns its element, so the continue below frees it as well.
        std::unique_ptr<codable> owned((*loaded)[i]);
        ZRPMessage *m = dynamic_cast<ZRPMessage *>(owned.get());
        if (m == nullptr) continue;
        ++counts.loaded;
        m->execute();
        // Asked after execute, which does the delivering, and before serialize(1) acts on the
        // outcome. The answer then tells whether a successful serialize means finished or pending.
        int disposable = m->is_disposable();
        if (m->serialize(1) != 1) {
            ++counts.failed;
        } else if (disposable) {
            ++counts.finished;
        } else {
            ++counts.pending;
        }
    }
    delete loaded;
    handler.unlock();
    ZRPNotificationPolicy::set_factory(nullptr);
    // Pending messages do not make this false. When a write-back failed, reason stays empty and
    // the caller has to supply its own words.
    return counts.failed == 0;
}
