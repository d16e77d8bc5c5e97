/*
 * Puts counting wrappers into the shared table `calls`; a wrapper adds one to the counter of its
 * kind, then either passes the call to real_calls or reports the planned failure. strikes()
 * decides which, from a single plan that fail_nth() sets and that fires at most once. start() has
 * to come first, because it zeroes the counters and drops any plan; stop() puts real_calls back
 * but leaves the counters and the triggered flag readable. The wrappers go to real_calls and not
 * to the table they displaced, so another layer that should see the same calls has to be started
 * after this one.
 */
#include "base/sys_fault.h"

#include <cerrno>

#include "base/sys_calls.h"

namespace sys {
namespace fault {

namespace {

// Indexed by call_kind; kind_count only gives the size. Nothing but start() sets these back to 0.
int counts[kind_count];
call_kind planned_kind;
// A value of the kind's counter since start(), not a distance from now; fail_nth() converts.
int planned_at;  // 0: nothing planned
int planned_error;
// Outlives stop(), so a test can still ask once the table is restored.
int has_triggered;

// 1 when this call of `kind` is the planned failure; errno is then set.
int strikes(call_kind kind) {
    // Struck calls are counted too, and before the test: a planned_at of 5 strikes the call that
    // takes the counter from 4 to 5. Later calls are past 5, so the plan fires once without being
    // cleared.
    int n = ++counts[kind];
    if (planned_at == 0 || kind != planned_kind || n != planned_at) return 0;
    has_triggered = 1;
    errno = planned_error;
    return 1;
}

int counted_open(const char *path, int flags, mode_t mode) {
    if (strikes(open_call)) return -1;
    return real_calls.open(path, flags, mode);
}
int counted_openat(int dfd, const char *name, int flags, mode_t mode) {
    if (strikes(open_call)) return -1;
    return real_calls.openat(dfd, name, flags, mode);
}
ssize_t counted_write(int fd, const void *buf, size_t n) {
    if (strikes(write_call)) {
        // With error 0 the real write still runs on half the bytes, so the returned count matches
        // what reached the file: 10 becomes 5, while 1 stays 1 because half of it would be 0.
        if (planned_error != 0) return -1;
        return real_calls.write(fd, buf, n > 1 ? n / 2 : n);
    }
    return real_calls.write(fd, buf, n);
}
ssize_t counted_pwrite(int fd, const void *buf, size_t n, off_t at) {
    // Shares its counter with counted_write, so a plan for the second write_call strikes a pwrite
    // that follows one write. The shortened write keeps `at`: the first half lands where it would
    // have anyway.
    if (strikes(write_call)) {
        if (planned_error != 0) return -1;
        return real_calls.pwrite(fd, buf, n > 1 ? n / 2 : n, at);
    }
    return real_calls.pwrite(fd, buf, n, at);
}
int counted_fsync(int fd) {
    if (strikes(fsync_call)) return -1;
    return real_calls.fsync(fd);
}
int counted_fdatasync(int fd) {
    if (strikes(fsync_call)) return -1;
    return real_calls.fdatasync(fd);
}
int counted_rename(const char *from, const char *to) {
    // Struck before the real call is made, so both names stay as they were.
    if (strikes(rename_call)) return -1;
    return real_calls.rename(from, to);
}
int counted_renameat(int fd1, const char *from, int fd2, const char *to) {
    if (strikes(rename_call)) return -1;
    return real_calls.renameat(fd1, from, fd2, to);
}
int counted_renameat2(int fd1, const char *from, int fd2, const char *to, unsigned flags) {
    if (strikes(rename_call)) return -1;
    return real_calls.renameat2(fd1, from, fd2, to, flags);
}
int counted_ftruncate(int fd, off_t size) {
    if (strikes(ftruncate_call)) return -1;
    return real_calls.ftruncate(fd, size);
}
FILE *counted_fopen(const char *path, const char *mode) {
    if (strikes(open_call)) return nullptr;
    return real_calls.fopen(path, mode);
}

// The calls that fail as a whole: -1 (or null) with errno when struck.
#define COUNTED(kind, ret, fail, name, params, args) \
    ret counted_##name params {                      \
        if (strikes(kind)) return fail;              \
        return real_calls.name args;                 \
    }
// Parameters and arguments are passed as parenthesised lists, which keeps their commas inside one
// macro argument and lets each list be pasted right after a function name. Rows with the same kind
// share a counter: an unlink followed by a rmdir brings unlink_call to 2.
COUNTED(unlink_call, int, -1, unlink, (const char *p), (p))
COUNTED(unlink_call, int, -1, unlinkat, (int d, const char *n, int f), (d, n, f))
COUNTED(unlink_call, int, -1, rmdir, (const char *p), (p))
COUNTED(mkdir_call, int, -1, mkdir, (const char *p, mode_t m), (p, m))
COUNTED(mkdir_call, int, -1, mkdirat, (int d, const char *n, mode_t m), (d, n, m))
COUNTED(link_call, int, -1, linkat, (int d1, const char *a, int d2, const char *b, int f),
        (d1, a, d2, b, f))
COUNTED(link_call, int, -1, symlinkat, (const char *t, int d, const char *n), (t, d, n))
COUNTED(readlink_call, ssize_t, -1, readlink, (const char *p, char *b, size_t n), (p, b, n))
COUNTED(readlink_call, ssize_t, -1, readlinkat, (int d, const char *p, char *b, size_t n),
        (d, p, b, n))
COUNTED(stat_call, int, -1, stat, (const char *p, struct stat *st), (p, st))
COUNTED(stat_call, int, -1, lstat, (const char *p, struct stat *st), (p, st))
COUNTED(stat_call, int, -1, fstat, (int fd, struct stat *st), (fd, st))
COUNTED(stat_call, int, -1, fstatat, (int d, const char *n, struct stat *st, int f), (d, n, st, f))
COUNTED(lseek_call, off_t, -1, lseek, (int fd, off_t o, int w), (fd, o, w))
COUNTED(opendir_call, DIR *, nullptr, opendir, (const char *p), (p))
COUNTED(opendir_call, DIR *, nullptr, fdopendir, (int fd), (fd))
COUNTED(syncfs_call, int, -1, syncfs, (int fd), (fd))
COUNTED(chmod_call, int, -1, chmod, (const char *p, mode_t m), (p, m))
COUNTED(chmod_call, int, -1, fchmod, (int fd, mode_t m), (fd, m))
COUNTED(chmod_call, int, -1, chown, (const char *p, uid_t u, gid_t g), (p, u, g))
COUNTED(chmod_call, int, -1, fchown, (int fd, uid_t u, gid_t g), (fd, u, g))
COUNTED(chmod_call, int, -1, utime, (const char *p, const struct utimbuf *t), (p, t))
COUNTED(stat_call, int, -1, access, (const char *p, int h), (p, h))
COUNTED(open_call, int, -1, dup, (int fd), (fd))
COUNTED(lock_call, int, -1, fcntl_lock, (int fd, int c, struct flock *l), (fd, c, l))
COUNTED(stat_call, int, -1, statvfs, (const char *p, struct statvfs *st), (p, st))
#undef COUNTED

}  // namespace

void start() {
    for (int &c : counts) c = 0;
    // Enough to drop an old plan: strikes() looks at the planned kind and error only when this is
    // not 0.
    planned_at = 0;
    has_triggered = 0;
    calls.open = counted_open;
    calls.openat = counted_openat;
    calls.write = counted_write;
    calls.pwrite = counted_pwrite;
    calls.fsync = counted_fsync;
    calls.fdatasync = counted_fdatasync;
    calls.rename = counted_rename;
    calls.renameat = counted_renameat;
    calls.renameat2 = counted_renameat2;
    calls.ftruncate = counted_ftruncate;
    calls.fopen = counted_fopen;
    calls.unlink = counted_unlink;
    calls.unlinkat = counted_unlinkat;
    calls.rmdir = counted_rmdir;
    calls.mkdir = counted_mkdir;
    calls.mkdirat = counted_mkdirat;
    calls.linkat = counted_linkat;
    calls.symlinkat = counted_symlinkat;
    calls.readlink = counted_readlink;
    calls.readlinkat = counted_readlinkat;
    calls.stat = counted_stat;
    calls.lstat = counted_lstat;
    calls.fstat = counted_fstat;
    calls.fstatat = counted_fstatat;
    calls.lseek = counted_lseek;
    calls.opendir = counted_opendir;
    calls.fdopendir = counted_fdopendir;
    calls.syncfs = counted_syncfs;
    calls.chmod = counted_chmod;
    calls.fchmod = counted_fchmod;
    calls.chown = counted_chown;
    calls.fchown = counted_fchown;
    calls.utime = counted_utime;
    calls.access = counted_access;
    calls.dup = counted_dup;
    calls.fcntl_lock = counted_fcntl_lock;
    calls.statvfs = counted_statvfs;
}

void fail_nth(call_kind kind, int n, int err) {
    planned_kind = kind;
    // With 3 calls counted and n 2 this gives 5, so the next call passes and the one after it
    // fails. An n of 0 or less cancels the plan. There is one plan for all kinds, so a new one
    // replaces the last.
    planned_at = n <= 0 ? 0 : counts[kind] + n;
    planned_error = err;
    has_triggered = 0;
}

int count(call_kind kind) { return counts[kind]; }

int triggered() { return has_triggered; }

void stop() {
    // Replaces the whole table, including entries that another layer installed after start(); such
    // a layer has to be stopped first.
    calls = real_calls;
    planned_at = 0;
}

}  // namespace fault
}  // namespace sys
