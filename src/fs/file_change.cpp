// Changes of one object in place: permission bits, the lock test,
// directories, time stamps, owner and group; and temporary names.
#include "fs/file_handle.h"  // before <fcntl.h>, see there

#include "base/sys_calls.h"
#include "fs/file.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include "fs/file_calls.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;
const zulong temp_max = 999999;
const int temp_attempts = 200;
const zulong prefix_limit = 8;

using file_calls::error_text;
using file_calls::note_failure;
using file_calls::stat_traced;

// Whether this process could widen the permissions of a file it cannot
// write: chmod needs the owner (or the super-user) and a writable file system.
int could_change_mode(const char *path) {
    struct stat st;
    if (sys::stat(path, &st) != 0) return 0;
    uid_t me = ::geteuid();
    if (me != 0 && me != st.st_uid) return 0;
    struct statvfs vfs;
    if (sys::statvfs(path, &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0) return 0;
    return 1;
}

// Whether some other holder has a lock on any part of the open file. The
// query takes no lock and changes nothing.
int held_by_other(int fd) {
    struct flock fl;
    file_calls::whole_file(fl, F_WRLCK);
    if (sys::fcntl_lock(fd, F_OFD_GETLK, &fl) != 0) return 0;
    return fl.l_type != F_UNLCK;
}

}  // namespace

int file::set_file_attributes(zulong bits) {
    TRACED("file::set_file_attributes", own_level);
    struct stat st;
    if (!stat_traced(path, st, saved_error, ztr_name_, ztr_own_)) {
        TRETURN(0);
    }
    zulong current = (zulong)st.st_mode;
    TLOG(4, "Setting Mode of: %s", path.mbcs_str());
    TLOG(4, "Current file mode is %x", (unsigned)current);
    TLOG(4, "Setting low 3 nybbles to %x", (unsigned)bits);
    zulong wanted = (current & ~(zulong)0xFFF) | bits;
    TLOG(4, "Changing file mode to %x", (unsigned)wanted);
    if (sys::chmod(path.mbcs_str(), (mode_t)wanted) != 0) {
        note_failure(saved_error, errno, "Chmod failed with errno = %d", ztr_name_, ztr_own_);
        TRETURN(0);
    }
    TLOG(4, "Verifying mode was set:");
    if (!stat_traced(path, st, saved_error, ztr_name_, ztr_own_)) {
        TRETURN(0);
    }
    TLOG(4, "Mode was set to: %x", (unsigned)st.st_mode);
    int r = (zulong)st.st_mode == wanted ? 1 : 0;
    TRETURN(r);
}

int file::reset_attributes() {
    TRACED("file::reset_attributes", own_level);
    int r = set_file_attributes(0);
    if (!r) TLOG(4, "Error setting file attributes");
    TRETURN(r);
}

int file::set_write() {
    TRACED("file::set_write", own_level);
    zulong mode = 0;
    if (!get_file_attributes(mode)) {
        TLOG(4, "get_file_attributes() failed..");
        TRETURN(0);
    }
    int r = set_file_attributes(mode | 0x1C0);
    if (r) {
        TLOG(4, "We now have write permissions on the file");
    } else {
        TLOG(4, "set_write() failed..");
    }
    TRETURN(r);
}

