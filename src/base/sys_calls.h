// The library's one door to the system calls that move file data: every
// open adds close-on-exec, interrupted calls are made again, writes are whole,
// and files that hold state are replaced by a synced temporary file renamed
// over them. The calls go through a table of plain function pointers, so that
// tests can fail any one of them (see sys_fault.h); the real table is the
// system's own functions. It does not include <fcntl.h>: the file classes
// need it read after fs/file_handle.h, so callers include it themselves.
#ifndef ULVEX_BASE_SYS_CALLS_H
#define ULVEX_BASE_SYS_CALLS_H

#include "base/ulvex_export.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <sys/types.h>

struct stat;
struct statvfs;
struct flock;
struct utimbuf;
struct dirent;
struct __dirstream;
typedef struct __dirstream DIR;

namespace sys {

struct call_table {
    int (*open)(const char *path, int flags, mode_t mode);
    int (*openat)(int dfd, const char *name, int flags, mode_t mode);
    ssize_t (*read)(int fd, void *buf, size_t n);
    ssize_t (*write)(int fd, const void *buf, size_t n);
    ssize_t (*pread)(int fd, void *buf, size_t n, off_t at);
    ssize_t (*pwrite)(int fd, const void *buf, size_t n, off_t at);
    int (*fsync)(int fd);
    int (*fdatasync)(int fd);
    int (*rename)(const char *from, const char *to);
    int (*renameat)(int from_dfd, const char *from, int to_dfd, const char *to);
    int (*renameat2)(int from_dfd, const char *from, int to_dfd, const char *to, unsigned flags);
    int (*ftruncate)(int fd, off_t size);
    int (*close)(int fd);
    FILE *(*fopen)(const char *path, const char *mode);
    int (*unlink)(const char *path);
    int (*unlinkat)(int dfd, const char *name, int flags);
    int (*rmdir)(const char *path);
    int (*mkdir)(const char *path, mode_t mode);
    int (*mkdirat)(int dfd, const char *name, mode_t mode);
    int (*linkat)(int from_dfd, const char *from, int to_dfd, const char *to, int flags);
    int (*symlinkat)(const char *text, int dfd, const char *name);
    ssize_t (*readlink)(const char *path, char *buf, size_t n);
    ssize_t (*readlinkat)(int dfd, const char *name, char *buf, size_t n);
    int (*stat)(const char *path, struct stat *st);
    int (*lstat)(const char *path, struct stat *st);
    int (*fstat)(int fd, struct stat *st);
    int (*fstatat)(int dfd, const char *name, struct stat *st, int flags);
    off_t (*lseek)(int fd, off_t offset, int whence);
    DIR *(*opendir)(const char *path);
    DIR *(*fdopendir)(int fd);
    int (*syncfs)(int fd);
    int (*chmod)(const char *path, mode_t mode);
    int (*fchmod)(int fd, mode_t mode);
    int (*chown)(const char *path, uid_t uid, gid_t gid);
    int (*fchown)(int fd, uid_t uid, gid_t gid);
    int (*utime)(const char *path, const struct utimbuf *times);
    int (*access)(const char *path, int how);
    struct dirent *(*readdir)(DIR *d);
    int (*closedir)(DIR *d);
    int (*dup)(int fd);
    int (*fcntl_lock)(int fd, int cmd, struct flock *fl);
    int (*statvfs)(const char *path, struct statvfs *st);
};

// The table in use. Plain data: the system's functions until a test swaps it.
extern call_table calls;
// The system's own functions.
extern const call_table real_calls;

// Makes `call` again while it fails with EINTR; its last result.
template <class Call>
inline auto retry_on_eintr(Call call) -> decltype(call()) {
    decltype(call()) r;
    do {
        r = call();
    } while (r == -1 && errno == EINTR);
    return r;
}

// open and openat with O_CLOEXEC added.
ULVEX_EXPORT int open(const char *path, int flags, mode_t mode = 0);
ULVEX_EXPORT int openat(int dfd, const char *name, int flags, mode_t mode = 0);
// fopen with close-on-exec ("e") added to the mode.
ULVEX_EXPORT FILE *fopen(const char *path, const char *mode);
ULVEX_EXPORT ssize_t read(int fd, void *buf, size_t n);
// One write; see write_all for whole writes.
ULVEX_EXPORT ssize_t write(int fd, const void *buf, size_t n);
ULVEX_EXPORT ssize_t pread(int fd, void *buf, size_t n, off_t at);
ULVEX_EXPORT ssize_t pwrite(int fd, const void *buf, size_t n, off_t at);
ULVEX_EXPORT int fsync(int fd);
ULVEX_EXPORT int fdatasync(int fd);
ULVEX_EXPORT int rename(const char *from, const char *to);
ULVEX_EXPORT int renameat(int from_dfd, const char *from, int to_dfd, const char *to);
// renameat with RENAME_EXCHANGE, RENAME_NOREPLACE and so on.
ULVEX_EXPORT int renameat2(int from_dfd, const char *from, int to_dfd, const char *to, unsigned flags);
ULVEX_EXPORT int ftruncate(int fd, off_t size);
// A close interrupted by a signal has closed the descriptor all the same.
ULVEX_EXPORT int close(int fd);

// The calls that name, make, remove and describe files. Each is made again
// when a signal interrupts it (the system reports EINTR only when nothing
// happened). Callers name them sys::stat and so on: the unqualified name
// also finds the system's own.
ULVEX_EXPORT int unlink(const char *path);
ULVEX_EXPORT int unlinkat(int dfd, const char *name, int flags);
ULVEX_EXPORT int rmdir(const char *path);
ULVEX_EXPORT int mkdir(const char *path, mode_t mode);
ULVEX_EXPORT int mkdirat(int dfd, const char *name, mode_t mode);
ULVEX_EXPORT int linkat(int from_dfd, const char *from, int to_dfd, const char *to, int flags);
ULVEX_EXPORT int symlinkat(const char *text, int dfd, const char *name);
ULVEX_EXPORT ssize_t readlink(const char *path, char *buf, size_t n);
ULVEX_EXPORT ssize_t readlinkat(int dfd, const char *name, char *buf, size_t n);
ULVEX_EXPORT int stat(const char *path, struct stat *st);
ULVEX_EXPORT int lstat(const char *path, struct stat *st);
ULVEX_EXPORT int fstat(int fd, struct stat *st);
ULVEX_EXPORT int fstatat(int dfd, const char *name, struct stat *st, int flags);
ULVEX_EXPORT off_t lseek(int fd, off_t offset, int whence);
// opendir's stream is close-on-exec; fdopendir takes over fd (opened through
// this layer, so close-on-exec already; close it yourself only when the call
// fails).
ULVEX_EXPORT DIR *opendir(const char *path);
ULVEX_EXPORT DIR *fdopendir(int fd);
// The next entry, or null at the end (errno unchanged) or on error.
ULVEX_EXPORT struct dirent *readdir(DIR *d);
// Closes the stream and its descriptor; like close, an interruption counts
// as closed.
ULVEX_EXPORT int closedir(DIR *d);
ULVEX_EXPORT int syncfs(int fd);
ULVEX_EXPORT int chmod(const char *path, mode_t mode);
ULVEX_EXPORT int fchmod(int fd, mode_t mode);
ULVEX_EXPORT int chown(const char *path, uid_t uid, gid_t gid);
ULVEX_EXPORT int fchown(int fd, uid_t uid, gid_t gid);
ULVEX_EXPORT int utime(const char *path, const struct utimbuf *times);
ULVEX_EXPORT int access(const char *path, int how);

// Writes all n bytes; 1 when they went. A write that moves nothing fails
// with EIO (the system gives no errno for it) rather than spinning.
ULVEX_EXPORT int write_all(int fd, const void *buf, size_t n);
// Copies the rest of `from` to `to`; the number of bytes, or -1 on error.
ULVEX_EXPORT long long copy_fd(int from, int to);
// Pauses for `us` microseconds, the whole time even when a signal comes.
ULVEX_EXPORT void pause_us(long us);
// Syncs the directory `dir` (the current one when empty or null), which
// makes renames and creations in it durable. 1 on success.
ULVEX_EXPORT int sync_directory(const char *dir);
// Opens a regular file without following a link at its last component;
// -1 with ELOOP for a link and EINVAL for anything but a regular file.
ULVEX_EXPORT int open_regular_nofollow(const char *path, int flags, mode_t mode = 0);
ULVEX_EXPORT int open_regular_nofollow_at(int dfd, const char *name, int flags, mode_t mode = 0);

// Writes the new content of a file that holds state. `fill` gets the
// descriptor of the temporary file and returns 1 when all of the content is
// written (write_all makes that easy).
typedef int (*fill_function)(int fd, void *context);

struct replace_options {
    // Mode of a new file (the umask applies); an existing file's mode and
    // owner are kept.
    mode_t mode = 0666;
    // Sync the new content before the rename, so that a crash cannot leave
    // the name on an empty file.
    int sync_file = 1;
    // Sync the directory after the rename, so that the rename is durable.
    int sync_dir = 1;
    // Remove temporaries that killed writers left beside the target.
    int remove_leftovers = 0;
    // What the caller found at the name just before, looked at without
    // following links (st_mode 0: nothing there). It spares the look-up when
    // it is nothing or a regular file; anything else is looked at again.
    const struct stat *found = nullptr;
    // A new file is written unnamed (O_TMPFILE) and then linked in under the
    // name, where the system allows: no temporary name, no lock, and a killed
    // writer leaves nothing behind. If the name is taken meanwhile, the
    // content goes in through a temporary as below.
    int unnamed = 0;
    // Over an existing file, the new one is swapped in (RENAME_EXCHANGE) and
    // the old one then removed, where the file system allows. The name shows
    // the old file or the whole new one, as with a rename; but ext4 writes
    // out at once the unsynced content of a file renamed over another
    // (auto_da_alloc), which stalls a run of many such replacements.
    int exchange = 0;
};

// Replaces the file at `target` with what `fill` writes: a temporary file
// ".<name>.XXXXXX" beside it, created exclusively and without following
// links, is written, synced and renamed over the target, and the directory
// is synced. On failure the target is as it was, the temporary is gone,
// errno tells why and the result is 0. While it is written the temporary
// carries a lock, which tells a leftover of a killed writer from a file that
// a live writer is filling. With `exchange`, a failed removal of the old
// file after the swap leaves it under the temporary's name, unlocked, for
// remove_leftover_temporaries; the replacement has succeeded.
ULVEX_EXPORT int replace_atomically(const char *target, fill_function fill, void *context,
                       const replace_options &options);
// The same for the entry `name` of the open directory dfd.
ULVEX_EXPORT int replace_atomically_at(int dfd, const char *name, fill_function fill, void *context,
                          const replace_options &options);

template <class Fill>
inline int fill_thunk(int fd, void *c) {
    return (*static_cast<Fill *>(c))(fd) ? 1 : 0;
}

template <class Fill>
inline int replace_atomically(const char *target, Fill &fill, const replace_options &options) {
    return replace_atomically(target, fill_thunk<Fill>, &fill, options);
}

template <class Fill>
inline int replace_atomically_at(int dfd, const char *name, Fill &fill,
                                 const replace_options &options) {
    return replace_atomically_at(dfd, name, fill_thunk<Fill>, &fill, options);
}

// Removes the temporaries ".<name>.XXXXXX" of `target` that no live writer
// holds. The number removed.
ULVEX_EXPORT int remove_leftover_temporaries(const char *target);
ULVEX_EXPORT int remove_leftover_temporaries_at(int dfd, const char *name);

// A new descriptor for the open file of fd, close-on-exec like every
// descriptor this layer opens (F_DUPFD_CLOEXEC).
ULVEX_EXPORT int dup(int fd);
// fcntl's record-lock commands (F_OFD_SETLK, F_OFD_SETLKW, F_OFD_GETLK and
// the POSIX ones) on the lock `fl` describes.
ULVEX_EXPORT int fcntl_lock(int fd, int cmd, struct flock *fl);
ULVEX_EXPORT int statvfs(const char *path, struct statvfs *st);

}  // namespace sys

#endif
