// A step journal: records under a name which steps of a job are done, so
// that a job that runs again skips them, and keeps named text values for
// the job. Each journal is a persistent hash table file named after the
// journal in the "states" directory under the working directory, guarded
// by a lock of its own that excludes other journal objects of the same
// name, in this process and in others.
#ifndef ULVEX_STORE_STATES_H
#define ULVEX_STORE_STATES_H

#include "fs/zq_pathname.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class Persistent_Hashtable;
class semaphore;

class ULVEX_EXPORT states {
public:
    // The name is one path component of the states directory; any other
    // name gives a journal that refuses to open.
    states(const zq_pathname &name);
    states(const ustring &name);
    states(const char *name);
    // Closes an open journal.
    virtual ~states();

    // 1 when the journal file exists.
    int exists();
    // Waits up to timeout seconds (-1: an hour) for the lock. 0 opened; 1 no
    // journal file and create 0; 2 the lock wait timed out; 3 error (open
    // already, the lock or the file failed).
    int open(int create, int timeout);
    // As open with one poll of the lock: 2 when it is held elsewhere.
    int tryopen(int create);
    // 0 when the step is done; 1 when it is still to be done (it becomes
    // the pending step).
    int current_operation(const ustring &step);
    int current_operation(const char *step);
    // Records the pending step as done: 1, or 0 when it could not be
    // recorded (it stays pending).
    int commit();
    // Forgets the pending step.
    void rollback();
    // 1, or 0 when the lock could not be released.
    int close();
    // Closes the journal and removes its file: 1, or 0 when the removal or
    // the release of the lock failed.
    int close_and_remove();
    // 1 and value set when a value is stored under name, else 0.
    int getenv(const ustring &name, ustring &value);
    // Stores the value: 1, or 0 when it could not be stored.
    int setenv(const ustring &name, const ustring &value);
    int setenv(const ustring &name, const char *value);
    // The self-test; prints to standard output.
    void test();

    // The states directory, created when missing; computed once per process.
    static zq_pathname get_states_dir();

private:
    states(const states &) = delete;
    states &operator=(const states &) = delete;

    void set_up(const ustring &name);
    // Steps 3 and 4 of an open, with the lock held.
    int open_locked(int create);

    zq_pathname path;
    semaphore *lock;              // owned; null for a refused name
    Persistent_Hashtable *table;  // owned; null while closed
    ustring pending;
};

#endif
