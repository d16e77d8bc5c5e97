// Read-only queries of file: existence, access, kind, links, size, mode,
// times and owners. Nothing is cached; every call asks the system again.
#include "fs/file.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "base/sys_calls.h"
#include "fs/file_calls.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

using file_calls::note_failure;
using file_calls::stat_traced;

}  // namespace

int file::exists() const {
    TRACED("file::exists", own_level);
    TLOG(4, "Testing for existence of: %s", path.mbcs_str());
    // An empty path is answered here, before any system call, so errno plays no part in the
    // result.
    if (path.empty()) {
        TLOG(3, "The path is empty");
        TRETURN(0);
    }
    if (sys::access(path.mbcs_str(), F_OK) == 0) {
        TRETURN(1);
    }
    // Copied at once, since any later call may overwrite errno.
    int err = errno;
    // Only these mean that nothing is there; a path through a regular file
    // (ENOTDIR) and the like count as existing.
    if (err == ENOENT || err == EINVAL || err == EACCES) {
        note_failure(saved_error, err, "Access failed with errno = %d", ztr_name_, ztr_own_);
        TRETURN(0);
    }
    TRETURN(1);
}

namespace {

// Common body of can_read and can_write. The caller hands in its own trace site, so that messages
// appear under the public method's name. POSIX access() judges by the real user and group IDs, not
// the effective ones, so in a set-user-ID process the answer can differ from what open() would
// allow.
int access_test(const zq_pathname &path, int how, int &saved_error, const trace_site &site) {
    TRACE_FOR(site);
    if (path.empty()) {
        TLOG(3, "The path is empty");
        return 0;
    }
    if (sys::access(path.mbcs_str(), how) == 0) return 1;
    note_failure(saved_error, errno, "Access failed with errno = %d", site.name, site.own);
    return 0;
}

}  // namespace

int file::can_read() const {
    TRACED("file::can_read", own_level);
    int r = access_test(path, R_OK, saved_error, TRACE_SITE);
    TRETURN(r);
}

int file::can_write() const {
    TRACED("file::can_write", own_level);
    int r = access_test(path, W_OK, saved_error, TRACE_SITE);
    TRETURN(r);
}

namespace {

// ENOTDIR means that a component before the last is no directory, as in /a/f.txt/x where f.txt is
// a regular file. errno is looked at only once stat has failed, because a success leaves it
// meaningless.
int blocked_by_file(const zq_pathname &path) {
    struct stat st;
    return sys::stat(path.mbcs_str(), &st) != 0 && errno == ENOTDIR;
}

}  // namespace

// Climbs from the path to its nearest existing ancestor and lets that one decide. With only the
// directory /a present, /a/b/c and /a/b are missing, then /a exists and is no regular file, so the
// answer is 1. If /a is a regular file, the first call already ends with 0: exists() gives 1 on
// ENOTDIR, and blocked_by_file() then holds. Write permission is not tested.
int file::can_create_path() const {
    TRACED("file::can_create_path", own_level);
    int r;
    if (exists()) {
        // exists() also answers 1 for a path that runs through a regular
        // file; nothing can be made there either.
        r = (is_file() || blocked_by_file(path)) ? 0 : 1;
    } else if (!path.is_absolute()) {
        // A missing relative path is accepted without a look at its parents.
        r = 1;
    } else if (path.is_root()) {
        // The root has no parent to ask, so the recursion must stop here.
        r = 0;
    } else {
        r = file(path.get_parent()).can_create_path();
    }
    TRETURN(r);
}

int file::is_file() const {
    TRACED("file::is_file", own_level);
    TLOG(4, "Testing whether this is a file: %s", path.mbcs_str());
    struct stat st;
    int r = 0;
    if (stat_traced(path, st, saved_error, ztr_name_, ztr_own_)) {
        // The mask keeps the file type bits and drops the permissions: 0x81A4, a regular file with
        // mode 0644, becomes 0x8000, while a directory's 0x41ED becomes 0x4000.
        r = (st.st_mode & 0xF000) == 0x8000 ? 1 : 0;
    }
    TRETURN(r);
}

int file::is_directory() const {
    TRACED("file::is_directory", own_level);
    struct stat st;
    int r = 0;
    if (stat_traced(path, st, saved_error, ztr_name_, ztr_own_)) {
        r = (st.st_mode & 0xF000) == 0x4000 ? 1 : 0;
    }
    TRETURN(r);
}

