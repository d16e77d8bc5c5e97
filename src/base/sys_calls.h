// The library's one door to the system calls that move file data: every
// open adds close-on-exec, interrupted calls are made again, writes are whole,
// and files that hold state are replaced by a synced temporary file renamed
// over them. The calls go through a table of plain function pointers, so that
// tests can fail any one of them (see sys_fault.h); the real table is the
// system's own functions. It does not include <fcntl.h>: the file classes
// need it read after fs/file_handle.h, so callers include it themselves.
#ifndef ULVEX_BASE_SYS_CALLS_H
#define ULVEX_BASE_SYS_CALLS_H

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
int open(const char *path, int flags, mode_t mode = 0);
int openat(int dfd, const char *name, int flags, mode_t mode = 0);
// fopen with close-on-exec ("e") added to the mode.
FILE *fopen(const char *path, const char *mode);
ssize_t read(int fd, void *buf, size_t n);
// One write; see write_all for whole writes.
ssize_t write(int fd, const void *buf, size_t n);
ssize_t pread(int fd, void *buf, size_t n, off_t at);
ssize_t pwrite(int fd, const void *buf, size_t n, off_t at);
int fsync(int fd);
int fdatasync(int fd);
int rename(const char *from, const char *to);
int renameat(int from_dfd, const char *from, int to_dfd, const char *to);
int ftruncate(int fd, off_t size);
// A close interrupted by a signal has closed the descriptor all the same.
int close(int fd);

// The calls that name, make, remove and describe files. Each is made again
// when a signal interrupts it (the system reports EINTR only when nothing
// happened). Callers name them sys::stat and so on: the unqualified name
// also finds the system's own.
int unlink(const char *path);
int unlinkat(int dfd, const char *name, int flags);
int rmdir(const char *path);
int mkdir(const char *path, mode_t mode);
int mkdirat(int dfd, const char *name, mode_t mode);
int linkat(int from_dfd, const char *from, int to_dfd, const char *to, int flags);
int symlinkat(const char *text, int dfd, const char *name);
ssize_t readlink(const char *path, char *buf, size_t n);
ssize_t readlinkat(int dfd, const char *name, char *buf, size_t n);
int stat(const char *path, struct stat *st);
int lstat(const char *path, struct stat *st);
int fstat(int fd, struct stat *st);
int fstatat(int dfd, const char *name, struct stat *st, int flags);
off_t lseek(int fd, off_t offset, int whence);
// opendir's stream is close-on-exec; fdopendir takes over fd (opened through
// this layer, so close-on-exec already; close it yourself only when the call
// fails).
DIR *opendir(const char *path);
DIR *fdopendir(int fd);
// The next entry, or null at the end (errno unchanged) or on error.
struct dirent *readdir(DIR *d);
// Closes the stream and its descriptor; like close, an interruption counts
// as closed.
int closedir(DIR *d);
int syncfs(int fd);
int chmod(const char *path, mode_t mode);
int fchmod(int fd, mode_t mode);
int chown(const char *path, uid_t uid, gid_t gid);
int fchown(int fd, uid_t uid, gid_t gid);
int utime(const char *path, const struct utimbuf *times);
int access(const char *path, int how);

// Writes all n bytes; 1 when they went. A write that moves nothing fails
// with EIO (the system gives no errno for it) rather than spinning.
int write_all(int fd, const void *buf, size_t n);
// Copies the rest of `from` to `to`; the number of bytes, or -1 on error.
long long copy_fd(int from, int to);
// Pauses for `us` microseconds, the whole time even when a signal comes.
void pause_us(long us);
// Syncs the directory `dir` (the current one when empty or null), which
// makes renames and creations in it durable. 1 on success.
int sync_directory(const char *dir);
// Opens a regular file without following a link at its last component;
// -1 with ELOOP for a link and EINVAL for anything but a regular file.
int open_regular_nofollow(const char *path, int flags, mode_t mode = 0);
int open_regular_nofollow_at(int dfd, const char *name, int flags, mode_t mode = 0);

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
};

// Replaces the file at `target` with what `fill` writes: a temporary file
// ".<name>.XXXXXX" beside it, created exclusively and without following
// links, is written, synced and renamed over the target, and the directory
// is synced. On failure the target is as it was, the temporary is gone,
// errno tells why and the result is 0. While it is written the temporary
// carries a lock, which tells a leftover of a killed writer from a file that
// a live writer is filling.
int replace_atomically(const char *target, fill_function fill, void *context,
                       const replace_options &options);
// The same for the entry `name` of the open directory dfd.
int replace_atomically_at(int dfd, const char *name, fill_function fill, void *context,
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
int remove_leftover_temporaries(const char *target);
int remove_leftover_temporaries_at(int dfd, const char *name);

// A new descriptor for the open file of fd, close-on-exec like every
// descriptor this layer opens (F_DUPFD_CLOEXEC).
int dup(int fd);
// fcntl's record-lock commands (F_OFD_SETLK, F_OFD_SETLKW, F_OFD_GETLK and
// the POSIX ones) on the lock `fl` describes.
int fcntl_lock(int fd, int cmd, struct flock *fl);
int statvfs(const char *path, struct statvfs *st);

}  // namespace sys

#endif
