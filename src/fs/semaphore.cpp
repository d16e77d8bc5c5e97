#include "fs/semaphore.h"

#include "fs/file_handle.h"  // before <fcntl.h>, see there
#include "base/sys_calls.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "fs/file_calls.h"
#include "text/text_of.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;
const mode_t lock_mode = 0610;
const mode_t test_mode = 0650;
const zlong hour = 3600;
// A release unlinks the lock file; an attempt that locked an unlinked file
// starts again. Only a holder releasing between our open and our lock makes
// that happen, so a few rounds always suffice in practice.
const int max_stale_rounds = 100;
// The pauses between tries of a waiter, in microseconds.
const long first_pause_us = 250;
const long max_pause_us = 4000;


// O_NOFOLLOW: a link planted under the lock file's name is not followed to
// create or lock another file; such a lock file counts as held.
const int open_flags = O_WRONLY | O_NONBLOCK | O_CREAT | O_NOFOLLOW | O_CLOEXEC;

int path_text(const file &f, std::string &out) {
    const char *p = f.get_path().mbcs_str();
    if (p == nullptr) return 0;
    out.assign(p);
    return 1;
}

using file_calls::error_text;

// Open-file-description locks: they belong to the open file, not to the
// process, so two descriptors of one process exclude each other and closing
// one descriptor leaves the others' locks alone.
using file_calls::whole_file;

// 1 when `path` still names the file open on `fd`.
int still_on_disk(int fd, const char *path) {
    struct stat held, named;
    if (sys::fstat(fd, &held) != 0 || sys::lstat(path, &named) != 0) return 0;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void close_keeping_errno(int fd) {
    int e = errno;
    sys::close(fd);
    errno = e;
}

// The lock file of `name` in `dir`; the directory is made when it is missing.
zq_pathname lock_file_in(const zq_pathname &dir, ustring &name) {
    ustring stem = get_unique_file(name);
    file d(dir);
    if (!d.exists()) d.mk_tree();
    zq_pathname p(dir);
    stem += ".sem";
    p += stem;
    return p;
}

}  // namespace

ustring get_unique_file(ustring &lock_name) {
    zulong h = static_cast<zulong>(lock_name.hash_code());
    char stem[16];
    std::snprintf(stem, sizeof stem, "%08u", static_cast<unsigned>(h % 100000000u));
    return ustring(stem);
}

void SemSleep(zlong seconds) {
    if (seconds <= 0) return;
    // The whole time, even when a signal comes.
    sys::pause_us(static_cast<long>(seconds) * 1000000L);
}

int Lock(file &lock_file, int &descriptor) {
    TRACED("::Lock", own_level);
    errno = 0;
    // An open descriptor is a lock already held; opening again would leak it.
    if (descriptor != -1) return 0;
    std::string path;
    if (!path_text(lock_file, path)) {
        descriptor = -1;
        int e = EILSEQ;
        TLOG(5, "return data = %x", e);
        errno = e;
        return e;
    }
    for (int round = 0;; ++round) {
        descriptor = sys::open(path.c_str(), open_flags, lock_mode);
        if (descriptor == -1) {
            int e = errno;
            TLOG(5, "return data = %x", e);
            errno = e;
            return e;
        }
        struct flock fl;
        whole_file(fl, F_WRLCK);
        if (sys::fcntl_lock(descriptor, F_OFD_SETLK, &fl) == -1) {
            int e = errno;
            sys::close(descriptor);
            descriptor = -1;
            errno = e;
            return e;
        }
        // The holder we waited for may have unlinked this file between our
        // open and our lock; a newcomer may then hold a new file under the
        // same name. Only the file on disk counts.
        if (still_on_disk(descriptor, path.c_str())) {
            errno = 0;
            return 0;
        }
        sys::close(descriptor);
        descriptor = -1;
        if (round + 1 >= max_stale_rounds) {
            errno = EAGAIN;
            return EAGAIN;
        }
    }
}

int UnLock(file &lock_file, int &descriptor) {
    TRACED("::UnLock", own_level);
    errno = 0;
    std::string path;
    int ours = 1;
    if (descriptor != -1 && path_text(lock_file, path)) {
        struct stat held, named;
        // Someone may have deleted our lock file and another holder made a
        // new one: that one is not ours to remove.
        if (sys::fstat(descriptor, &held) == 0 && sys::lstat(path.c_str(), &named) == 0 &&
            (held.st_dev != named.st_dev || held.st_ino != named.st_ino))
            ours = 0;
        errno = 0;
    }
    if (ours)
        lock_file.remove(0);
    else
        errno = ENOENT;
    if (descriptor != -1) sys::close(descriptor);
    descriptor = -1;
    int e = errno;
    TRETURN_HEX(e);
}

