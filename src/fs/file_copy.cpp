// Copy, rename and removal of files and directory trees.
//
// The walks through a tree go from one open directory to the next by the
// entries' own names (openat, fstatat, unlinkat with O_NOFOLLOW), never by
// rebuilt path texts: a symbolic link inside the tree is copied or removed
// as a link and never followed, and a name cannot be rewritten into one that
// leads out of the tree.
#include "fs/file_handle.h"  // before <fcntl.h>, see there

#include "base/sys_calls.h"
#include "base/owned_buffer.h"
#include "fs/file.h"

#include <memory>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <new>
#include <string>
#include <vector>

#include "fs/file_calls.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;
// Permission bits a copy carries: set-user-id and set-group-id stay behind,
// the copy belongs to whoever made it.
const zulong copied_bits = 01777;
const int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Longest link text a copy takes over.
const size_t link_limit = 1u << 16;

using file_calls::error_text;
using file_calls::is_dot_entry;

// ---- names of one directory -------------------------------------------------

// Directory entries are outside data: the names are kept in a vector that
// grows with the listing, and a failed allocation ends the listing.
struct name_list {
    std::vector<std::string> names;
    size_t count = 0;
    const char *operator[](size_t i) const { return names[i].c_str(); }

    int add(const char *name) {
        try {
            names.emplace_back(name);
        } catch (const std::bad_alloc &) {
            return 0;
        }
        count = names.size();
        return 1;
    }
};

// Reads all entry names of the open directory dfd, "." and ".." left out.
// The names are taken before anything in the directory changes.
int read_names(int dfd, name_list &out) {
    int fd = sys::dup(dfd);
    if (fd == -1) return 0;
    DIR *d = sys::fdopendir(fd);
    if (d == nullptr) {
        sys::close(fd);
        return 0;
    }
    ::rewinddir(d);
    int ok = 1;
    for (;;) {
        errno = 0;
        struct dirent *e = sys::readdir(d);
        if (e == nullptr) {
            if (errno != 0) ok = 0;
            break;
        }
        if (is_dot_entry(e->d_name)) continue;
        if (!out.add(e->d_name)) {
            ok = 0;
            break;
        }
    }
    sys::closedir(d);
    return ok;
}

int open_at(int dfd, const char *name, int flags, mode_t mode) {
    return sys::openat(dfd, name, flags, mode);
}

int open_path(const char *path, int flags, mode_t mode) {
    return open_at(AT_FDCWD, path, flags, mode);
}

// ---- data -------------------------------------------------------------------

// Copies everything from `from` onto `to` and cuts `to` after the copied
// bytes, so a longer old target keeps no stale tail. Cutting at the end
// instead of truncating on open keeps a copy of a file onto itself harmless.
int copy_data(int from, int to) {
    long long total = sys::copy_fd(from, to);
    if (total < 0) return 0;
    return sys::ftruncate(to, (off_t)total) == 0;
}

// ---- copy of a tree ---------------------------------------------------------

struct tree_root {
    dev_t dev;
    ino_t ino;
};

int copy_tree(int sfd, int dfd, const zq_pathname &spath, const zq_pathname &tpath,
              const tree_root &root, const file &self);