int file::is_link() const {
    TRACED("file::is_link", own_level);
    // One byte is enough, because only the success of readlink matters and a longer target is
    // merely cut.
    char one[1];
    errno = 0;
    ssize_t n = sys::readlink(path.mbcs_str(), one, sizeof one);
    int err = errno;
    int r = 1;
    // ERANGE complains of the small buffer, which still implies a link. An ordinary file fails
    // with EINVAL instead, so a plain "no" also leaves an error code in saved_error.
    if (n == -1 && err != ERANGE) {
        saved_error = err;
        TLOG(3, "The path '%s' is not a symbolic link or it does not exist. errno is: %d",
             path.mbcs_str(), err);
        r = 0;
    }
    TRETURN(r);
}

zlong file::references() {
    TRACED("file::references", own_level);
    TLOG(4, "Getting references on file: %s", path.mbcs_str());
    struct stat st;
    zlong r = -1;
    if (stat_traced(path, st, saved_error, ztr_name_, ztr_own_)) {
        r = (zlong)st.st_nlink;
        TLOG(4, "Determined references to be: %ld", (long)r);
    }
    TRETURN_LONG(r);
}

// Unlike its neighbours it neither traces nor touches saved_error: -1 is the sole sign of failure.
// Directories report 0 whatever st_size holds.
zlong file::get_size() const {
    struct stat st;
    if (sys::stat(path.mbcs_str(), &st) != 0) return -1;
    if ((st.st_mode & 0xF000) == 0x4000) return 0;
    return (zlong)st.st_size;
}

int file::get_file_attributes(zulong &mode) const {
    TRACED("file::get_file_attributes", own_level);
    TLOG(4, "File name is %s", path.mbcs_str());
    struct stat st;
    if (!stat_traced(path, st, saved_error, ztr_name_, ztr_own_)) {
        TRETURN(0);
    }
    // Assigned only after a successful stat, so on a 0 return the caller's variable keeps its old
    // value. The type bits come along with the permissions.
    mode = (zulong)st.st_mode;
    TLOG(4, "Getting file attributes for %s", path.mbcs_str());
    TLOG(4, "Got file attributes: %ld", (long)mode);
    TRETURN(1);
}

namespace {

enum stat_field { f_mtime, f_atime, f_ctime, f_uid, f_gid };

// Fetches one stat field for the time and owner getters below, tracing under the caller's site; -1
// stands for a failed stat.
zlong stat_number(const zq_pathname &path, stat_field which, int &saved_error, const trace_site &site) {
    TRACE_FOR(site);
    struct stat st;
    zlong r = -1;
    if (stat_traced(path, st, saved_error, site.name, site.own)) {
        switch (which) {
            case f_mtime: r = (zlong)st.st_mtime; break;
            case f_atime: r = (zlong)st.st_atime; break;
            case f_ctime: r = (zlong)st.st_ctime; break;
            case f_uid: r = (zlong)st.st_uid; break;
            case f_gid: r = (zlong)st.st_gid; break;
        }
    }
    TRETURN_LONG(r);
}

}  // namespace

zlong file::last_modified() const {
    TRACED("file::last_modified", own_level);
    return stat_number(path, f_mtime, saved_error, TRACE_SITE);
}

zlong file::last_write_time() const {
    TRACED("file::last_write_time", own_level);
    return stat_number(path, f_mtime, saved_error, TRACE_SITE);
}

zlong file::last_access_time() const {
    TRACED("file::last_access_time", own_level);
    return stat_number(path, f_atime, saved_error, TRACE_SITE);
}

zlong file::last_archive_time() const {
    TRACED("file::last_archive_time", own_level);
    return stat_number(path, f_atime, saved_error, TRACE_SITE);
}

// On POSIX systems st_ctime is the last status change, so a chmod moves it too.
zlong file::get_creation_time() const {
    TRACED("file::get_creation_time", own_level);
    return stat_number(path, f_ctime, saved_error, TRACE_SITE);
}

zlong file::get_owner() const {
    TRACED("file::get_owner", own_level);
    return stat_number(path, f_uid, saved_error, TRACE_SITE);
}

zlong file::get_group() const {
    TRACED("file::get_group", own_level);
    return stat_number(path, f_gid, saved_error, TRACE_SITE);
}