int IsLocked(file &lock_file) {
    TRACED("::IsLocked", own_level);
    std::string path;
    int result = 1;
    if (path_text(lock_file, path)) {
        int fd = sys::open(path.c_str(), open_flags, test_mode);
        if (fd != -1) {
            struct flock fl;
            whole_file(fl, F_WRLCK);
            // Reports record locks of other open files, POSIX ones (lockf,
            // fcntl) included, whichever process holds them.
            if (sys::fcntl_lock(fd, F_OFD_GETLK, &fl) == -1)
                result = 1;
            else
                result = fl.l_type != F_UNLCK;
            close_keeping_errno(fd);
        }
    }
    TRETURN(result);
}

semaphore::semaphore(const ustring &lock_name, int flg, const zq_pathname &directory)
    : name(lock_name), lock_file(), descriptor(-1), flag(flg) {
    TRACED("semaphore::semaphore", own_level);
    TLOG(4, "Creating semaphore '%s'", text_of(name.mbcs_str()));
    zq_pathname p = lock_file_in(directory, name);
    lock_file.set_path(p);
    TLOG(4, "Lock file is '%s'", text_of(p.mbcs_str()));
}

semaphore::semaphore(const zq_pathname &path, int flg)
    : name(path.to_string()), lock_file(), descriptor(-1), flag(flg) {
    TRACED("semaphore::semaphore", own_level);
    name.to_lower(0, ustring::npos);
    TLOG(4, "Creating semaphore '%s'", text_of(name.mbcs_str()));
    zq_pathname p = lock_file_in(path.get_parent(), name);
    lock_file.set_path(p);
    TLOG(4, "Lock file is '%s'", text_of(p.mbcs_str()));
}

semaphore::~semaphore() {
    TRACED("semaphore::~semaphore", own_level);
    TLOG(4, "Destroing semaphore '%s'", text_of(name.mbcs_str()));
    signal();
}

int semaphore::wait2(zlong timeout) {
    TRACED("semaphore::wait2", own_level);
    if (descriptor != -1) {
        TLOG(5, "<><><><><> QUITTING");
        TRETURN_HEX(0);
    }
    zlong left = timeout == -1 ? hour : timeout;
    // Other negative values wait no time at all rather than spin.
    if (left < 0) left = 0;
    std::string path;
    path_text(lock_file, path);
    for (;;) {
        TLOG(4, "File '%s' to be Locked. _timeout is %d", path.c_str(), (int)left);
        // Short pauses, growing to a few milliseconds, so that a released
        // lock is taken at once; the seconds still count down as before,
        // one for each second paused.
        long pause_us = first_pause_us;
        long paused_us = 0;
        while (IsLocked(lock_file) && left > 0) {
            sys::pause_us(pause_us);
            paused_us += pause_us;
            if (pause_us < max_pause_us) pause_us *= 2;
            if (pause_us > max_pause_us) pause_us = max_pause_us;
            if (paused_us >= 1000000) {
                paused_us -= 1000000;
                --left;
            }
        }
        if (left <= 0) {
            TRETURN_HEX(1);
        }
        int e = Lock(lock_file, descriptor);
        if (e == 0) {
            TRETURN_HEX(0);
        }
        TLOG(2, "File '%s' cannot be Locked. errno is %d: %s", path.c_str(), e, error_text(e));
        // Losing the race to another taker is no error: wait for it again.
        int contended = e == EAGAIN || e == EACCES;
        if (contended || IsLocked(lock_file)) continue;
        TLOG(2, "File '%s' cannot be Locked because already locked errno is %d: %s", path.c_str(),
             e, error_text(e));
        TRETURN_HEX(2);
    }
}

int semaphore::trylock() {
    return wait2(1);
}

int semaphore::signal() {
    TRACED("semaphore::signal", own_level);
    if (descriptor == -1) {
        TRETURN_HEX(1);
    }
    int e = UnLock(lock_file, descriptor);
    if (e != 0) {
        std::string path;
        path_text(lock_file, path);
        TLOG(2, "File '%s' cannot be un-Locked. errno is %d", path.c_str(), e);
        TRETURN_HEX(0);
    }
    TRETURN_HEX(1);
}

int semaphore::_IsLocked() {
    TRACED("semaphore::_IsLocked", own_level);
    return IsLocked(lock_file);
}