// The test never widens the permissions to probe: a file this process cannot
// write is judged by whether its mode could be changed and by a lock query on
// a read-only descriptor; a writable one by an open for writing (which
// neither creates nor truncates) and the same query.
int file::is_locked(int) {
    TRACED("file::is_locked", own_level);
    if (!exists()) {
        TLOG(4, "File does *NOT* exist..");
        TRETURN(0);
    }
    int locked = 0;
    if (!can_write()) {
        TLOG(4, "Can **NOT** write to this file");
        zulong mode = 0;
        if (!get_file_attributes(mode)) {
            TLOG(4, "get_file_attributes() failed..");
            TRETURN(0);
        }
        TLOG(4, "Current attributes are: %x", (unsigned)mode);
        if (!could_change_mode(path.mbcs_str())) {
            TLOG(4, "set_write() failed... File could be Locked");
            TRETURN(1);
        }
        // O_NONBLOCK: a FIFO must not hold the test up.
        file_handle h(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (h.get_error() == 0 && held_by_other(h.get_handle())) {
            TLOG(4, "File is locked..");
            locked = 1;
        }
    } else {
        file_handle h(path, O_WRONLY | O_NONBLOCK | O_NOCTTY);
        if (h.get_error() != 0) {
            if (h.get_errno() == EACCES) {
                TLOG(4, "File is locked..");
                locked = 1;
            }
        } else if (held_by_other(h.get_handle())) {
            TLOG(4, "File is locked..");
            locked = 1;
        }
    }
    if (!locked) TLOG(4, "File does not appear to be locked (or error occured)..");
    TRETURN(locked);
}

int file::mk_dir() const {
    TRACED("file::mk_dir", own_level);
    if (sys::access(path.mbcs_str(), F_OK) == 0) {
        TRETURN(1);
    }
    if (sys::mkdir(path.mbcs_str(), 0777) != 0) {
        int err = errno;
        saved_error = err;
        TLOG(4, "Failed to create directory '%s'. errno = %d", path.mbcs_str(), err);
        TRETURN(0);
    }
    TRETURN(1);
}

int file::mk_tree() const {
    TRACED("file::mk_tree", own_level);
    int r;
    if (!path.is_valid()) {
        TLOG(2, " %s is NOT a valid path !!! ", path.mbcs_str());
        r = 0;
    } else if (exists()) {
        // exists() also answers 1 for a path through a regular file, where
        // no directory is or can be.
        struct stat st;
        r = (sys::stat(path.mbcs_str(), &st) != 0 && errno == ENOTDIR) ? 0 : 1;
    } else if (mk_dir()) {
        r = 1;
    } else if (!get_volume().exists()) {
        r = 0;
    } else {
        TLOG(4, "Recursively creating tree '%s'", path.mbcs_str());
        zq_pathname parent = path.get_parent();
        if (parent.empty() || !file(parent).mk_tree()) {
            r = 0;
        } else {
            r = mk_dir();
        }
    }
    TRETURN(r);
}

int file::set_time_stamps(struct utimbuf *times) {
    TRACED("file::set_time_stamps", own_level);
    int rc = sys::utime(path.mbcs_str(), times);
    if (rc != 0) {
        int err = errno;
        TLOG(4, "Utime failed with rc = %d..", rc);
        TLOG(4, "Utime failed with errno  = %d..", err);
        TLOG(4, "ERROR -- %s", error_text(err));
        saved_error = err;
        TRETURN(0);
    }
    TRETURN(1);
}

int file::set_owner(zlong uid) const {
    TRACED("file::set_owner", own_level);
    TLOG(4, "Setting owner of %s to %ld", path.mbcs_str(), (long)uid);
    if (sys::chown(path.mbcs_str(), (uid_t)uid, (gid_t)-1) != 0) {
        int err = errno;
        TLOG(4, "Failed to get set new owner (chown failed)..");
        TLOG(4, "ERROR -- %s", error_text(err));
        TRETURN(0);
    }
    TRETURN(1);
}

int file::set_group(zlong gid) const {
    TRACED("file::set_group", own_level);
    TLOG(4, "Setting group of %s to %ld", path.mbcs_str(), (long)gid);
    if (sys::chown(path.mbcs_str(), (uid_t)-1, (gid_t)gid) != 0) {
        int err = errno;
        TLOG(4, "Failed to get set new group (chown failed)..");
        TLOG(4, "ERROR -- %s", error_text(err));
        TRETURN(0);
    }
    TRETURN(1);
}

// ---- temporary names --------------------------------------------------------

namespace {

void format_temp_name(char *name, const ustring &prefix, zulong number) {
    std::snprintf(name, ULVEX_TEMP_NAME_SIZE, "%s%06lu", prefix.mbcs_str(),
                  (unsigned long)number);
}

}  // namespace

zulong binary_search(char *name, const zq_pathname &dir, const ustring &prefix, zulong max) {
    TRACED("::binary_search", own_level);
    zulong lo = 0, hi = max, d = 30;
    zulong prev_lo = 0, prev_hi = 0;
    zulong steps = 0;
    for (int probe = 0; probe < 50; ++probe) {
        format_temp_name(name, prefix, max - d);
        zq_pathname candidate(dir);
        candidate += name;
        int found = sys::access(candidate.mbcs_str(), F_OK) == 0;
        TLOG(4, "between [%ld, %ld] check for : %ld -> %s", (long)lo, (long)hi, (long)d,
             found ? "found" : "NOT found");
        if (found) {
            lo = d;
        } else {
            hi = d;
        }
        // Unsigned on purpose: the first round never stops the search.
        if ((zulong)(lo - prev_lo) < 2 && (zulong)(prev_hi - hi) < 2) break;
        d = lo + (hi - lo) / 2;
        prev_lo = lo;
        prev_hi = hi;
        ++steps;
    }
    if (d > max) d = max - 1;
    TLOG(4, "returning with %ld in %ld steps ...", (long)(max - d), (long)steps);
    return max - d;
}

namespace {

// What makes one candidate name: 1 made, 0 taken (the next name is tried),
// -1 a failure that another name would not mend.
typedef int (*name_maker)(const char *path, void *context);

int make_regular(const char *path, void *) {
    int fd = sys::open(path, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd == -1) return 0;
    sys::close(fd);
    return 1;
}

int make_directory(const char *path, void *) { return sys::mkdir(path, 0777) == 0 ? 1 : 0; }

// Gives the unnamed file open at *context the name path, unless it is taken.
int link_unnamed(const char *path, void *context) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", *static_cast<int *>(context));
    if (sys::linkat(AT_FDCWD, proc, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return 1;
    return errno == EEXIST ? 0 : -1;
}

// Content that holds its own name, written unnamed for one candidate name
// and linked in under it.
struct named_content {
    int (*fill)(int fd, const char *path, void *context);
    void *context;
    mode_t mode;
    const char *dir;
};

int write_and_link(const char *path, void *context) {
    named_content *c = static_cast<named_content *>(context);
    int fd = sys::open(c->dir, O_TMPFILE | O_WRONLY, c->mode);
    if (fd == -1) return -1;
    int made = -1;
    if (c->fill(fd, path, c->context) != 0 && sys::fsync(fd) == 0) made = link_unnamed(path, &fd);
    int err = errno;
    sys::close(fd);
    errno = err;
    return made;
}

// The first name of prefix and six digits in dir that `make` takes, searched
// down from the highest in use; null when none.
file *make_temp_name(const zq_pathname &dir, const ustring &prefix, name_maker make, void *context) {
    TRACED("file::make_temp_name", own_level);
    if (prefix.size() >= prefix_limit) {
        TLOG(2, "Invalid paremeter prefix: '%s'", prefix.mbcs_str());
        return nullptr;
    }
    char name[ULVEX_TEMP_NAME_SIZE];
    zulong n = binary_search(name, dir, prefix, temp_max);
    for (int failed = 0;; ++failed, --n) {
        if (n == 0) return nullptr;
        if (failed >= temp_attempts) {
            TLOG(1, "Unable to open a temporary file after 200 steps, exiting ... ");
            return nullptr;
        }
        format_temp_name(name, prefix, n);
        zq_pathname candidate(dir);
        candidate += name;
        if (!dir.empty() && !file(dir).mk_tree()) {
            TLOG(2, "Error creating the parent directory '%s'!", dir.mbcs_str());
            return nullptr;
        }
        const char *p = candidate.mbcs_str();
        int made = make(p, context);
        if (made < 0) return nullptr;
        if (made == 0) continue;
        file *f = new (std::nothrow) file(candidate);
        if (f == nullptr) {
            struct stat st;
            if (sys::lstat(p, &st) == 0 && S_ISDIR(st.st_mode))
                sys::rmdir(p);
            else
                sys::unlink(p);
            return nullptr;
        }
        TLOG(4, make == make_directory ? "Unique directory '%s' found !" : "Unique file '%s' found !", p);
        return f;
    }
}

}  // namespace

file *file::get_temp_name(const zq_pathname &dir, const ustring &prefix, int kind) {
    TRACED("file::get_temp_name", own_level);
    TLOG(4, "Looking up for Unique file under '%s' directory", dir.mbcs_str());
    return make_temp_name(dir, prefix, kind ? make_regular : make_directory, nullptr);
}

namespace {

struct named_fill {
    int (*fill)(int fd, const char *path, void *context);
    void *context;
    const char *path;
};

int fill_named(int fd, void *context) {
    named_fill *f = static_cast<named_fill *>(context);
    return f->fill(fd, f->path, f->context);
}

struct plain_fill {
    int (*fill)(int fd, void *context);
    void *context;
};

int fill_plain(int fd, const char *, void *context) {
    plain_fill *f = static_cast<plain_fill *>(context);
    return f->fill(fd, f->context);
}

// An unnamed file open for writing in dir, or -1; *name_first is set when the
// file system has no unnamed files and the caller must take the name first.
int open_unnamed(trace_site site, const zq_pathname &dir, mode_t mode, bool *name_first) {
    TRACE_FOR(site);
    *name_first = false;
    if (dir.empty() || !file(dir).mk_tree()) {
        TLOG(2, "Error creating the parent directory '%s'!", dir.mbcs_str());
        return -1;
    }
    int fd = sys::open(dir.mbcs_str(), O_TMPFILE | O_WRONLY, mode);
    if (fd == -1 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        TLOG(3, "no unnamed files in '%s': the name comes first", dir.mbcs_str());
        *name_first = true;
    }
    return fd;
}

// Without unnamed files: the name is taken first and the content replaces
// the empty file.
file *write_name_first(const zq_pathname &dir, const ustring &prefix,
                       int (*fill)(int fd, const char *path, void *context), void *context, mode_t mode) {
    file *made = file::get_temp_name(dir, prefix, 1);
    if (made == nullptr) return nullptr;
    named_fill f{fill, context, made->get_path().mbcs_str()};
    sys::replace_options options;
    options.mode = mode;
    if (!sys::replace_atomically(made->get_path().mbcs_str(), fill_named, &f, options)) {
        made->remove(0);
        delete made;
        return nullptr;
    }
    return made;
}

}  // namespace

file *file::write_temp_name(const zq_pathname &dir, const ustring &prefix, int (*fill)(int fd, void *context),
                            void *context, mode_t mode) {
    TRACED("file::write_temp_name", own_level);
    bool name_first;
    int fd = open_unnamed(TRACE_SITE, dir, mode, &name_first);
    if (fd == -1) {
        if (!name_first) return nullptr;
        plain_fill f{fill, context};
        return write_name_first(dir, prefix, fill_plain, &f, mode);
    }
    // The content does not hold its name: written once, then linked under
    // the first free name.
    file *made = nullptr;
    if (fill(fd, context) != 0 && sys::fsync(fd) == 0) made = make_temp_name(dir, prefix, link_unnamed, &fd);
    int err = errno;
    sys::close(fd);
    if (made != nullptr) sys::sync_directory(dir.mbcs_str());
    errno = err;
    return made;
}

file *file::write_temp_name(const zq_pathname &dir, const ustring &prefix,
                            int (*fill)(int fd, const char *path, void *context), void *context, mode_t mode) {
    TRACED("file::write_temp_name", own_level);
    bool name_first;
    int fd = open_unnamed(TRACE_SITE, dir, mode, &name_first);
    if (fd == -1) return name_first ? write_name_first(dir, prefix, fill, context, mode) : nullptr;
    sys::close(fd);
    named_content c{fill, context, mode, dir.mbcs_str()};
    file *made = make_temp_name(dir, prefix, write_and_link, &c);
    if (made != nullptr) sys::sync_directory(dir.mbcs_str());
    return made;
}
