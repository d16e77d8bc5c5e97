// The status queue on disk: one encoded object per message file, each with a
// marker file (its name and ".bak") that says the message is not committed.
// A reservation makes both files empty; a commit writes the object and
// removes the marker; a load decodes every queued object, repairing what an
// interrupted commit or processing run left, and keeps a copy of each loaded
// file in its marker until the message is committed, rolled back or removed.
//
// Every file is replaced by a temporary file beside it and a rename, so a
// message file or a marker is always either whole or absent. Files are opened
// without following links. The queue directory must belong to this user and
// be writable by nobody else. A loader holds the queue's lock file from its
// load until it is destroyed or unlocks, so two processes never process the
// same messages at once.
#ifndef ULVEX_MESSAGE_STATUSHANDLER_H
#define ULVEX_MESSAGE_STATUSHANDLER_H

#include <memory>

#include "fs/zq_pathname.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class codable;
class semaphore;
class vector;

// What the layer that queues objects tells the store. Plain data: the layer
// keeps one static instance and hands it over with set_hooks.
struct status_queue_hooks {
    // Non-zero when an object record of this server class name may be decoded
    // from a message file (nested records included); null takes the default,
    // the queueable classes.
    int (*accepts_class)(const char *class_name);
    // Told, for each object that a load decoded, the file it was loaded from:
    // that file, never a path inside the content, is the one to commit,
    // roll back or remove. May be null.
    void (*loaded_from)(codable *obj, const zq_pathname &path);
};

class ULVEX_EXPORT StatusHandler {
public:
    // Seconds a load waits for another loader of the same queue.
    static const zlong lock_wait_seconds = 60;

    explicit StatusHandler(int no_backup);
    // Releases the queue lock if this handler holds it; `data` is borrowed.
    // Not virtual: reset is the class's one virtual operation.
    ~StatusHandler();

    void set_data(codable *obj) { data = obj; }
    // Deletes `data`; always 1.
    virtual int reset();

    // Reserves a message file and its marker, both empty, in dir (made 0700
    // when missing): 1 and `path` and `time` set, or 0.
    static int make_msg_file(zlong &time, char priority, zq_pathname &path, zq_pathname &dir,
                             ustring &prefix);

    int commit(zq_pathname &path, codable *obj);
    // Writes `data` into the message file, synced, then removes the marker:
    // 1 when all of it succeeded; 0 keeps the marker.
    int commit(zq_pathname &path);
    // Removes the marker only: 1 when it is gone.
    int rollback(zq_pathname &path);
    // Removes the marker, then the message file: 1 when both are gone.
    int remove(zq_pathname &path);

    // Every queued object of dir whose file name begins with prefix, in
    // listing order; a new vector that owns nothing (the caller deletes it
    // and the objects). Takes the queue lock and keeps it (see unlock).
    vector *load(const zq_pathname &dir, const ustring &prefix);
    // Appends the path of every queued message file; the total of their sizes.
    int load_dir(const zq_pathname &dir, const ustring &prefix, vector &paths);
    // The number of directory entries whose names begin with prefix.
    int load_dir_test(const zq_pathname &dir, const ustring &prefix);
    // One message file with its marker repaired and its backup made.
    codable *_load_obj(const zq_pathname &path);
    // Decodes one file; a file that does not decode is removed.
    codable *_load(const zq_pathname &path);

    // Gives the queue lock of a load back (also done by the destructor).
    void unlock();

    // The hooks of the queueing layer; null restores the defaults,
    // ZRPMessage::queue_hooks. A hook left null in the struct: the default
    // classes are accepted, nobody is told.
    static void set_hooks(const status_queue_hooks *hooks);
    // The clock of message names; null restores time().
    static void set_clock(zlong (*clock)());

private:
    StatusHandler(const StatusHandler &) = delete;
    StatusHandler &operator=(const StatusHandler &) = delete;

    // What became of one message file in a load.
    enum outcome { loaded, kept, dropped };
    codable *load_one(const zq_pathname &path, outcome &what);
    int lock_queue(const zq_pathname &dir, const ustring &prefix);

    codable *data;  // borrowed; only reset deletes it
    int no_backup;
    std::unique_ptr<semaphore> queue_lock;
};

#endif
