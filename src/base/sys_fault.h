// Test-only control of the system-call table: counts the calls the library
// makes and fails the Nth one of a kind, so that tests reach the failure
// paths of a full disk or a dying device without one. Not for the library's
// own use.
#ifndef ULVEX_BASE_SYS_FAULT_H
#define ULVEX_BASE_SYS_FAULT_H

namespace sys {
namespace fault {

// write_call counts pwrite too, fsync_call fdatasync, rename_call renameat
// and renameat2, open_call openat, fopen and dup, unlink_call unlinkat and
// rmdir, mkdir_call mkdirat, link_call linkat and symlinkat, readlink_call
// readlinkat, stat_call lstat, fstat, fstatat, access and statvfs,
// opendir_call fdopendir, chmod_call fchmod, chown, fchown and utime, and
// lock_call the record-lock calls.
enum call_kind {
    open_call,
    write_call,
    fsync_call,
    rename_call,
    ftruncate_call,
    unlink_call,
    mkdir_call,
    link_call,
    readlink_call,
    stat_call,
    lseek_call,
    opendir_call,
    syncfs_call,
    chmod_call,
    lock_call,
    kind_count
};

// Starts counting calls of every kind from 0, with no failure planned.
void start();
// Makes the nth call of `kind` from now (1 for the next) fail with `err`
// (ENOSPC, EIO, ...). For write_call with err 0 that write is short instead:
// it moves half its bytes (at least one).
void fail_nth(call_kind kind, int n, int err);
// Calls of `kind` since start().
int count(call_kind kind);
// 1 once the planned failure has happened.
int triggered();
// Puts the system's own functions back.
void stop();

// Counts while alive, restores the real calls when it goes.
struct scope {
    scope() { start(); }
    ~scope() { stop(); }
    scope(const scope &) = delete;
    scope &operator=(const scope &) = delete;
};

}  // namespace fault
}  // namespace sys

#endif
