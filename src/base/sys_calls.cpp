/*
 * Passes file operations through the table `calls`, which starts as a copy of the forwarders to
 * the system, and repeats calls that a signal interrupted. On these wrappers stand whole writes,
 * directory syncs and the replacement of a file. A replacement looks at the name, then fills
 * either an unnamed file that is linked in or a locked temporary that is renamed over the target;
 * the first way falls back on the second. The sweep of leftovers relies on the same lock and name
 * pattern, so both sides must change together. Failures travel in errno, which cleanup steps save
 * and restore.
 */
#include "base/sys_calls.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utime.h>

namespace sys {

namespace {

// The system's open takes variable arguments, so its address does not fit the three-argument
// pointer in call_table; this forwarder gives it the fixed signature.
int real_open(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int real_openat(int dfd, const char *name, int flags, mode_t mode) {
    return ::openat(dfd, name, flags, mode);
}
ssize_t real_read(int fd, void *buf, size_t n) { return ::read(fd, buf, n); }
ssize_t real_write(int fd, const void *buf, size_t n) { return ::write(fd, buf, n); }
ssize_t real_pread(int fd, void *buf, size_t n, off_t at) { return ::pread(fd, buf, n, at); }
ssize_t real_pwrite(int fd, const void *buf, size_t n, off_t at) {
    return ::pwrite(fd, buf, n, at);
}
int real_fsync(int fd) { return ::fsync(fd); }
int real_fdatasync(int fd) { return ::fdatasync(fd); }
int real_rename(const char *from, const char *to) { return ::rename(from, to); }
int real_renameat(int fd1, const char *from, int fd2, const char *to) {
    return ::renameat(fd1, from, fd2, to);
}
int real_renameat2(int fd1, const char *from, int fd2, const char *to, unsigned flags) {
    return ::renameat2(fd1, from, fd2, to, flags);
}
int real_ftruncate(int fd, off_t size) { return ::ftruncate(fd, size); }
int real_close(int fd) { return ::close(fd); }
FILE *real_fopen(const char *path, const char *mode) { return std::fopen(path, mode); }
int real_unlink(const char *path) { return ::unlink(path); }
int real_unlinkat(int dfd, const char *name, int flags) { return ::unlinkat(dfd, name, flags); }
int real_rmdir(const char *path) { return ::rmdir(path); }
int real_mkdir(const char *path, mode_t mode) { return ::mkdir(path, mode); }
int real_mkdirat(int dfd, const char *name, mode_t mode) { return ::mkdirat(dfd, name, mode); }
int real_linkat(int fd1, const char *from, int fd2, const char *to, int flags) {
    return ::linkat(fd1, from, fd2, to, flags);
}
int real_symlinkat(const char *text, int dfd, const char *name) { return ::symlinkat(text, dfd, name); }
ssize_t real_readlink(const char *path, char *buf, size_t n) { return ::readlink(path, buf, n); }
ssize_t real_readlinkat(int dfd, const char *name, char *buf, size_t n) {
    return ::readlinkat(dfd, name, buf, n);
}
int real_stat(const char *path, struct stat *st) { return ::stat(path, st); }
int real_lstat(const char *path, struct stat *st) { return ::lstat(path, st); }
int real_fstat(int fd, struct stat *st) { return ::fstat(fd, st); }
int real_fstatat(int dfd, const char *name, struct stat *st, int flags) {
    return ::fstatat(dfd, name, st, flags);
}
off_t real_lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
DIR *real_opendir(const char *path) { return ::opendir(path); }
DIR *real_fdopendir(int fd) { return ::fdopendir(fd); }
int real_syncfs(int fd) { return ::syncfs(fd); }
int real_chmod(const char *path, mode_t mode) { return ::chmod(path, mode); }
int real_fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int real_chown(const char *path, uid_t uid, gid_t gid) { return ::chown(path, uid, gid); }
int real_fchown(int fd, uid_t uid, gid_t gid) { return ::fchown(fd, uid, gid); }
int real_utime(const char *path, const struct utimbuf *times) { return ::utime(path, times); }
int real_access(const char *path, int how) { return ::access(path, how); }
struct dirent *real_readdir(DIR *d) { return ::readdir(d); }
int real_closedir(DIR *d) { return ::closedir(d); }
// A plain dup would leave the new descriptor open across exec. The 0 is the lowest number the copy
// may get.
int real_dup(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
int real_fcntl_lock(int fd, int cmd, struct flock *fl) { return ::fcntl(fd, cmd, fl); }
int real_statvfs(const char *path, struct statvfs *st) { return ::statvfs(path, st); }

// A lock over the whole file, held by the open file description.
int lock_whole(int fd, short type) {
    struct flock fl;
    // Zeroing sets l_start and l_len to 0, which with SEEK_SET means from the first byte to the
    // end, however far the file grows. It also sets l_pid to 0, which the F_OFD commands require.
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    // F_OFD_SETLK does not wait: a lock held through another open of the file gives 0 here with
    // errno EAGAIN. The lock goes away when the last descriptor of this open file is closed.
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

const char suffix_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Shared by the maker of temporary names and by is_temporary_of; with another length, leftovers
// made under the old one would no longer be recognised.
const size_t suffix_length = 6;

// Six characters that differ between calls and instants, and mostly between
// processes (the address of the counter moves with each program's layout);
// only uniqueness matters, as the file is created exclusively and a taken
// name is tried again.
void fill_suffix(char *out) {
    static unsigned long long sequence;  // plain data
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    unsigned long long v = (unsigned long long)ts.tv_nsec * 0x9E3779B97F4A7C15ull ^
                           ((unsigned long long)(uintptr_t)&sequence << 7) ^
                           (++sequence * 0xBF58476D1CE4E5B9ull) ^ (unsigned long long)ts.tv_sec;
    // Each round takes one base-62 digit (sizeof counts the terminator, hence the -1), drops it by
    // the division and stirs the rest. With v = 125 the digit is 1, 'B'; v becomes 2, then 2 ^
    // 16384 = 16386, whose digit is 18, 'S'.
    for (size_t i = 0; i < suffix_length; ++i) {
        out[i] = suffix_chars[v % (sizeof suffix_chars - 1)];
        v /= sizeof suffix_chars - 1;
        v ^= v << 13;
    }
}

// Splits a path into its directory ("." when none) and its last name.
void split_path(const char *path, std::string &dir, std::string &name) {
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        dir = ".";
        name = path;
    } else {
        // "a/b/c" gives "a/b" and "c". For "/c" the part before the slash is empty, which would no
        // longer mean the root, so it becomes "/". A path ending in a slash gives an empty name,
        // which replace_atomically_at refuses.
        dir.assign(path, (size_t)(slash - path));
        if (dir.empty()) dir = "/";
        name = slash + 1;
    }
}

// Tells whether a directory entry has the form replace_named gives its temporaries. For the name
// "db", ".db.Ab3xYz" matches, while ".db.Ab3" (three characters) and ".db.Ab3-Yz" (a character
// outside the set) do not.
int is_temporary_of(const char *entry, const std::string &name) {
    size_t n = name.size();
    // The order keeps the reads inside the entry: only when the dot and all n characters match is
    // it known that entry[n + 1] exists, if only as the terminator.
    if (entry[0] != '.' || std::strncmp(entry + 1, name.c_str(), n) != 0 || entry[n + 1] != '.')
        return 0;
    const char *s = entry + n + 2;
    size_t k = 0;
    // The loop has to stop at the terminator itself, because strchr would find a 0 character at
    // the end of suffix_chars and count it as a match.
    for (; s[k] != 0; ++k)
        if (std::strchr(suffix_chars, s[k]) == nullptr) return 0;
    return k == suffix_length;
}

}  // namespace

// constexpr, so that the copy below is made by the compiler, not at load time.
constexpr call_table real_calls = {
    real_open,      real_openat,     real_read,      real_write,     real_pread,
    real_pwrite,    real_fsync,      real_fdatasync, real_rename,    real_renameat,
    real_renameat2, real_ftruncate, real_close,      real_fopen,     real_unlink,    real_unlinkat,
    real_rmdir,     real_mkdir,      real_mkdirat,   real_linkat,    real_symlinkat,
    real_readlink,  real_readlinkat, real_stat,      real_lstat,     real_fstat,
    real_fstatat,   real_lseek,      real_opendir,   real_fdopendir, real_syncfs,
    real_chmod,     real_fchmod,     real_chown,     real_fchown,    real_utime,
    real_access,    real_readdir,    real_closedir,  real_dup,       real_fcntl_lock,
    real_statvfs};

call_table calls = real_calls;

int open(const char *path, int flags, mode_t mode) {
    // The flag goes in with the open itself. Set by a later fcntl, it would leave a moment in
    // which another thread's fork and exec could inherit the descriptor.
    return retry_on_eintr([&] { return calls.open(path, flags | O_CLOEXEC, mode); });
}

int openat(int dfd, const char *name, int flags, mode_t mode) {
    return retry_on_eintr([&] { return calls.openat(dfd, name, flags | O_CLOEXEC, mode); });
}

FILE *fopen(const char *path, const char *mode) {
    char m[16];
    size_t n = std::strlen(mode);
    // Room is needed for the added 'e' and the terminator, so a mode of up to 14 characters fits;
    // a longer one fails before anything is opened.
    if (n + 2 > sizeof m) {
        errno = EINVAL;
        return nullptr;
    }
    std::memcpy(m, mode, n);
    m[n] = 'e';
    m[n + 1] = 0;
    FILE *f;
    // fopen reports failure by null and not by -1, so retry_on_eintr does not fit and the loop is
    // written out. The same holds for opendir.
    do {
        f = calls.fopen(path, m);
    } while (f == nullptr && errno == EINTR);
    return f;
}

ssize_t read(int fd, void *buf, size_t n) {
    return retry_on_eintr([&] { return calls.read(fd, buf, n); });
}

ssize_t write(int fd, const void *buf, size_t n) {
    return retry_on_eintr([&] { return calls.write(fd, buf, n); });
}

ssize_t pread(int fd, void *buf, size_t n, off_t at) {
    return retry_on_eintr([&] { return calls.pread(fd, buf, n, at); });
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t at) {
    return retry_on_eintr([&] { return calls.pwrite(fd, buf, n, at); });
}

int fsync(int fd) {
    return retry_on_eintr([&] { return calls.fsync(fd); });
}

int fdatasync(int fd) {
    return retry_on_eintr([&] { return calls.fdatasync(fd); });
}

int rename(const char *from, const char *to) {
    return retry_on_eintr([&] { return calls.rename(from, to); });
}

int renameat(int from_dfd, const char *from, int to_dfd, const char *to) {
    return retry_on_eintr([&] { return calls.renameat(from_dfd, from, to_dfd, to); });
}

int renameat2(int from_dfd, const char *from, int to_dfd, const char *to, unsigned flags) {
    return retry_on_eintr([&] { return calls.renameat2(from_dfd, from, to_dfd, to, flags); });
}

int ftruncate(int fd, off_t size) {
    return retry_on_eintr([&] { return calls.ftruncate(fd, size); });
}

int close(int fd) {
    // Not repeated on EINTR: the number is already free, and a second close could hit a file that
    // another thread has just opened under it.
    int r = calls.close(fd);
    if (r == -1 && errno == EINTR) return 0;
    return r;
}

int unlink(const char *path) {
    return retry_on_eintr([&] { return calls.unlink(path); });
}

int unlinkat(int dfd, const char *name, int flags) {
    return retry_on_eintr([&] { return calls.unlinkat(dfd, name, flags); });
}

int rmdir(const char *path) {
    return retry_on_eintr([&] { return calls.rmdir(path); });
}

int mkdir(const char *path, mode_t mode) {
    return retry_on_eintr([&] { return calls.mkdir(path, mode); });
}

int mkdirat(int dfd, const char *name, mode_t mode) {
    return retry_on_eintr([&] { return calls.mkdirat(dfd, name, mode); });
}

int linkat(int from_dfd, const char *from, int to_dfd, const char *to, int flags) {
    return retry_on_eintr([&] { return calls.linkat(from_dfd, from, to_dfd, to, flags); });
}

int symlinkat(const char *text, int dfd, const char *name) {
    return retry_on_eintr([&] { return calls.symlinkat(text, dfd, name); });
}

ssize_t readlink(const char *path, char *buf, size_t n) {
    return retry_on_eintr([&] { return calls.readlink(path, buf, n); });
}

ssize_t readlinkat(int dfd, const char *name, char *buf, size_t n) {
    return retry_on_eintr([&] { return calls.readlinkat(dfd, name, buf, n); });
}

int stat(const char *path, struct stat *st) {
    return retry_on_eintr([&] { return calls.stat(path, st); });
}

int lstat(const char *path, struct stat *st) {
    return retry_on_eintr([&] { return calls.lstat(path, st); });
}

int fstat(int fd, struct stat *st) {
    return retry_on_eintr([&] { return calls.fstat(fd, st); });
}

int fstatat(int dfd, const char *name, struct stat *st, int flags) {
    return retry_on_eintr([&] { return calls.fstatat(dfd, name, st, flags); });
}

off_t lseek(int fd, off_t offset, int whence) { return calls.lseek(fd, offset, whence); }

DIR *opendir(const char *path) {
    DIR *d;
    do {
        d = calls.opendir(path);
    } while (d == nullptr && errno == EINTR);
    return d;
}

// fd comes from sys::open or sys::openat, which made it close-on-exec.
DIR *fdopendir(int fd) { return calls.fdopendir(fd); }

struct dirent *readdir(DIR *d) { return calls.readdir(d); }

int closedir(DIR *d) {
    int r = calls.closedir(d);
    if (r == -1 && errno == EINTR) return 0;
    return r;
}

int syncfs(int fd) {
    return retry_on_eintr([&] { return calls.syncfs(fd); });
}

int chmod(const char *path, mode_t mode) {
    return retry_on_eintr([&] { return calls.chmod(path, mode); });
}

int fchmod(int fd, mode_t mode) {
    return retry_on_eintr([&] { return calls.fchmod(fd, mode); });
}

int chown(const char *path, uid_t uid, gid_t gid) {
    return retry_on_eintr([&] { return calls.chown(path, uid, gid); });
}

int fchown(int fd, uid_t uid, gid_t gid) {
    return retry_on_eintr([&] { return calls.fchown(fd, uid, gid); });
}

int utime(const char *path, const struct utimbuf *times) {
    return retry_on_eintr([&] { return calls.utime(path, times); });
}

int access(const char *path, int how) {
    return retry_on_eintr([&] { return calls.access(path, how); });
}

int write_all(int fd, const void *buf, size_t n) {
    const char *p = static_cast<const char *>(buf);
    // The system may take only part of the data: with n = 10 and a write of 4, p moves on by 4 and
    // the 6 left are written next. With n = 0 no call is made and the result is 1.
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return 0;
        }
        p += w;
        n -= (size_t)w;
    }
    return 1;
}

// Works from the current position of both descriptors and moves them. On an error the blocks
// already copied stay in `to`, and the caller learns only that the copy is incomplete.
long long copy_fd(int from, int to) {
    char buf[16384];
    long long total = 0;
    for (;;) {
        ssize_t n = read(from, buf, sizeof buf);
        if (n < 0) return -1;
        if (n == 0) return total;
        if (!write_all(to, buf, (size_t)n)) return -1;
        total += n;
    }
}

void pause_us(long us) {
    struct timespec t;
    t.tv_sec = us / 1000000;
    // tv_nsec has to stay below one thousand million, so whole seconds are split off: 2500000 us
    // becomes 2 s and 500000000 ns.
    t.tv_nsec = (us % 1000000) * 1000;
    // nanosleep stores the time still to go in its second argument. Passing t for both makes the
    // next round sleep just the remainder.
    while (::nanosleep(&t, &t) == -1 && errno == EINTR) {
    }
}

int sync_directory(const char *dir) {
    int fd = open(dir != nullptr && dir[0] != 0 ? dir : ".", O_RDONLY | O_DIRECTORY);
    if (fd == -1) return 0;
    int ok = fsync(fd) == 0;
    // close may change errno, and the caller needs the one fsync left.
    int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

namespace {

// Takes over fd: it comes back only if it is a regular file, and is closed otherwise. The check is
// made on the open descriptor, so the name cannot come to mean another file between check and use.
// `flags` are the caller's own, without the bits added for the open.
int checked_regular(int fd, int flags) {
    if (fd == -1) return -1;
    struct stat st;
    int err = 0;
    if (sys::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    if (err != 0) {
        close(fd);
        errno = err;
        return -1;
    }
    // O_NONBLOCK only kept a FIFO from blocking the open.
    if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

int open_regular_nofollow(const char *path, int flags, mode_t mode) {
    // The unmodified flags go along as well, so that checked_regular can tell an O_NONBLOCK the
    // caller asked for, which stays, from the one added here, which is taken off again.
    return checked_regular(open(path, flags | O_NOFOLLOW | O_NONBLOCK, mode), flags);
}

int open_regular_nofollow_at(int dfd, const char *name, int flags, mode_t mode) {
    return checked_regular(openat(dfd, name, flags | O_NOFOLLOW | O_NONBLOCK, mode), flags);
}

int replace_atomically(const char *target, fill_function fill, void *context,
                       const replace_options &options) {
    if (target == nullptr || target[0] == 0) {
        errno = ENOENT;
        return 0;
    }
    std::string dir, name;
    split_path(target, dir, name);
    // The directory is opened once and every later step works relative to it, so the temporary and
    // the target stay in one directory even if the path is renamed meanwhile.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd == -1) return 0;
    int ok = replace_atomically_at(dfd, name.c_str(), fill, context, options);
    int err = errno;
    close(dfd);
    errno = err;
    return ok;
}

namespace {

// Linking an unnamed file by its descriptor (AT_EMPTY_PATH) needs a
// privilege; without it the link goes through /proc. Set once that way
// worked, so the refused call is not made for every file.
std::atomic<int> empty_path_refused{0};

// Links the unnamed file fd in as `name`: 1 when done; 0 when the name is
// taken or the file cannot be linked from here (errno tells); -1 when the
// link failed otherwise.
int link_unnamed(int fd, int dfd, const char *name) {
    // Relaxed order is enough, as the flag guards no other data: a thread that still sees 0 merely
    // makes one more refused call.
    if (!empty_path_refused.load(std::memory_order_relaxed)) {
        if (linkat(fd, "", dfd, name, AT_EMPTY_PATH) == 0) return 1;
        // ENOENT and EPERM may mean only that the privilege is lacking, so the way through /proc
        // is tried. Other errors are final, with EEXIST reported as a taken name.
        if (errno != ENOENT && errno != EPERM) return errno == EEXIST ? 0 : -1;
    }
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // The /proc entry is itself a symbolic link. AT_SYMLINK_FOLLOW makes the call link the open
    // file behind it instead of that link.
    if (linkat(AT_FDCWD, path, dfd, name, AT_SYMLINK_FOLLOW) == 0) {
        empty_path_refused.store(1, std::memory_order_relaxed);
        return 1;
    }
    // EPERM and EOPNOTSUPP: a file system without hard links.
    return errno == EEXIST || errno == ENOENT || errno == EPERM || errno == EOPNOTSUPP ? 0 : -1;
}

struct copy_source {
    int fd;
};

int copy_from_start(int to, void *context) {
    int from = static_cast<copy_source *>(context)->fd;
    // The fill that wrote the file left its position at the end, where a copy would find no bytes.
    // The descriptor must be readable too, which is why replace_unnamed opens it O_RDWR.
    return sys::lseek(from, 0, SEEK_SET) == 0 && copy_fd(from, to) >= 0;
}

// The replacement through a temporary file ".<name>.XXXXXX"; old is what
// is at the name, null for nothing.
int replace_named(int dfd, const char *name, const struct stat *old, fill_function fill, void *context,
                  const replace_options &options) {
    std::string temp = ".";
    temp += name;
    temp += '.';
    // Where the six characters begin, so that each attempt overwrites them in place: for the name
    // "db" the pattern is ".db.XXXXXX" and suffix_at is 4.
    size_t suffix_at = temp.size();
    temp.append(suffix_length, 'X');

    // Over a file, only its owner's bits at first: nobody else opens the
    // temporary before it has the old file's owner and mode.
    mode_t create_mode = old != nullptr ? (old->st_mode & 0700) : options.mode;
    int fd = -1;
    struct stat st;
    int broken = 0;
    for (int attempt = 0; attempt < 100 && fd == -1; ++attempt) {
        fill_suffix(&temp[suffix_at]);
        // O_EXCL makes the call fail on any existing entry, a link included, so the file opened is
        // one made here and not somebody else's.
        fd = openat(dfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, create_mode);
        if (fd == -1) {
            if (errno == EEXIST) continue;
            return 0;
        }
        // Locked before anything is written; a leftover sweep that took the
        // file first unlinks it, so a fresh name is tried.
        int locked = lock_whole(fd, F_WRLCK);
        // A refused lock (EAGAIN or EACCES) is no error: a sweep got hold of the file first. fstat
        // runs only after the lock is taken, since until then a sweep could still unlink the file.
        // The owner and mode it reads are compared with the old file's further down.
        if ((!locked && errno != EAGAIN && errno != EACCES) || (locked && sys::fstat(fd, &st) != 0)) {
            broken = 1;
            break;
        }
        // A link count of 0 means that a sweep unlinked the file between the open and the lock.
        // Content written to it could no longer be renamed into place, so it is dropped. When the
        // lock was refused, removing the name is left to the sweep.
        if (!locked || st.st_nlink == 0) {
            close(fd);
            fd = -1;
        }
    }
    if (broken) {
        int err = errno;
        sys::unlinkat(dfd, temp.c_str(), 0);
        close(fd);
        errno = err;
        return 0;
    }
    // All 100 names were taken or swept away.
    if (fd == -1) {
        errno = EEXIST;
        return 0;
    }

    int ok = 1;
    if (old != nullptr) {
        int chowned = 0;
        // The owner is changed only when it differs, because giving a file to another user needs a
        // privilege that an unneeded call might lack. If the change is refused, the replacement
        // fails rather than altering who owns the file.
        if (st.st_uid != old->st_uid || st.st_gid != old->st_gid) {
            ok = sys::fchown(fd, old->st_uid, old->st_gid) == 0;
            chowned = 1;
        }
        // The mode comes after the owner because a change of owner may clear the set-user-ID and
        // set-group-ID bits; so it is set again whenever fchown ran. For an old mode of 0644 the
        // file was created with 0600 at most, differs, and gets 0644 here, past the umask.
        if (ok && (chowned || (st.st_mode & 07777) != (old->st_mode & 07777)))
            ok = sys::fchmod(fd, old->st_mode & 07777) == 0;
    }
    if (ok) ok = fill(fd, context) != 0;
    if (ok && options.sync_file) ok = fsync(fd) == 0;
    int swapped = 0;
    if (ok && old != nullptr && options.exchange) {
        // After a swap the temporary's name stands for the old file, so from here on `swapped`
        // decides what an unlink of that name removes.
        swapped = renameat2(dfd, temp.c_str(), dfd, name, RENAME_EXCHANGE) == 0;
        // Not on this file system, or the old file went meanwhile: a rename.
        if (!swapped && errno != EINVAL && errno != ENOSYS && errno != ENOENT) ok = 0;
    }
    if (ok && !swapped) ok = renameat(dfd, temp.c_str(), dfd, name) == 0;
    // Reached only without a swap, so the name removed is that of the new, unfinished file and
    // never the old content. It is unlinked before the close, while the lock still keeps sweeps
    // away. A fill may fail without setting errno; EIO then stands in, so that a failure does not
    // come with errno 0.
    if (!ok) {
        int err = errno;
        sys::unlinkat(dfd, temp.c_str(), 0);
        close(fd);
        errno = err != 0 ? err : EIO;
        return 0;
    }
    // The old file now has the temporary's name; should it stay, it is an
    // unlocked leftover.
    if (swapped) sys::unlinkat(dfd, temp.c_str(), 0);
    // Closing releases the lock, so it waits until the file has left its temporary name; earlier,
    // a sweep could take it for a leftover.
    close(fd);
    // The new content is in place; the directory sync only makes the rename
    // survive a power loss, so its failure does not undo the replacement.
    if (options.sync_dir) fsync(dfd);
    return 1;
}

// A new file written unnamed and linked in: 1 done, 0 failed, -1 when the
// file system makes no unnamed files.
int replace_unnamed(int dfd, const char *name, fill_function fill, void *context,
                    const replace_options &options) {
    // Read and write: a fallback copies it.
    int fd = openat(dfd, ".", O_RDWR | O_TMPFILE, options.mode);
    // These errors say that unnamed files are not supported here. EISDIR comes from kernels that
    // do not know O_TMPFILE: its bits include O_DIRECTORY, so they see an attempt to open a
    // directory for writing. The -1 is returned before fill has run.
    if (fd == -1) return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? -1 : 0;
    int ok = fill(fd, context) != 0;
    if (ok && options.sync_file) ok = fsync(fd) == 0;
    // After a failed fill or sync nothing is linked, and closing the descriptor is enough to
    // discard a file that has no name.
    int linked = ok ? link_unnamed(fd, dfd, name) : -1;
    if (linked == 1) {
        close(fd);
        if (options.sync_dir) fsync(dfd);
        return 1;
    }
    if (linked == 0) {
        // The name was taken while the file was written, or it cannot be
        // linked from here: the content goes in through a temporary.
        replace_options named = options;
        // The caller's look at the name is out of date by now, so it is looked at afresh; if a
        // file has appeared, its owner and mode are then kept. Clearing `unnamed` stops the call
        // below from coming back here.
        named.found = nullptr;
        named.unnamed = 0;
        named.remove_leftovers = 0;  // swept already
        // fill is not called a second time: its output is copied from fd, which has to stay open
        // until the replacement returns.
        copy_source source{fd};
        ok = replace_atomically_at(dfd, name, copy_from_start, &source, named);
    } else {
        ok = 0;
    }
    int err = errno;
    close(fd);
    errno = ok || err != 0 ? err : EIO;
    return ok;
}

}  // namespace

int replace_atomically_at(int dfd, const char *name, fill_function fill, void *context,
                          const replace_options &options) {
    // The name goes into the temporary's name and is resolved against dfd, so it must be one plain
    // entry. With a slash in it, the leading dot would land on a directory's name.
    if (name == nullptr || name[0] == 0 || std::strchr(name, '/') != nullptr) {
        errno = EINVAL;
        return 0;
    }
    // A link at the name counts by what it points to, as a rename over it
    // would not: the caller resolves links it wants followed.
    struct stat old;
    int existed;
    const struct stat *found = options.found;
    // For example, st_mode 0 skips the look-up and takes the path for a new file, while a symbolic
    // link in `found` leads to the look-up below, which follows it.
    if (found != nullptr && (found->st_mode == 0 || S_ISREG(found->st_mode))) {
        existed = found->st_mode != 0;
        if (existed) old = *found;
    } else {
        existed = sys::fstatat(dfd, name, &old, 0) == 0;
        // ENOENT also covers a link whose target is gone. It counts as nothing there, and the
        // final rename puts the new file in place of the link. Any other error ends the call
        // before something is written.
        if (!existed && errno != ENOENT) return 0;
        if (existed && !S_ISREG(old.st_mode)) {
            errno = EINVAL;
            return 0;
        }
    }
    // Runs before this call makes its own temporary, so it deals only with those of other writers.
    if (options.remove_leftovers) remove_leftover_temporaries_at(dfd, name);
    if (!existed && options.unnamed) {
        int r = replace_unnamed(dfd, name, fill, context, options);
        // On -1 the fill has not been called yet, so replace_named below gives it its first and
        // only run.
        if (r != -1) return r;
    }
    return replace_named(dfd, name, existed ? &old : nullptr, fill, context, options);
}

// A result of 0 covers both nothing to remove and a directory that could not be opened.
int remove_leftover_temporaries(const char *target) {
    if (target == nullptr || target[0] == 0) return 0;
    std::string dir, name;
    split_path(target, dir, name);
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd == -1) return 0;
    int removed = remove_leftover_temporaries_at(dfd, name.c_str());
    close(dfd);
    return removed;
}

int remove_leftover_temporaries_at(int dfd, const char *target_name) {
    const std::string name = target_name;
    // The stream takes over its descriptor and closedir closes it, so it gets a copy and the
    // caller's dfd stays open. The copy shares its reading position with dfd, hence the rewind
    // before the first entry is read.
    int lfd = ::fcntl(dfd, F_DUPFD_CLOEXEC, 0);
    if (lfd == -1) return 0;
    DIR *d = sys::fdopendir(lfd);
    if (d == nullptr) {
        close(lfd);
        return 0;
    }
    ::rewinddir(d);
    int removed = 0;
    while (struct dirent *e = sys::readdir(d)) {
        if (!is_temporary_of(e->d_name, name)) continue;
        // Write access is needed because a write lock is refused on a descriptor opened only for
        // reading. Links, directories and other special files that happen to match the pattern
        // fail to open here and are passed over.
        int fd = open_regular_nofollow_at(dfd, e->d_name, O_RDWR | O_NONBLOCK);
        if (fd == -1) continue;
        // A live writer holds its temporary locked until the rename.
        if (lock_whole(fd, F_WRLCK) && sys::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
        // The unlink comes before this close, so the lock is still held at that moment. A writer
        // that had created the file but not yet locked it then finds the link count 0 and takes a
        // new name.
        close(fd);
    }
    sys::closedir(d);
    return removed;
}

int dup(int fd) { return calls.dup(fd); }

int fcntl_lock(int fd, int cmd, struct flock *fl) {
    // A waiting command such as F_OFD_SETLKW goes back to waiting after a signal, so a signal
    // cannot be used to break off the wait.
    return retry_on_eintr([&] { return calls.fcntl_lock(fd, cmd, fl); });
}

int statvfs(const char *path, struct statvfs *st) {
    return retry_on_eintr([&] { return calls.statvfs(path, st); });
}

}  // namespace sys
