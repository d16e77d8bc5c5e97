// The endpoint state the host keeps through the library: the catalogue
// (an on-disk hash table of catalogue entries) and the status queue.
#ifndef ULVEX_HOST_STATE_H
#define ULVEX_HOST_STATE_H

#include <memory>
#include <string>
#include <vector>

class Persistent_Hashtable;

// The working directory of the configuration, with a final '/'.
std::string working_directory();

// One catalogue line: name, version and the five-letter db status.
struct catalog_line {
    std::string name;
    std::string version;
    std::string status;
    std::string message;
    // The files the record names (empty when none) and its states.
    std::string profile;
    std::string undo_package;
    long settled_state = 0;
    long current_state = 0;
    int last_action = 0;
    int in_progress = 0;
    int mode = 0;
};

// The entries of the catalogue file, sorted by name and version; an absent
// file in an existing directory is an empty catalogue (and is not created).
// Opening a table may finish a compaction that a crash cut short, so the
// file is read under its lock (tried for wait_seconds). False with reason
// set when the file or its directory cannot be read, another process holds
// the lock, or the file cannot be loaded.
bool list_catalog(const std::string &path, int wait_seconds, std::vector<catalog_line> &lines, std::string &reason);

// Opens the catalogue for changes under its inter-process lock. The lock
// is tried first for at most wait_seconds, so that a catalogue held by
// another process is a prompt refusal instead of the table's hour-long
// wait. Null with reason set (locked set when the lock was the cause).
std::unique_ptr<Persistent_Hashtable> open_catalog(const std::string &path, int wait_seconds, bool &locked,
                                                   std::string &reason);

// Queues a report of one operation's outcome as a status message (reserved,
// then committed). False with reason set when no message could be queued.
// An empty dist_id becomes "local.<seconds>.<process id>".
bool queue_report(const std::string &dist_id, const std::string &operation, const std::string &name, const std::string &version,
                  long state, const std::string &message, std::string &reason);

struct delivery_counts {
    long loaded = 0;
    long finished = 0;   // every channel delivered: the message file is gone
    long pending = 0;    // written back with the channels still to deliver
    long failed = 0;     // could not be written back or removed
};

// Loads the queued messages (holding the queue's lock), runs their
// policies with the host's protocol factory, whose file protocol appends to
// log_path, and writes each back or disposes of it.
bool deliver_queue(const std::string &log_path, delivery_counts &counts, std::string &reason);

#endif