int copy_link_at(int sfd, int dfd, const char *name, const struct stat &st) {
    size_t size = (size_t)st.st_size + 1;
    if (size < 64) size = 64;
    for (;;) {
        if (size > link_limit) return 0;
        std::unique_ptr<char[]> owned = base::try_buffer<char>(size);
        char *text = owned.get();
        if (text == nullptr) return 0;
        ssize_t n = sys::readlinkat(sfd, name, text, size);
        if (n < 0) return 0;
        if ((size_t)n >= size) {  // may be cut: try a larger buffer
            size *= 2;
            continue;
        }
        text[n] = 0;
        int rc = sys::symlinkat(text, dfd, name);
        if (rc != 0 && errno == EEXIST) {
            // Only an old link is replaced; anything else stays and fails.
            struct stat old;
            if (sys::fstatat(dfd, name, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(old.st_mode) &&
                sys::unlinkat(dfd, name, 0) == 0) {
                rc = sys::symlinkat(text, dfd, name);
            }
        }
        return rc == 0;
    }
}

int copy_regular_at(int sfd, int dfd, const char *name, const struct stat &st) {
    int from = sys::open_regular_nofollow_at(sfd, name, O_RDONLY | O_NONBLOCK);
    if (from == -1) return 0;
    int to = open_at(dfd, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (to == -1) {
        sys::close(from);
        return 0;
    }
    struct stat ts;
    int ok = sys::fstat(to, &ts) == 0 && S_ISREG(ts.st_mode) && copy_data(from, to);
    if (ok) sys::fchmod(to, (mode_t)(st.st_mode & copied_bits));
    sys::close(from);
    if (sys::close(to) != 0) ok = 0;
    return ok;
}

int copy_dir_at(int sfd, int dfd, const char *name, const struct stat &st,
                const zq_pathname &spath, const zq_pathname &tpath, const tree_root &root,
                const file &self) {
    const char *const ztr_name_ = "file::copy";
    const int ztr_own_ = own_level;
    if (st.st_dev == root.dev && st.st_ino == root.ino) {
        TLOG(2, "Cannot copy '%s' into itself", spath.mbcs_str());
        return 0;
    }
    if (sys::mkdirat(dfd, name, 0777) != 0 && errno != EEXIST) return 0;
    int from = open_at(sfd, name, dir_flags, 0);
    if (from == -1) return 0;
    int to = open_at(dfd, name, dir_flags, 0);
    if (to == -1) {
        sys::close(from);
        return 0;
    }
    int ok = copy_tree(from, to, spath, tpath, root, self);
    // The permissions come last, so a read-only source still gets its entries.
    if (ok) sys::fchmod(to, (mode_t)(st.st_mode & copied_bits));
    sys::close(from);
    sys::close(to);
    return ok;
}

int copy_tree(int sfd, int dfd, const zq_pathname &spath, const zq_pathname &tpath,
              const tree_root &root, const file &self) {
    const char *const ztr_name_ = "file::copy";
    const int ztr_own_ = own_level;
    name_list names;
    if (!read_names(sfd, names)) {
        TLOG(2, "Cannot list directory '%s'. errno = %d", spath.mbcs_str(), errno);
        return 0;
    }
    for (size_t i = 0; i < names.count; ++i) {
        const char *name = names[i];
        ustring uname(name);
        zq_pathname s = spath + uname;
        zq_pathname t = tpath + uname;
        struct stat st;
        int ok = 0;
        if (sys::fstatat(sfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) {
                ok = copy_link_at(sfd, dfd, name, st);
            } else if (S_ISDIR(st.st_mode)) {
                ok = copy_dir_at(sfd, dfd, name, st, s, t, root, self);
            } else if (S_ISREG(st.st_mode)) {
                ok = copy_regular_at(sfd, dfd, name, st);
            } else {
                TLOG(2, "'%s' is no regular file, directory or link", s.mbcs_str());
            }
        }
        if (!ok) {
            TLOG(2, "Failed to copy file '%s' to '%s'. errno = %d", s.mbcs_str(), t.mbcs_str(),
                 self.error());
            return 0;
        }
    }
    return 1;
}

// ---- removal of a tree ------------------------------------------------------

void empty_dir_at(int dfd);

// Removes one entry of dfd; a directory is emptied first, a link goes as a
// link. The outcome shows in the final rmdir of the caller.
void remove_entry_at(int dfd, const char *name) {
    struct stat st;
    if (sys::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        int sub = open_at(dfd, name, dir_flags, 0);
        if (sub != -1) {
            empty_dir_at(sub);
            sys::close(sub);
        }
        sys::unlinkat(dfd, name, AT_REMOVEDIR);
        return;
    }
    sys::unlinkat(dfd, name, 0);
}

void empty_dir_at(int dfd) {
    name_list names;
    read_names(dfd, names);
    for (size_t i = 0; i < names.count; ++i) remove_entry_at(dfd, names[i]);
}

int remove_matching_at(int dfd, const name_list &names, const ustring &pattern, int recursive) {
    int ok = 1;
    for (size_t i = 0; i < names.count && ok; ++i) {
        const char *name = names[i];
        int matches = ustring(name).matches_pattern(pattern, 0);
        struct stat st;
        int is_dir = sys::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        if (is_dir && recursive) {
            int sub = open_at(dfd, name, dir_flags, 0);
            name_list inner;
            if (sub == -1 || !read_names(sub, inner)) {
                ok = 0;
            } else {
                ok = remove_matching_at(sub, inner, pattern, recursive);
            }
            if (sub != -1) sys::close(sub);
            sys::unlinkat(dfd, name, AT_REMOVEDIR);
        } else if (is_dir) {
            if (matches) sys::unlinkat(dfd, name, AT_REMOVEDIR);
        } else if (matches) {
            ok = sys::unlinkat(dfd, name, 0) == 0;
        }
    }
    return ok;
}

int is_symlink(const char *path) {
    struct stat st;
    return sys::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

int file::copy(file &target, int recursive) {
    TRACED("file::copy", own_level);
    zulong saved = 0;
    int known = get_file_attributes(saved);
    if (is_directory()) {
        TLOG(4, "File is a directory. Create it...");
        if (!target.mk_dir()) {
            TLOG(2, "Failed to create directory. errno = %d", target.error());
            TRETURN(0);
        }
        if (recursive) {
            TLOG(4, "Recurse flag set. Copying recursively...");
            int from = open_path(path.mbcs_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
            int to = open_path(target.get_path().mbcs_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
            struct stat ts;
            int ok = from != -1 && to != -1 && sys::fstat(to, &ts) == 0;
            if (!ok) {
                TLOG(2, "Cannot list directory '%s'. errno = %d", path.mbcs_str(), errno);
            } else {
                tree_root root = {ts.st_dev, ts.st_ino};
                ok = copy_tree(from, to, path, target.get_path(), root, *this);
            }
            if (from != -1) sys::close(from);
            if (to != -1) sys::close(to);
            if (!ok) {
                TRETURN(0);
            }
        }
    } else {
        int from = open_path(path.mbcs_str(), O_RDONLY | O_CLOEXEC, 0);
        if (from == -1) {
            TLOG(4, "Failed to open source file '%s' for copy.", path.mbcs_str());
            TRETURN(0);
        }
        int to = open_path(target.get_path().mbcs_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (to == -1) {
            sys::close(from);
            TLOG(4, "Failed to open target file '%s' for copy.", target.get_path().mbcs_str());
            TRETURN(0);
        }
        int ok = copy_data(from, to);
        sys::close(from);
        if (sys::close(to) != 0) ok = 0;
        if (!ok) {
            TLOG(4, "Unexpected error while writing to target file '%s'",
                 target.get_path().mbcs_str());
            TRETURN(0);
        }
    }
    // A mode that could not be read is not applied: it would clear them all.
    if (known) {
        target.set_file_attributes(saved & copied_bits);
    } else {
        TLOG(3, "Mode of '%s' unknown, permissions of '%s' left as they are", path.mbcs_str(),
             target.get_path().mbcs_str());
    }
    TRETURN(1);
}

int file::rename_to(const zq_pathname &target, int fallback) {
    TRACED("file::rename_to", own_level);
    zulong saved = 0;
    int known = get_file_attributes(saved);
    if (sys::rename(path.mbcs_str(), target.mbcs_str()) == 0) {
        path = target;
        if (known) set_file_attributes(saved & 07777);
        TRETURN(1);
    }
    int err = errno;
    saved_error = err;
    TLOG(3, "Cannot rename from '%s' to '%s'. errno = %d", path.mbcs_str(), target.mbcs_str(),
         err);
    if (!fallback) {
        TRETURN(0);
    }
    TLOG(4, "Rename from '%s' to '%s' failed...", path.mbcs_str(), target.mbcs_str());
    TLOG(4, "Rename returned with errno = %d", err);
    TLOG(4, "Copy src file on trg file");
    file to(target);
    // A directory is copied whole, so that removing the source loses nothing;
    // a copy that fails leaves the source as it is.
    if (!copy(to, is_directory())) {
        TLOG(2, "Copy file <%s> to <%s> failed", path.mbcs_str(), target.mbcs_str());
        TRETURN(0);
    }
    TLOG(4, "Copy file succeeded");
    if (!remove(1)) {
        TLOG(3, "Remove file <%s> failed", path.mbcs_str());
    } else {
        TLOG(4, "Remove file <%s> succeeded", path.mbcs_str());
    }
    path = target;
    if (known) set_file_attributes(saved & copied_bits);
    TRETURN(1);
}

int file::remove(int recursive) const {
    TRACED("file::remove", own_level);
    const char *p = path.mbcs_str();
    // The outcome of unlinking a link or removing a file.
    auto removed = [&](int rc) {
        if (rc != 0) {
            int err = errno;
            saved_error = err;
            TLOG(4, "Remove failed..");
            TLOG(4, "ERROR -- %s", error_text(err));
            return 0;
        }
        return 1;
    };
    // A link is removed itself, never what it points to.
    if (is_symlink(p)) {
        int r = removed(sys::unlink(p));
        TRETURN(r);
    }
    if (!exists()) {
        TLOG(4, "Does not exist..");
        TRETURN(1);
    }
    if (is_directory()) {
        if (recursive) {
            int fd = open_path(p, dir_flags, 0);
            name_list names;
            if (fd == -1 || !read_names(fd, names)) {
                if (fd != -1) sys::close(fd);
                TLOG(4, "Cannot create list..");
                TRETURN(0);
            }
            for (size_t i = 0; i < names.count; ++i) remove_entry_at(fd, names[i]);
            sys::close(fd);
        }
        if (sys::rmdir(p) != 0) {
            saved_error = errno;
            TLOG(4, "Rmdir failed..");
            TRETURN(0);
        }
        TRETURN(1);
    }
    int r = removed(sys::unlink(p));
    TRETURN(r);
}

int file::remove(const ustring &pattern, int recursive) {
    TRACED("file::remove", own_level);
    const char *p = path.mbcs_str();
    // A link to a directory is no directory of this tree.
    if (!exists() || !is_directory() || is_symlink(p)) {
        TRETURN(1);
    }
    int fd = open_path(p, dir_flags, 0);
    name_list names;
    if (fd == -1 || !read_names(fd, names)) {
        if (fd != -1) sys::close(fd);
        TLOG(2, "Cannot create list..");
        TRETURN(0);
    }
    int ok = remove_matching_at(fd, names, pattern, recursive);
    sys::close(fd);
    // Goes only when it has become empty.
    sys::rmdir(p);
    TRETURN(ok);
}
