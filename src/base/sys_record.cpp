/*
 * Installs wrappers in the shared table `calls` that pass each call on to the table found at
 * start() and append an op to a log for successful changes. Lookups made for the log use
 * real_calls, so a fault layer underneath neither counts nor fails them. Names that a call removes
 * or moves are resolved before it, new nodes after it, and wrappers that look things up after a
 * call put errno back. One heap object holds the log; stop() leaves it readable and the next
 * start() frees it. A layer underneath must be started before this one and stopped after it.
 */
#include "base/sys_record.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "base/sys_calls.h"

namespace sys {
namespace record {

namespace {

// Heap objects made by start(): nothing of this runs at load time.
struct recorder {
    // The table in use at start(): where the wrappers send their calls, and what stop() puts back.
    call_table below;
    // The file system being logged; nodes that look() or look_fd() find on another one are passed
    // over.
    dev_t dev = 0;
    int active = 1;
    std::vector<op> ops;
    // Latest generation of each inode number created while recording. A number that is missing
    // here has generation 0.
    std::map<unsigned long, unsigned> gens;
    // One counter for all inode numbers, so a generation is never given twice in a log: the first
    // two files created get 1 and 2, whatever their numbers.
    unsigned next_gen = 0;
};
// Null until the first start(). It stays set after stop(), which is what lets log() and current()
// answer then.
recorder *on;

node_id id_of(const struct stat &st) {
    node_id id;
    id.ino = (unsigned long)st.st_ino;
    auto it = on->gens.find(id.ino);
    // Uses find and not [], so that asking about an old file adds no entry.
    id.gen = it == on->gens.end() ? 0 : it->second;
    return id;
}
node_id fresh(const struct stat &st) {
    // Replaces the number's earlier generation. If a file with generation 0 is removed and its
    // number comes back as the fifth creation, the new file is generation 5, while ops already
    // logged keep 0.
    on->gens[(unsigned long)st.st_ino] = ++on->next_gen;
    return id_of(st);
}
// The node at dfd/name without following a last link; 0 when none or on
// another file system.
int look(int dfd, const char *name, int flags, struct stat &st) {
    // A last link is followed when flags is 0, which is how parent() looks up directories and
    // rec_chmod its target.
    if (real_calls.fstatat(dfd, name, &st, flags) != 0) return 0;
    return st.st_dev == on->dev;
}
int look_fd(int fd, struct stat &st) {
    if (real_calls.fstat(fd, &st) != 0) return 0;
    return st.st_dev == on->dev;
}
// The directory holding dfd/name and the last name; 0 when it is elsewhere.
int parent(int dfd, const char *name, node_id &dir, std::string &base) {
    // Splits at the last slash: "a/b/c" gives directory "a/b" and name "c". Without a slash the
    // directory is dfd itself, or "." for AT_FDCWD.
    const char *slash = std::strrchr(name, '/');
    struct stat st;
    int ok;
    if (slash == nullptr) {
        base = name;
        ok = dfd == AT_FDCWD ? look(AT_FDCWD, ".", 0, st) : look_fd(dfd, st);
    } else {
        base = slash + 1;
        std::string d(name, (size_t)(slash - name));
        // For "/x" nothing is left before the slash, and the directory is the root.
        if (d.empty()) d = "/";
        ok = look(dfd, d.c_str(), 0, st);
    }
    if (ok) dir = id_of(st);
    return ok;
}
void add(op o) { on->ops.push_back(std::move(o)); }

int opened(int dfd, const char *name, int flags, mode_t mode, int (*call)(int, const char *, int, mode_t)) {
    struct stat st;
    // Has to be asked before the call: afterwards a file that O_CREAT made looks like one that was
    // there. A lookup that fails with anything but ENOENT counts as existing, so no creation is
    // logged on a guess.
    int existed = look(dfd, name, AT_SYMLINK_NOFOLLOW, st) || errno != ENOENT;
    int fd = call(dfd, name, flags, mode);
    if (fd == -1) return fd;
    int saved = errno;
    // O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is compared; a plain test for
    // non-zero would also match the opening of a directory. The op keeps an empty dir, as the file
    // has no name yet.
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        if (look_fd(fd, st)) {
            op o{create_file, fresh(st), {}, {}, {}, {}, {}, {}, 0, st.st_mode};
            add(o);
        }
    } else if ((flags & O_CREAT) && !existed) {
        // A new file starts empty, so O_TRUNC together with a creation is logged as the creation
        // alone.
        op o{create_file, {}, {}, {}, {}, {}, {}, {}, 0, 0};
        if (look_fd(fd, st) && parent(dfd, name, o.dir, o.name)) {
            o.node = fresh(st);
            o.mode = st.st_mode;
            add(o);
        }
    } else if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY && look_fd(fd, st) &&
               S_ISREG(st.st_mode)) {
        // The offset of 0 is the new size.
        op o{truncate_file, id_of(st), {}, {}, {}, {}, {}, {}, 0, 0};
        add(o);
    }
    errno = saved;
    return fd;
}
// This and open_at give both calls one signature, so opened() can serve both while each still
// reaches its own entry in the table below.
int open_at_cwd(int, const char *path, int flags, mode_t mode) { return on->below.open(path, flags, mode); }
int open_at(int dfd, const char *name, int flags, mode_t mode) {
    return on->below.openat(dfd, name, flags, mode);
}
int rec_open(const char *path, int flags, mode_t mode) {
    return opened(AT_FDCWD, path, flags, mode, open_at_cwd);
}
int rec_openat(int dfd, const char *name, int flags, mode_t mode) {
    return opened(dfd, name, flags, mode, open_at);
}
void wrote(int fd, const void *buf, ssize_t n, off_t at) {
    struct stat st;
    // n is what the call returned, not what was asked for: if a fault cuts 10 bytes to 5, 5 are
    // logged. Errors and empty writes leave no op, nor do pipes and other nodes that are not
    // regular files.
    if (n <= 0 || !look_fd(fd, st) || !S_ISREG(st.st_mode)) return;
    op o{write_data, id_of(st), {}, {}, {}, {}, {}, std::string((const char *)buf, (size_t)n), at, 0};
    add(o);
}
ssize_t rec_write(int fd, const void *buf, size_t n) {
    off_t at;
    // The position is taken before the write moves it. With O_APPEND the data goes to the end
    // whatever the file offset is, so the size is used: appending to a 100-byte file is logged at
    // 100.
    if (::fcntl(fd, F_GETFL) & O_APPEND) {
        struct stat st;
        at = real_calls.fstat(fd, &st) == 0 ? st.st_size : 0;
    } else {
        at = real_calls.lseek(fd, 0, SEEK_CUR);
    }
    ssize_t r = on->below.write(fd, buf, n);
    int saved = errno;
    // lseek gives -1 on a descriptor that cannot seek, such as a pipe; there is no offset to log
    // then.
    if (at >= 0) wrote(fd, buf, r, at);
    errno = saved;
    return r;
}
ssize_t rec_pwrite(int fd, const void *buf, size_t n, off_t at) {
    ssize_t r = on->below.pwrite(fd, buf, n, at);
    int saved = errno;
    wrote(fd, buf, r, at);
    errno = saved;
    return r;
}
int rec_ftruncate(int fd, off_t size) {
    int r = on->below.ftruncate(fd, size);
    struct stat st;
    int saved = errno;
    if (r == 0 && look_fd(fd, st)) {
        op o{truncate_file, id_of(st), {}, {}, {}, {}, {}, {}, size, 0};
        add(o);
    }
    errno = saved;
    return r;
}
void synced(int fd) {
    struct stat st;
    if (!look_fd(fd, st)) return;
    // A sync of a directory concerns its entries and one of a file its data, so the node's type
    // picks the op. fsync and fdatasync are logged alike.
    op o{S_ISDIR(st.st_mode) ? sync_dir : sync_file, id_of(st), {}, {}, {}, {}, {}, {}, 0, 0};
    add(o);
}
int rec_fsync(int fd) {
    int r = on->below.fsync(fd);
    int saved = errno;
    if (r == 0) synced(fd);
    errno = saved;
    return r;
}
int rec_fdatasync(int fd) {
    int r = on->below.fdatasync(fd);
    int saved = errno;
    if (r == 0) synced(fd);
    errno = saved;
    return r;
}
int rec_syncfs(int fd) {
    int r = on->below.syncfs(fd);
    if (r == 0) add(op{sync_all, {}, {}, {}, {}, {}, {}, {}, 0, 0});
    return r;
}
// A rename (flags of renameat2) of a node found before the call.
int renamed(int fd1, const char *from, int fd2, const char *to, unsigned flags) {
    op o{flags & RENAME_EXCHANGE ? exchange_entries : rename_entry, {}, {}, {}, {}, {}, {}, {}, 0, 0};
    struct stat st, st2;
    // Resolved before the call, because afterwards `from` is gone or, in an exchange, names the
    // other node. If any part cannot be found on the logged file system, the call still goes
    // through but leaves no op.
    int known = look(fd1, from, AT_SYMLINK_NOFOLLOW, st) && parent(fd1, from, o.dir, o.name) &&
                parent(fd2, to, o.dir2, o.name2);
    if (known) o.node = id_of(st);
    if (known && (flags & RENAME_EXCHANGE)) {
        if (look(fd2, to, AT_SYMLINK_NOFOLLOW, st2))
            o.node2 = id_of(st2);
        else
            known = 0;
    }
    // Without flags even a plain rename reaches the table below as renameat.
    int r = flags == 0 ? on->below.renameat(fd1, from, fd2, to) : on->below.renameat2(fd1, from, fd2, to, flags);
    if (r == 0 && known) {
        int saved = errno;
        add(o);
        errno = saved;
    }
    return r;
}
int rec_rename(const char *from, const char *to) { return renamed(AT_FDCWD, from, AT_FDCWD, to, 0); }
int rec_renameat(int fd1, const char *from, int fd2, const char *to) { return renamed(fd1, from, fd2, to, 0); }
int rec_renameat2(int fd1, const char *from, int fd2, const char *to, unsigned flags) {
    return renamed(fd1, from, fd2, to, flags);
}
int removed(int dfd, const char *name, int flags) {
    op o{flags & AT_REMOVEDIR ? remove_dir : unlink_entry, {}, {}, {}, {}, {}, {}, {}, 0, 0};
    struct stat st;
    // The node can be identified only while its name still exists.
    int known = look(dfd, name, AT_SYMLINK_NOFOLLOW, st) && parent(dfd, name, o.dir, o.name);
    if (known) o.node = id_of(st);
    // unlink and rmdir also arrive here and reach the table below as unlinkat; AT_REMOVEDIR tells
    // them apart.
    int r = on->below.unlinkat(dfd, name, flags);
    if (r == 0 && known) {
        int saved = errno;
        add(o);
        errno = saved;
    }
    return r;
}
int rec_unlink(const char *path) { return removed(AT_FDCWD, path, 0); }
int rec_unlinkat(int dfd, const char *name, int flags) { return removed(dfd, name, flags); }
int rec_rmdir(const char *path) { return removed(AT_FDCWD, path, AT_REMOVEDIR); }
// The node made as dfd/name: a directory or a link.
void made(op_kind kind, int dfd, const char *name, const char *text) {
    // Directories pass a null text, which a std::string cannot be built from.
    op o{kind, {}, {}, {}, {}, {}, {}, text ? text : "", 0, 0};
    struct stat st;
    if (!look(dfd, name, AT_SYMLINK_NOFOLLOW, st) || !parent(dfd, name, o.dir, o.name)) return;
    // The call has just made this node, so its number gets a new generation even if an earlier
    // file had it. The mode is read back from the node and so has the umask applied.
    o.node = fresh(st);
    o.mode = st.st_mode;
    add(o);
}
int rec_mkdir(const char *path, mode_t mode) {
    int r = on->below.mkdir(path, mode);
    int saved = errno;
    if (r == 0) made(make_dir, AT_FDCWD, path, nullptr);
    errno = saved;
    return r;
}
int rec_mkdirat(int dfd, const char *name, mode_t mode) {
    int r = on->below.mkdirat(dfd, name, mode);
    int saved = errno;
    if (r == 0) made(make_dir, dfd, name, nullptr);
    errno = saved;
    return r;
}
int rec_symlinkat(const char *text, int dfd, const char *name) {
    int r = on->below.symlinkat(text, dfd, name);
    int saved = errno;
    if (r == 0) made(make_symlink, dfd, name, text);
    errno = saved;
    return r;
}
int rec_linkat(int fd1, const char *from, int fd2, const char *to, int flags) {
    op o{link_entry, {}, {}, {}, {}, {}, {}, {}, 0, 0};
    struct stat st;
    // The defaults are opposite: linkat leaves a last link alone unless told to follow it, fstatat
    // follows it unless told not to.
    int follow = (flags & AT_SYMLINK_FOLLOW) ? 0 : AT_SYMLINK_NOFOLLOW;
    // AT_EMPTY_PATH is passed on so that a file known only by its descriptor, such as one from
    // O_TMPFILE, can be found.
    int known = look(fd1, from, follow | (flags & AT_EMPTY_PATH), st) && parent(fd2, to, o.dir2, o.name2);
    // id_of and not fresh: a hard link is one more name for the same node, so the generation must
    // not change.
    if (known) o.node = id_of(st);
    int r = on->below.linkat(fd1, from, fd2, to, flags);
    if (r == 0 && known) {
        int saved = errno;
        add(o);
        errno = saved;
    }
    return r;
}

void mode_changed(const struct stat &st, mode_t mode) {
    // Logs the mode that was asked for, whereas creations log the node's st_mode.
    op o{change_mode, id_of(st), {}, {}, {}, {}, {}, {}, 0, mode};
    add(o);
}
int rec_fchmod(int fd, mode_t mode) {
    int r = on->below.fchmod(fd, mode);
    int saved = errno;
    struct stat st;
    if (r == 0 && look_fd(fd, st)) mode_changed(st, mode);
    errno = saved;
    return r;
}
int rec_chmod(const char *path, mode_t mode) {
    int r = on->below.chmod(path, mode);
    int saved = errno;
    struct stat st;
    // Flags 0 follows a last link, as chmod itself does, so the op names the file whose mode
    // changed.
    if (r == 0 && look(AT_FDCWD, path, 0, st)) mode_changed(st, mode);
    errno = saved;
    return r;
}

}  // namespace

