// The inter-process lock: an exclusive record lock on an empty lock file
// named after the lock (eight digits of its name's hash and ".sem"), waited
// for by polling after pauses of a few milliseconds at most (the time-out
// stays in seconds). Two objects exclude each other whether they live in one
// process or in two.
#ifndef ULVEX_FS_SEMAPHORE_H
#define ULVEX_FS_SEMAPHORE_H

#include "fs/file.h"
#include "fs/zq_pathname.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class ULVEX_EXPORT semaphore {
public:
    // Lock file in `directory`, the caller's working directory (handed in:
    // fs/ reads no configuration).
    semaphore(const ustring &name, int flag, const zq_pathname &directory);
    // Lock file beside `path`; the name is the path text lower-cased.
    semaphore(const zq_pathname &path, int flag);
    ~semaphore();

    // 0 locked (also when already held), 1 time-out, 2 error. -1 waits an
    // hour; the seconds count down before each try, so 0 never locks.
    int wait2(zlong timeout);
    int trylock();
    // 1 released or nothing held, 0 when the release failed.
    int signal();
    // 1 when the lock is held (by anyone, this object included) or the lock
    // file cannot be opened, else 0.
    int _IsLocked();

private:
    // An object owns its descriptor and with it the lock: no copies.
    semaphore(const semaphore &) = delete;
    semaphore &operator=(const semaphore &) = delete;

    ustring name;
    file lock_file;
    int descriptor;
    [[maybe_unused]] int flag;  // kept for the callers; never consulted
};

// The eight-digit stem of a lock name: its hash modulo 100000000.
ustring get_unique_file(ustring &name);
void SemSleep(zlong seconds);
// One attempt to take the lock: 0 or an errno value.
int Lock(file &lock_file, int &descriptor);
// Removes the lock file and closes the descriptor: 0 or an errno value.
int UnLock(file &lock_file, int &descriptor);
// 1 when the lock is held or the lock file cannot be opened, else 0.
int IsLocked(file &lock_file);

#endif