void start(const char *path) {
    // Must precede the copy of `calls` below. If a recording were still on, the copy would hold
    // these wrappers, and each would call itself without end.
    stop();
    delete on;
    on = new recorder;
    on->below = calls;
    struct stat st;
    if (real_calls.stat(path, &st) == 0) on->dev = st.st_dev;
    // Entries that are not replaced stay as they were, so calls such as stat pass by unlogged.
    calls.open = rec_open;
    calls.openat = rec_openat;
    calls.write = rec_write;
    calls.pwrite = rec_pwrite;
    calls.ftruncate = rec_ftruncate;
    calls.fsync = rec_fsync;
    calls.fdatasync = rec_fdatasync;
    calls.syncfs = rec_syncfs;
    calls.rename = rec_rename;
    calls.renameat = rec_renameat;
    calls.renameat2 = rec_renameat2;
    calls.unlink = rec_unlink;
    calls.unlinkat = rec_unlinkat;
    calls.rmdir = rec_rmdir;
    calls.mkdir = rec_mkdir;
    calls.mkdirat = rec_mkdirat;
    calls.symlinkat = rec_symlinkat;
    calls.linkat = rec_linkat;
    calls.chmod = rec_chmod;
    calls.fchmod = rec_fchmod;
}

void stop() {
    // A second stop() does nothing; otherwise it would put an old table over one installed since.
    if (on == nullptr || !on->active) return;
    calls = on->below;
    on->active = 0;
}

const std::vector<op> &log() {
    static const std::vector<op> none;  // constant-initialised: no constructor runs
    // This is the live vector, not a copy: it grows while recording is on, and the next start()
    // frees it, so a reference must not be kept across that.
    return on != nullptr ? on->ops : none;
}

node_id current(unsigned long ino) {
    node_id id;
    id.ino = ino;
    if (on != nullptr) {
        // Same rule as id_of, but usable before any start(): a number not created during the
        // recording, say 40, gives generation 0.
        auto it = on->gens.find(ino);
        if (it != on->gens.end()) id.gen = it->second;
    }
    return id;
}

}  // namespace record
}  // namespace sys
