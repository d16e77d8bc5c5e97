#include "file_object.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "actions/object_run.h"
#include "base/sys_calls.h"
#include "codable/decoder.h"
#include "codable/encoder.h"
#include "text/traced.h"
#include "zip/unzipping_channel.h"
#include "zip/zip_entry.h"
#include "zip/zipping_channel.h"

namespace {

const int own_level = default_own_level;

enum { ok = 0, failed = 9, fatal = 10 };

// The text of a string in the local code set, up to its first unit 0. It
// is made afresh: mbcs_str would leave a copy in the string for as long as
// it lives, and an object's path would be held twice. Units below 0x80 are
// the same byte in every local code set.
std::string text(const ustring &s) {
    const zunit *u = s.data();
    const zulong n = s.size();
    std::string t(n, '\0');
    for (zulong i = 0; i < n; ++i) {
        if (u[i] == 0) {
            t.resize(i);
            return t;
        }
        if (u[i] >= 0x80) {
            const ustring copy(s);
            const char *m = copy.mbcs_str();
            return m != nullptr ? m : "";
        }
        t[i] = (char)u[i];
    }
    return t;
}

// An object's path in the local code set with every unit 0 kept as a NUL
// byte, which the path checks refuse: the C text would end there, and
// "ok\0x" would name "ok".
std::string path_text(const ustring &s) {
    const zunit *u = s.data();
    const zulong n = s.size();
    zulong i = 0;
    while (i < n && u[i] < 0x80) ++i;
    if (i == n) return std::string(u, u + n);
    zulong at = s.find((zunit)0);
    if (at == ustring::npos) return text(s);
    std::string t;
    zulong from = 0;
    for (;;) {
        t += text(s.substr(from, at == ustring::npos ? ustring::npos : at - from));
        if (at == ustring::npos) return t;
        t += '\0';
        from = at + 1;
        at = s.find((zunit)0, from);
    }
}

// ---- process-wide state: built on first use -----------------------------------

struct kind_state {
    std::string root_override, copies_override, sync_override;
    int have_root_override = 0, have_copies_override = 0, have_sync_override = 0;
    // The settings as this run reads them: looked up and converted once,
    // again after the barrier that ends a run, an override, or a look from
    // another package's object.
    int settings_read = 0;
    const void *settings_run = nullptr;
    std::string root, copies;
    int batch = 1;
    // The open root, for the root text it was opened for.
    std::string root_open;
    int root_fd = -1;
    // The last directory walked to, by its path below the root, and
    // whether the object before put a file in it a moment ago: the next name
    // found missing from it is then missing without another look at the
    // directory (a file linked into it is as good a sign that it is still
    // linked as that look). It serves one look; any other look ends it.
    std::string dir_key;
    int dir_fd = -1;
    int dir_linked = 0;
    long long dir_linked_at = 0;
    // Modes that new unnamed files in the cached directory are known to get
    // as asked (or not): the umask and a default ACL decide, once a run.
    std::string modes_dir;
    unsigned char modes_known[512 / 8] = {};
    unsigned char modes_kept[512 / 8] = {};
    // Bumped by every change the kind makes below the root and by every
    // look that is kept: a kept look serves while the count is its own.
    unsigned long seq = 0;
    unsigned long changes = 0;
    // A directory found missing, by its path below the root: what lies in
    // it is missing too until the kind changes something.
    std::string missing_dir;
    unsigned long missing_at = 0;
    int have_missing = 0;
    // The open root found still linked, until the kind changes something.
    unsigned long root_linked_at = 0;
    int have_root_linked = 0;
    // Written to since the last barrier (batch mode): the first few files
    // and directories by name (paths below the root), beyond that only the
    // fact that the file system needs a flush of its own.
    int dirty_root = 0;
    int dirty_copies = 0;
    std::vector<std::string> pending_files, pending_dirs;
    int overflow = 0;
    // Directories made by a package's staging that its walk back has still
    // to take: (package, path below the root).
    std::vector<std::pair<std::string, std::string>> made_dirs;
};

kind_state &state() {
    static kind_state s;
    return s;
}

// The kind changed something below the root (or is about to): kept looks
// and missing directories no longer say what is there.
void changed() {
    kind_state &s = state();
    ++s.seq;
    ++s.changes;
    s.have_missing = 0;
    s.have_root_linked = 0;
}

// What the run learnt of the cached directory goes with it and with the
// run.
void forget_directory_checks() {
    kind_state &s = state();
    s.dir_linked = 0;
    std::memset(s.modes_known, 0, sizeof s.modes_known);
    std::memset(s.modes_kept, 0, sizeof s.modes_kept);
}

// A kept look names its directory by the cache: it goes with it.
void drop_dir_cache() {
    kind_state &s = state();
    if (s.dir_fd != -1) sys::close(s.dir_fd);
    s.dir_fd = -1;
    s.dir_key.clear();
    ++s.seq;
    forget_directory_checks();
}

std::string setting(const char *key) {
    return text(object_run::setting(key));
}

void arm_barrier();

const kind_state &settings() {
    kind_state &s = state();
    if (s.settings_read) return s;
    s.root = s.have_root_override ? s.root_override : setting("file_kind_root");
    if (s.have_copies_override) {
        s.copies = s.copies_override;
    } else {
        s.copies = setting("file_kind_copies");
        if (s.copies.empty()) s.copies = setting("backup_dir");
    }
    s.batch = (s.have_sync_override ? s.sync_override : setting("file_kind_sync")) != "each";
    s.settings_read = 1;
    // The barrier ends every run that records an outcome: the next run reads
    // the settings again.
    arm_barrier();
    return s;
}

void forget_settings() {
    kind_state &s = state();
    s.settings_read = 0;
    ++s.seq;
    s.have_missing = 0;
    s.have_root_linked = 0;
    forget_directory_checks();
}

// A look on behalf of a package's object: another package's run reads the
// settings anew.
void note_run(const void *package) {
    kind_state &s = state();
    if (s.settings_run != package) {
        s.settings_run = package;
        s.settings_read = 0;
        s.have_missing = 0;
        s.have_root_linked = 0;
        forget_directory_checks();
    }
}

const std::string &root_path() { return settings().root; }

const std::string &copies_path() { return settings().copies; }

int batch_mode() { return settings().batch; }

// The descriptor of the root, opened once per root text; -1 when the root
// is not set, not absolute or not a directory.
int root_fd() {
    kind_state &s = state();
    const std::string r = root_path();
    struct stat st;
    // The descriptor serves while its directory is still linked; a root
    // that was removed or replaced is opened again from its path.
    if (s.root_fd != -1 && r == s.root_open && sys::fstat(s.root_fd, &st) == 0 && st.st_nlink > 0)
        return s.root_fd;
    drop_dir_cache();
    if (s.root_fd != -1) sys::close(s.root_fd);
    s.root_fd = -1;
    if (r != s.root_open) s.made_dirs.clear();
    s.root_open = r;
    s.have_missing = 0;
    s.have_root_linked = 0;
    if (r.empty() || r[0] != '/') return -1;
    s.root_fd = sys::open(r.c_str(), O_RDONLY | O_DIRECTORY);
    return s.root_fd;
}

// The open root is still a linked directory: looked at once until the kind
// changes something, as a missing directory is.
int root_linked() {
    kind_state &s = state();
    if (s.have_root_linked && s.root_linked_at == s.changes) return 1;
    struct stat st;
    if (s.root_fd == -1 || sys::fstat(s.root_fd, &st) != 0 || st.st_nlink == 0) return 0;
    s.have_root_linked = 1;
    s.root_linked_at = s.changes;
    return 1;
}

// ---- paths --------------------------------------------------------------------

// The components of a plain relative path; false for anything else.
bool split_relative(const std::string &p, std::vector<std::string> &parts) {
    parts.clear();
    if (p.empty() || p[0] == '/' || p.find('\0') != std::string::npos) return false;
    size_t pos = 0;
    for (;;) {
        size_t end = p.find('/', pos);
        std::string c = p.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (c.empty() || c == "." || c == ".." || c.size() > NAME_MAX) return false;
        parts.push_back(c);
        if (end == std::string::npos) return true;
        pos = end + 1;
    }
}

// A plain relative path, as split_relative takes it, without splitting it.
bool plain_relative(const std::string &p) {
    if (p.empty() || p[0] == '/' || p.find('\0') != std::string::npos) return false;
    size_t pos = 0;
    for (;;) {
        size_t end = p.find('/', pos);
        const size_t n = (end == std::string::npos ? p.size() : end) - pos;
        if (n == 0 || n > NAME_MAX || (n == 1 && p[pos] == '.') || (n == 2 && p[pos] == '.' && p[pos + 1] == '.'))
            return false;
        if (end == std::string::npos) return true;
        pos = end + 1;
    }
}

// Where an object lies: its directory (a descriptor owned by the cache, or
// by `own` when the walk was not cached) and its last component.
struct place {
    int dfd = -1;
    std::string dir;   // the directory below the root ("" for the root)
    std::string leaf;
    int created = 0;   // directories made by this walk
    int trusted = 0;   // the cached directory, not looked at again
    int own = -1;
    ~place() {
        if (own != -1) sys::close(own);
    }
};

enum walk_result { walk_ok, walk_missing, walk_refused, walk_error };

// Walks to the directory of `rel` without following links; with `create`
// missing directories are made (0755). walk_missing when a directory is
// missing and not created. With `trust` the cached directory serves
// without a look of its own: the caller looks again when it finds nothing
// there (a removed directory holds nothing). With `trust` 2 the open root
// serves so too, looked at again when the walk finds nothing below it.
walk_result walk(const std::string &rel, int create, place &out, std::string &why, int trust = 0) {
    TRACED("file_object::walk", quiet_own_level);
    if (!plain_relative(rel)) {
        why = "the path is not a plain relative path below the root";
        return walk_refused;
    }
    // Its directory is what comes before the last '/': the components are
    // split only when the walk goes through them.
    const size_t cut = rel.rfind('/');
    out.leaf = cut == std::string::npos ? rel : rel.substr(cut + 1);
    out.dir = cut == std::string::npos ? std::string() : rel.substr(0, cut);
    const std::string &dir = out.dir;
    // The barrier and the clean-up name the file, its stage and its
    // directories from the root in one call: what does not fit the
    // system's limit would be written and then never made durable.
    const size_t stage_size = sizeof ".ulvex-0123456789abcdef.stage" - 1;
    if (dir.size() + 1 + std::max(out.leaf.size(), stage_size) >= PATH_MAX) {
        why = "the path is longer than the system's path limit";
        return walk_refused;
    }
    kind_state &s = state();
    if (!create && s.have_missing && s.missing_at == s.changes && root_path() == s.root_open &&
        dir.compare(0, s.missing_dir.size(), s.missing_dir) == 0 &&
        (dir.size() == s.missing_dir.size() || dir[s.missing_dir.size()] == '/'))
        return walk_missing;
    if (!dir.empty() && s.dir_fd != -1 && s.dir_key == dir && s.root_fd != -1 && root_path() == s.root_open) {
        // Still a linked directory: what it holds can only be reached below
        // the root. One that was removed is walked to again. The root needs
        // no look of its own: it cannot go before the directories below it.
        if (trust && !create) {
            out.dfd = s.dir_fd;
            out.trusted = 1;
            return walk_ok;
        }
        struct stat st;
        if (sys::fstat(s.dir_fd, &st) == 0 && st.st_nlink > 0) {
            out.dfd = s.dir_fd;
            return walk_ok;
        }
        drop_dir_cache();
    }
    // A look trusts the open root: it is looked at again only when the
    // walk finds nothing (a removed root holds nothing).
    const int trust_root = trust == 2 && !create && s.root_fd != -1 && root_path() == s.root_open;
    int rfd = trust_root ? s.root_fd : root_fd();
    if (rfd == -1) {
        why = "no usable root directory is configured (file_kind_root)";
        return walk_error;
    }
    if (dir.empty()) {
        out.dfd = rfd;
        out.trusted = trust_root;
        return walk_ok;
    }
    std::vector<std::string> parts;
    split_relative(dir, parts);
    int fd = rfd;
    std::string at;
    for (const std::string &c : parts) {
        at += (at.empty() ? "" : "/") + c;
        int next = sys::openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (next == -1 && errno == ENOENT && trust_root && fd == rfd && !root_linked())
            return walk(rel, create, out, why);
        if (next == -1 && errno == ENOENT) {
            if (!create) {
                if (fd != rfd) sys::close(fd);
                s.missing_dir = at;
                s.missing_at = s.changes;
                s.have_missing = 1;
                return walk_missing;
            }
            changed();
            if (sys::mkdirat(fd, c.c_str(), 0755) != 0 && errno != EEXIST) {
                why = std::string("cannot create directory '") + c + "': " + std::strerror(errno);
                if (fd != rfd) sys::close(fd);
                return walk_error;
            }
            ++out.created;
            next = sys::openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        }
        if (next == -1) {
            int e = errno;
            if (fd != rfd) sys::close(fd);
            if (e == ELOOP || e == ENOTDIR) {
                why = std::string("'") + c + "' is a symbolic link or not a directory";
                return walk_refused;
            }
            why = std::string("cannot open '") + c + "': " + std::strerror(e);
            return walk_error;
        }
        if (fd != rfd) sys::close(fd);
        fd = next;
    }
    drop_dir_cache();
    s.dir_fd = fd;
    s.dir_key = dir;
    out.dfd = fd;
    return walk_ok;
}

// The result code of a walk that did not succeed, traced.
int refused(const char *what, const std::string &rel, const std::string &why) {
    TRACED("file_object::refused", own_level);
    TLOG(2, "error: %s '%s': %s", what, rel.c_str(), why.c_str());
    return failed;
}

// lstat of the leaf: 1 found, 0 missing, -1 error.
int leaf_stat(const place &p, struct stat &st) {
    if (sys::fstatat(p.dfd, p.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return 1;
    return errno == ENOENT ? 0 : -1;
}

// What a look at an object found: the walk to its directory (the
// descriptor is the cache's) and the lstat of its leaf (found 1, missing 0,
// -1 an error, its errno in err).
struct look {
    walk_result w = walk_error;
    std::string why;
    int found = 0, err = 0;
    struct stat st;
    place p;
};

// Who took a kept look: the engine asks a question that looks afresh
// (exists, is it the package's) and then the ones that follow it at once
// (may it be added or removed, can it be read, the change itself). A look
// serves only the calls that follow its own kind of question, and only
// while the kind looked at and changed nothing else since.
enum look_by { by_exists = 1, by_identical = 2 };

struct kept_look {
    const void *owner = nullptr;
    unsigned long seq = 0;
    int by = 0;
    std::string rel, dir, leaf, why;
    walk_result w = walk_error;
    int found = 0, err = 0;
    struct stat st;
};

kept_look &kept() {
    static kept_look k;
    return k;
}

// The kept look of `owner` at `rel` when one of the kinds in `by` took it
// and nothing changed since; 0 when there is none. `consume` ends it.
int take_kept(const void *owner, const std::string &rel, int by, int consume, look &out) {
    const kind_state &s = state();
    kept_look &k = kept();
    if (k.owner != owner || k.seq != s.seq || (k.by & by) == 0 || k.rel != rel) return 0;
    int dfd = -1;
    if (k.w == walk_ok) {
        dfd = k.dir.empty() ? s.root_fd : (s.dir_key == k.dir ? s.dir_fd : -1);
        if (dfd == -1) return 0;
    }
    out.w = k.w;
    out.why = k.why;
    out.found = k.found;
    out.err = k.err;
    out.st = k.st;
    out.p.dfd = dfd;
    out.p.dir = k.dir;
    out.p.leaf = k.leaf;
    if (consume) k.owner = nullptr;
    return 1;
}

void keep(const void *owner, const std::string &rel, int by, const look &l) {
    kind_state &s = state();
    kept_look &k = kept();
    k.owner = owner;
    k.seq = ++s.seq;
    k.by = by;
    k.rel = rel;
    k.dir = l.p.dir;
    k.leaf = l.p.leaf;
    k.why = l.why;
    k.w = l.w;
    k.found = l.found;
    k.err = l.err;
    k.st = l.st;
}

// How long a file linked into the cached directory vouches for it.
const long long linked_lasts_ns = 10000000;

long long monotonic_ns() {
    struct timespec t;
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &t) != 0) return 0;
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// A file was just linked into the directory `dfd`.
void linked_into(int dfd) {
    kind_state &s = state();
    if (dfd != s.dir_fd) return;
    s.dir_linked = 1;
    s.dir_linked_at = monotonic_ns();
}

// Walks to `rel` and looks at its leaf. Nothing found in the cached
// directory: it may be one that was removed, and is walked to again.
void look_leaf(const std::string &rel, look &out) {
    out.w = walk(rel, 0, out.p, out.why, 2);
    if (out.w != walk_ok) return;
    out.found = leaf_stat(out.p, out.st);
    out.err = errno;
    if (out.found != 0 || !out.p.trusted) return;
    kind_state &s = state();
    if (s.dir_linked && out.p.dfd == s.dir_fd && s.dir_linked_at + linked_lasts_ns > monotonic_ns()) {
        s.dir_linked = 0;
        return;
    }
    s.dir_linked = 0;
    struct stat dir;
    if (out.p.dfd == s.root_fd ? root_linked() : sys::fstat(out.p.dfd, &dir) == 0 && dir.st_nlink > 0) return;
    drop_dir_cache();
    out.p = place();
    out.why.clear();
    out.w = walk(rel, 0, out.p, out.why);
    if (out.w != walk_ok) return;
    out.found = leaf_stat(out.p, out.st);
    out.err = errno;
}

// A fresh walk to `rel` and lstat of its leaf, kept for what follows.
void look_afresh(const void *owner, const std::string &rel, int by, look &out) {
    look_leaf(rel, out);
    keep(owner, rel, by, out);
}

// The look that a question of a kind in `after` left, else a fresh one
// that serves nothing after it.
void look_at(const void *owner, const std::string &rel, int after, int consume, look &out) {
    if (take_kept(owner, rel, after, consume, out)) return;
    state().dir_linked = 0;
    look_leaf(rel, out);
    ++state().seq;
}

// The stage of a package's install of this path: fixed, so that a commit in
// a later process finds it, and the package's own.
std::string stage_name(const std::string &leaf, const object_run &run) {
    std::string key = leaf;
    if (run.has_package()) key += "\n" + text(run.package_name()) + "\n" + text(run.package_version());
    unsigned long long h = 1469598103934665603ULL;
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ULL;
    char buf[40];
    std::snprintf(buf, sizeof buf, ".ulvex-%016llx.stage", h);
    return buf;
}

// Unnamed files are linked through /proc/self/fd (linkat with AT_EMPTY_PATH
// needs a privilege); without it every install takes a named temporary.
int can_link_unnamed() {
    static int answer = -1;
    if (answer == -1) answer = sys::access("/proc/self/fd", X_OK) == 0;
    return answer;
}

// A temporary of this process (a forked child that keeps the counter meets
// the parent's names and tries the next one).
std::string temp_name(const std::string &leaf, const object_run &run) {
    static unsigned counter = 0;
    static long pid = 0;
    if (pid == 0) pid = (long)::getpid();
    std::string s = stage_name(leaf, run);
    char buf[64];
    std::snprintf(buf, sizeof buf, ".%ld.%u", pid, ++counter);
    return s.substr(0, s.size() - 6) + buf;
}

// A temporary is held by a lock of its open file description while it is
// written: one that nobody holds was left by a killed writer.
int lock_temporary(int fd) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return sys::fcntl_lock(fd, F_OFD_SETLK, &fl) == 0;
}

// An unnamed file in the directory `dir` (open as `dfd`) for a new name.
// It is made with its final mode `want` when new files there keep that
// mode, as the first such file of the run shows; `given` then says that no
// fchmod is needed.
int open_unnamed(int dfd, const std::string &dir, mode_t want, int &given) {
    kind_state &s = state();
    given = 0;
    if (s.modes_dir != dir) {
        std::memset(s.modes_known, 0, sizeof s.modes_known);
        std::memset(s.modes_kept, 0, sizeof s.modes_kept);
        s.modes_dir = dir;
    }
    const unsigned bit = (unsigned)want & 0777;
    const unsigned char mask = (unsigned char)(1u << (bit % 8));
    const int known = (s.modes_known[bit / 8] & mask) != 0, kept = (s.modes_kept[bit / 8] & mask) != 0;
    const int direct = (want & ~(mode_t)0777) == 0 && (!known || kept);
    int fd = sys::openat(dfd, ".", O_TMPFILE | O_WRONLY, direct ? want : 0600);
    if (fd == -1 || !direct) return fd;
    if (!known) {
        struct stat st;
        if (sys::fstat(fd, &st) != 0) return fd;
        s.modes_known[bit / 8] |= mask;
        if ((st.st_mode & 07777) == want) s.modes_kept[bit / 8] |= mask;
    }
    given = (s.modes_kept[bit / 8] & mask) != 0;
    return fd;
}

// Removes the temporaries of this package's install of `leaf` that no live
// writer holds (the stage stays: it is no temporary).
void sweep_temporaries(int dfd, const std::string &leaf, const object_run &run) {
    TRACED("file_object::sweep_temporaries", quiet_own_level);
    std::string stage = stage_name(leaf, run);
    const std::string prefix = stage.substr(0, stage.size() - 5);  // ".ulvex-<hash>."
    int lfd = sys::dup(dfd);
    DIR *d = lfd != -1 ? sys::fdopendir(lfd) : nullptr;
    if (d == nullptr) {
        if (lfd != -1) sys::close(lfd);
        return;
    }
    ::rewinddir(d);
    std::vector<std::string> found;
    while (struct dirent *e = sys::readdir(d)) {
        std::string n = e->d_name;
        if (n.compare(0, prefix.size(), prefix) == 0 && n != stage) found.push_back(n);
    }
    sys::closedir(d);
    for (const std::string &n : found) {
        int fd = sys::open_regular_nofollow_at(dfd, n.c_str(), O_RDWR | O_NONBLOCK);
        if (fd == -1) continue;
        if (lock_temporary(fd) && sys::unlinkat(dfd, n.c_str(), 0) == 0)
            TLOG(4, "removed '%s', left by a killed install", n.c_str());
        sys::close(fd);
    }
}

// CRC-32 and size of an open file from its start; 0 on a read error.
int checksum_fd(int fd, zulong &crc_out, long long &size_out) {
    unsigned char buf[65536];
    uLong c = crc32(0L, Z_NULL, 0);
    long long total = 0;
    off_t at = 0;
    for (;;) {
        ssize_t n = sys::pread(fd, buf, sizeof buf, at);
        if (n < 0) return 0;
        if (n == 0) break;
        c = crc32(c, buf, (uInt)n);
        total += n;
        at += n;
    }
    crc_out = (zulong)c;
    size_out = total;
    return 1;
}

int copies_fd() {
    const std::string &d = copies_path();
    if (d.empty() || d[0] != '/') return -1;
    return sys::open(d.c_str(), O_RDONLY | O_DIRECTORY);
}

// A copy name is one we made: "FK" and digits, nothing that walks.
bool plain_copy_name(const std::string &n) {
    if (n.size() < 3 || n.compare(0, 2, "FK") != 0) return false;
    for (size_t i = 2; i < n.size(); ++i)
        if (n[i] < '0' || n[i] > '9') return false;
    return true;
}

// The copies that undo objects keep carry their package: "FK", ten digits
// of the package's name and version, eight of their own. They go when the
// engine drops that package's undo package (file_kind_release_copies). The
// copies that load() makes for a profile are shorter and are never taken
// for these.
const size_t package_tag_digits = 10, copy_name_size = 2 + package_tag_digits + 8;

std::string package_tag(const std::string &name, const std::string &version) {
    std::string key = name + "\n" + version;
    unsigned long long h = 1469598103934665603ULL;
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ULL;
    char buf[24];
    std::snprintf(buf, sizeof buf, "FK%010llu", h % 10000000000ULL);
    return buf;
}

// Armed for the run in progress: the next point at which the engine records
// an outcome makes the writes durable (and disarms it).
void arm_barrier() { object_run().arm_barrier(file_kind_sync); }

// Up to this many names the barrier flushes each; past it one flush of the
// whole file system is cheaper (and a flush per name would cost a journal
// commit each).
const size_t max_pending = 64;

void note_pending(std::vector<std::string> &v, const std::string &name) {
    kind_state &s = state();
    arm_barrier();
    s.dirty_root = 1;
    if (s.overflow) return;
    for (const std::string &x : v)
        if (x == name) return;
    if (s.pending_files.size() + s.pending_dirs.size() >= max_pending) {
        s.overflow = 1;
        s.pending_files.clear();
        s.pending_dirs.clear();
        return;
    }
    v.push_back(name);
}

// A written file is durable now (each) or at the barrier (batch).
int settle(const std::string &rel) {
    if (batch_mode()) {
        note_pending(state().pending_files, rel);
        return 1;
    }
    return 1;  // flushed before its rename
}

int settle_dir(const place &p) {
    if (batch_mode()) {
        note_pending(state().pending_dirs, p.dir);
        return 1;
    }
    return sys::fsync(p.dfd) == 0;
}

int flush_at(int dfd, const std::string &name, int directory);

// The directories that a walk made are entries of their parents: those
// parents need their flush as well.
int settle_created(const place &p) {
    if (p.created == 0) return 1;
    std::vector<std::string> parts;
    if (!p.dir.empty()) split_relative(p.dir, parts);
    int good = 1;
    for (size_t k = parts.size() - (size_t)p.created; k < parts.size(); ++k) {
        std::string parent;
        for (size_t i = 0; i < k; ++i) parent += (i ? "/" : "") + parts[i];
        if (batch_mode())
            note_pending(state().pending_dirs, parent);
        else if (!flush_at(root_fd(), parent, 1))
            good = 0;
    }
    return good;
}

// Flushes a file or a directory below the root; one that is gone since
// needs nothing.
int flush_at(int dfd, const std::string &name, int directory) {
    int fd = name.empty() ? sys::openat(dfd, ".", O_RDONLY | O_DIRECTORY)
                          : sys::openat(dfd, name.c_str(),
                                        O_RDONLY | O_NOFOLLOW | (directory ? O_DIRECTORY : 0));
    if (fd == -1) return errno == ENOENT;
    int r = sys::fsync(fd) == 0;
    sys::close(fd);
    return r;
}

// The directories that the staging of a package made and its walk back is
// to take. One holds the stages of other objects until their own turn,
// which may come before or after: each discard takes every directory of
// the package that is empty by then, deepest first.
void note_made_directory(const std::string &package_key, const std::string &dir) {
    kind_state &s = state();
    for (const auto &m : s.made_dirs)
        if (m.first == package_key && m.second == dir) return;
    s.made_dirs.push_back({package_key, dir});
}

void remove_made_directories(const std::string &package_key) {
    kind_state &s = state();
    std::vector<std::string> mine;
    for (const auto &m : s.made_dirs)
        if (m.first == package_key) mine.push_back(m.second);
    if (mine.empty()) return;
    std::sort(mine.begin(), mine.end(), [](const std::string &a, const std::string &b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    for (const std::string &d : mine) {
        place p;
        std::string why;
        walk_result w = walk(d, 0, p, why);
        int gone = w == walk_missing;
        if (w == walk_ok) {
            gone = sys::unlinkat(p.dfd, p.leaf.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
            if (gone) settle_dir(p);
        }
        // One that still holds something stays listed for a later discard.
        if (!gone) continue;
        for (size_t i = 0; i < s.made_dirs.size(); ++i)
            if (s.made_dirs[i].first == package_key && s.made_dirs[i].second == d) {
                s.made_dirs.erase(s.made_dirs.begin() + (long)i);
                break;
            }
    }
    drop_dir_cache();
}

}  // namespace

// ---- host set-up --------------------------------------------------------------

void file_kind_set_root(const char *root) {
    kind_state &s = state();
    s.have_root_override = root != nullptr && root[0] != 0;
    s.root_override = s.have_root_override ? root : "";
    forget_settings();
}

void file_kind_set_copies_dir(const char *dir) {
    kind_state &s = state();
    s.have_copies_override = dir != nullptr && dir[0] != 0;
    s.copies_override = s.have_copies_override ? dir : "";
    forget_settings();
}

void file_kind_set_sync(const char *mode) {
    kind_state &s = state();
    s.have_sync_override = mode != nullptr && mode[0] != 0;
    s.sync_override = s.have_sync_override ? mode : "";
    forget_settings();
}

int file_kind_sync() {
    TRACED("file_kind_sync", own_level);
    kind_state &s = state();
    int good = 1;
    // A few files: each one and its directory. Many: one flush of the file
    // system covers every file, its directory entry and the copies in one
    // journal commit.
    if (s.dirty_root) {
        int rfd = root_fd();
        if (rfd == -1) {
            good = 0;
        } else if (s.overflow) {
            if (sys::syncfs(rfd) != 0) good = 0;
        } else {
            for (const std::string &f : s.pending_files)
                if (!flush_at(rfd, f, 0)) good = 0;
            for (const std::string &d : s.pending_dirs)
                if (!flush_at(rfd, d, 1)) good = 0;
        }
    }
    if (s.dirty_copies) {
        int cfd = copies_fd();
        if (cfd == -1 || sys::syncfs(cfd) != 0) good = 0;
        if (cfd != -1) sys::close(cfd);
    }
    if (good) {
        s.dirty_root = 0;
        s.dirty_copies = 0;
        s.overflow = 0;
        s.pending_files.clear();
        s.pending_dirs.clear();
    } else {
        TLOG(2, "error: the installed files could not be made durable");
    }
    // The end of a run, or a step of it that is recorded: the next look
    // reads the settings again.
    forget_settings();
    TRETURN(good);
}

void file_kind_release_copies(const char *name, const char *version) {
    TRACED("file_kind_release_copies", own_level);
    const std::string tag = package_tag(name != nullptr ? name : "", version != nullptr ? version : "");
    int cfd = copies_fd();
    int lfd = cfd != -1 ? sys::dup(cfd) : -1;
    DIR *d = lfd != -1 ? sys::fdopendir(lfd) : nullptr;
    if (d == nullptr) {
        if (lfd != -1) sys::close(lfd);
        if (cfd != -1) sys::close(cfd);
        return;
    }
    std::vector<std::string> found;
    while (struct dirent *e = sys::readdir(d)) {
        std::string n = e->d_name;
        if (n.size() == copy_name_size && n.compare(0, tag.size(), tag) == 0 && plain_copy_name(n))
            found.push_back(n);
    }
    sys::closedir(d);
    // A removal that does not last leaves a copy that nothing names: no harm.
    for (const std::string &n : found)
        if (sys::unlinkat(cfd, n.c_str(), 0) != 0 && errno != ENOENT)
            TLOG(2, "error: cannot remove the kept copy '%s': %s", n.c_str(), std::strerror(errno));
    TLOG(4, "%d kept copies removed", (int)found.size());
    sys::close(cfd);
}

// Unloading the plug-in takes its hooks away from the library.
__attribute__((destructor)) static void file_kind_unload() {
    object_run::withdraw(file_kind_sync, file_kind_release_copies);
}

// ---- the object ----------------------------------------------------------------

const char *const file_object::cod_name = "com.corvex.zq.cmObjects.CmFile";

file_object::file_object()
    : cm_object(), path(), kind(regular), mode(0644), size(-1), crc(-1), mtime(0), created(0) {}

file_object::file_object(const ustring &p, int k, int m)
    : cm_object(), path(p), kind(k), mode(m), size(-1), crc(-1), mtime(0), created(0) {}

file_object::file_object(const file_object &o)
    : cm_object(o), path(o.path), kind(o.kind), mode(o.mode), size(o.size), crc(o.crc), mtime(o.mtime),
      created(o.created) {
    set_copy(o.get_copy());
}

file_object &file_object::operator=(const file_object &o) {
    if (this == &o) return *this;
    cm_object::operator=(o);
    path = o.path;
    kind = o.kind;
    mode = o.mode;
    size = o.size;
    crc = o.crc;
    mtime = o.mtime;
    created = o.created;
    stage_gone = 0;
    set_copy(o.get_copy());
    compared.reset();
    return *this;
}

codable *file_object::build() { return new (std::nothrow) file_object(); }

codable *make_CmFile() { return file_object::build(); }

codable *file_object::clone() const { return new (std::nothrow) file_object(*this); }

file_object::~file_object() {}

const char *file_object::codable_name() const { return cod_name; }

zlong file_object::codable_version() const { return 1; }

codable *file_object::decode_object(decoder &d, zlong v) {
    // A process that decodes the objects of a package may drop its undo
    // package: the copies then go.
    object_run().add_undo_release(file_kind_release_copies);
    cm_object::decode_object(d, v);
    d.decode_string_field(200, path);
    d.decode_integer_field(201, kind);
    d.decode_integer_field(202, mode);
    d.decode_integer_field(203, size);
    d.decode_long_field(204, crc);
    d.decode_integer_field(205, mtime);
    // A local name, never substituted.
    variable_list *vars = d.get_variable_list();
    d.set_variable_list(nullptr);
    ustring copy(get_copy());
    d.decode_string_field(206, copy);
    set_copy(copy);
    d.set_variable_list(vars);
    d.decode_integer_field(207, created);
    if (kind != regular && kind != directory) {
        TRACED("file_object::decode_object", own_level);
        TLOG(2, "decoding error: unknown kind %d", kind);
        d.flag_error();
    }
    return this;
}

void file_object::encode_object(encoder &e) const {
    cm_object::encode_object(e);
    e.encode_string_field(200, path);
    e.encode_integer_field(201, kind);
    e.encode_integer_field(202, mode);
    e.encode_integer_field(203, size);
    e.encode_long_field(204, crc);
    e.encode_integer_field(205, mtime);
    e.encode_string_field(206, get_copy());
    e.encode_integer_field(207, created);
}

ustring file_object::get_name() { return path; }

const ustring &file_object::get_copy() const {
    static const ustring none;
    return copy_name ? *copy_name : none;
}

std::string file_object::copy_text() const { return copy_name ? text(*copy_name) : std::string(); }

void file_object::set_copy(const ustring &name) {
    if (name.empty()) {
        copy_name.reset();
    } else if (copy_name) {
        *copy_name = name;
    } else {
        copy_name.reset(new (std::nothrow) ustring(name));
    }
}

int file_object::get_size() { return size > 0 ? size : 0; }

int file_object::exists(int phase) {
    TRACED("file_object::exists", quiet_own_level);
    note_run(package);
    struct stat st;
    if (phase == 2 && kind == regular) {
        place p;
        std::string why;
        if (walk(path_text(path), 0, p, why) != walk_ok) return 0;
        if (sys::fstatat(p.dfd, stage_name(p.leaf, object_run(*this)).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    } else {
        look l;
        look_afresh(this, path_text(path), by_exists, l);
        if (l.w != walk_ok || l.found != 1) return 0;
        st = l.st;
    }
    return kind == directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

namespace {

// CRC-32 of the first bytes of an open file that should hold `known`
// bytes: one more is asked for, so that a short read ends it, and nothing
// beyond that one is read (whatever was put there meanwhile). 0 on a read
// error or when the file does not hold exactly `known` bytes.
int checksum_known(int fd, long long known, zulong &crc_out) {
    unsigned char buf[65536];
    uLong c = crc32(0L, Z_NULL, 0);
    long long total = 0;
    for (;;) {
        const long long want = std::min<long long>((long long)sizeof buf, known + 1 - total);
        ssize_t n = sys::pread(fd, buf, (size_t)want, (off_t)total);
        if (n < 0) return 0;
        if (n == 0) break;
        total += n;
        if (total > known) return 0;
        c = crc32(c, buf, (uInt)n);
        if (n < want) break;
    }
    crc_out = (zulong)c;
    return total == known;
}

long long nanos(const struct timespec &t) { return (long long)t.tv_sec * 1000000000LL + t.tv_nsec; }

}  // namespace

int file_object::is_identical(int phase) {
    TRACED("file_object::is_identical", quiet_own_level);
    note_run(package);
    look l;
    std::string name;
    if (phase == 2 && kind == regular) {
        if (walk(path_text(path), 0, l.p, l.why) != walk_ok) return 0;
        name = stage_name(l.p.leaf, object_run(*this));
        if (sys::fstatat(l.p.dfd, name.c_str(), &l.st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    } else {
        // Right after exists: its look. The removal that follows takes this one.
        const std::string rel = path_text(path);
        look_at(this, rel, by_exists, 0, l);
        keep(this, rel, by_identical, l);
        if (l.w != walk_ok || l.found != 1) return 0;
        name = l.p.leaf;
    }
    const struct stat &st = l.st;
    // A stage keeps 0600, a directory its mode, until the commit.
    if (kind == directory) return S_ISDIR(st.st_mode) && (phase == 2 || (int)(st.st_mode & 07777) == (mode & 07777));
    if (!S_ISREG(st.st_mode) || (phase != 2 && (int)(st.st_mode & 07777) != (mode & 07777))) return 0;
    if (size >= 0 && st.st_size != size) return 0;
    if (crc == -1) return 0;
    // The same file, unchanged since its bytes were found to be ours: a
    // write since would have moved its change time past the clock's reading
    // taken before that read.
    const int stage = phase == 2;
    if (compared && compared->stage == stage && compared->dev == (long long)st.st_dev &&
        compared->ino == (long long)st.st_ino && compared->size == (long long)st.st_size &&
        compared->mtime == nanos(st.st_mtim) && compared->ctime == nanos(st.st_ctim) &&
        compared->mode == (int)st.st_mode && compared->crc == crc && compared->want_size == size)
        return 1;
    compared.reset();
    struct timespec before;
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &before) != 0) before.tv_sec = before.tv_nsec = 0;
    // Whatever was put there since the look is read no further than the
    // size looked at, and a FIFO is not waited for. Bytes of another file
    // that match are the package's too; the answer is kept for the file
    // looked at, which a later look must find again.
    int fd = sys::openat(l.p.dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd == -1) return 0;
    zulong c = 0;
    int r = checksum_known(fd, (long long)st.st_size, c);
    sys::close(fd);
    r = r && (zlong)c == crc;
    if (r && nanos(st.st_ctim) < nanos(before) && nanos(st.st_mtim) < nanos(before)) {
        compared.reset(new (std::nothrow) comparison());
        if (compared) {
            compared->stage = stage;
            compared->dev = (long long)st.st_dev;
            compared->ino = (long long)st.st_ino;
            compared->size = (long long)st.st_size;
            compared->mtime = nanos(st.st_mtim);
            compared->ctime = nanos(st.st_ctim);
            compared->mode = (int)st.st_mode;
            compared->crc = crc;
            compared->want_size = size;
        }
    }
    return r;
}

int file_object::is_newer() {
    time_t t = load_modification_time();
    return mtime > 0 && t > (time_t)mtime;
}

time_t file_object::load_modification_time() const {
    note_run(package);
    look l;
    look_at(this, path_text(path), by_exists, 0, l);
    if (l.w != walk_ok || l.found != 1) return 0;
    return l.st.st_mtime;
}

int file_object::can_read() {
    TRACED("file_object::can_read", own_level);
    note_run(package);
    look l;
    look_at(this, path_text(path), by_exists | by_identical, 1, l);
    if (l.w != walk_ok) TRETURN(refused("cannot read", text(path), l.why));
    if (kind == directory) TRETURN(ok);
    int fd = sys::open_regular_nofollow_at(l.p.dfd, l.p.leaf.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd == -1) TRETURN(refused("cannot read", text(path), std::strerror(errno)));
    sys::close(fd);
    TRETURN(ok);
}

int file_object::check_add(int) {
    TRACED("file_object::check_add", own_level);
    note_run(package);
    look l;
    look_at(this, path_text(path), by_exists | by_identical, 1, l);
    if (l.w == walk_missing) TRETURN(ok);  // the directories will be made
    if (l.w != walk_ok) TRETURN(refused("cannot add", text(path), l.why));
    const struct stat &st = l.st;
    if (l.found < 0) TRETURN(refused("cannot add", text(path), std::strerror(l.err)));
    if (l.found == 1) {
        if (S_ISLNK(st.st_mode)) TRETURN(refused("cannot add", text(path), "it is a symbolic link"));
        if (kind == regular && !S_ISREG(st.st_mode))
            TRETURN(refused("cannot add", text(path), "something else than a file is there"));
        if (kind == directory && !S_ISDIR(st.st_mode))
            TRETURN(refused("cannot add", text(path), "something else than a directory is there"));
    }
    TRETURN(ok);
}

int file_object::check_remove(int) {
    TRACED("file_object::check_remove", own_level);
    note_run(package);
    look l;
    look_at(this, path_text(path), by_exists | by_identical, 1, l);
    if (l.w == walk_missing) TRETURN(ok);
    if (l.w != walk_ok) TRETURN(refused("cannot remove", text(path), l.why));
    if (l.found == 1 && S_ISLNK(l.st.st_mode))
        TRETURN(refused("cannot remove", text(path), "it is a symbolic link"));
    TRETURN(ok);
}

int file_object::take_data(int fd, std::string &why) {
    TRACED("file_object::take_data", quiet_own_level);
    unzipping_channel *in = object_run(*this).data();
    uLong c = crc32(0L, Z_NULL, 0);
    long long total = 0;
    std::unique_ptr<unsigned char[]> buf(new unsigned char[65536]);
    zip_entry *e = in != nullptr ? in->get_next_entry() : nullptr;
    if (e != nullptr) {
        const char *n = e->get_name();
        if (n == nullptr || text(path) != n) {
            why = std::string("the next member is '") + (n ? n : "") + "', not this file's: the stream is out of step";
            return fatal;
        }
        for (;;) {
            int r = in->read(buf.get(), 65536);
            if (r < 0) break;
            c = crc32(c, buf.get(), (uInt)r);
            total += r;
            if (!sys::write_all(fd, buf.get(), (size_t)r)) {
                why = std::string("write failed: ") + std::strerror(errno);
                in->close_entry();
                return failed;
            }
        }
        // The reader checks the member's CRC-32 and sizes at its end.
        if (in->get_error() != 0) {
            why = "the member is corrupt or its CRC-32 does not match";
            return failed;
        }
    } else if (plain_copy_name(copy_text())) {
        // No stream member: the copy that the undo object keeps.
        int cfd = copies_fd();
        int src = cfd != -1 ? sys::open_regular_nofollow_at(cfd, copy_text().c_str(), O_RDONLY | O_NONBLOCK) : -1;
        if (cfd != -1) sys::close(cfd);
        if (src == -1) {
            why = "neither a member in the stream nor the kept copy";
            return failed;
        }
        for (;;) {
            ssize_t r = sys::read(src, buf.get(), 65536);
            if (r == 0) break;
            if (r < 0 || !sys::write_all(fd, buf.get(), (size_t)r)) {
                why = std::string("copy failed: ") + std::strerror(errno);
                sys::close(src);
                return failed;
            }
            c = crc32(c, buf.get(), (uInt)r);
            total += r;
        }
        sys::close(src);
    } else {
        why = "the package data stream has no member for this file";
        return failed;
    }
    if (crc != -1 && (zlong)c != crc) {
        why = "the data does not match the file's CRC-32";
        return failed;
    }
    if (size >= 0 && total != size) {
        why = "the data does not have the file's size";
        return failed;
    }
    return ok;
}

int file_object::install(int staged_only) {
    TRACED("file_object::install", quiet_own_level);
    std::string rel = path_text(path);
    // The engine has just looked at the file: a directory that is there
    // needs no walk again.
    look seen;
    const int have = !staged_only && take_kept(this, rel, by_exists | by_identical, 1, seen) && seen.w == walk_ok;
    changed();
    place walked;
    place &p = have ? seen.p : walked;
    std::string why;
    if (!have) {
        walk_result w = walk(rel, 1, p, why);
        if (w != walk_ok) {
            // The data is still this object's: keep the stream in step.
            skip_data();
            return refused("cannot add", rel, why);
        }
    }
    if (staged_only) created += p.created;
    struct stat st;
    int f = have ? seen.found : leaf_stat(p, st);
    if (have) st = seen.st;
    if (f == 1 && !S_ISREG(st.st_mode)) {
        skip_data();
        return refused("cannot add", rel, S_ISLNK(st.st_mode) ? "it is a symbolic link" : "it is not a regular file");
    }
    // A temporary's name is made when one is needed: a new name takes none.
    std::string temp = staged_only ? stage_name(p.leaf, object_run(*this)) : std::string();
    int fd = -1;
    // A new name: an unnamed file in the target directory, linked under the
    // name once it is complete (one directory update, and nothing is left
    // behind when the process dies).
    int anonymous = 0, mode_given = 0;
    if (!staged_only && f == 0 && can_link_unnamed()) {
        fd = open_unnamed(p.dfd, p.dir, (mode_t)(mode & 07777), mode_given);
        anonymous = fd != -1;
    }
    // A named temporary is locked before anything is written; one that a
    // sweep took first is unlinked, and a fresh name is tried.
    auto named = [&]() {
        if (temp.empty()) temp = temp_name(p.leaf, object_run(*this));
        int n = sys::openat(p.dfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (n == -1 || staged_only) return n;
        if (lock_temporary(n)) {
            struct stat ts;
            if (sys::fstat(n, &ts) == 0 && ts.st_nlink > 0) return n;
        } else if (errno != EAGAIN && errno != EACCES) {
            return n;  // no locks here: no sweep either
        }
        sys::close(n);
        errno = EEXIST;
        return -1;
    };
    if (fd == -1) fd = named();
    if (fd == -1 && errno == EEXIST && staged_only) {
        // A stage left by an earlier prepare.
        if (sys::unlinkat(p.dfd, temp.c_str(), 0) == 0)
            fd = named();
        else
            errno = EEXIST;
    }
    for (int attempt = 0; fd == -1 && errno == EEXIST && !staged_only && attempt < 100; ++attempt) {
        temp = temp_name(p.leaf, object_run(*this));
        fd = named();
    }
    if (fd == -1 && errno == ENOENT && have) {
        // The directory looked at went away since: walked to (and made) again.
        drop_dir_cache();
        return install(staged_only);
    }
    if (fd == -1) {
        int e = errno;
        skip_data();
        return refused("cannot create the temporary file of", rel, std::strerror(e));
    }
    int r = take_data(fd, why);
    if (r == ok && !staged_only && !mode_given && sys::fchmod(fd, (mode_t)(mode & 07777)) != 0) {
        why = std::string("cannot set the mode: ") + std::strerror(errno);
        r = failed;
    }
    if (r == ok && !staged_only && !batch_mode() && sys::fsync(fd) != 0) {
        why = std::string("cannot flush: ") + std::strerror(errno);
        r = failed;
    }
    if (r == ok && staged_only && !batch_mode() && sys::fsync(fd) != 0) r = failed;
    if (r == ok && anonymous) {
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (sys::linkat(AT_FDCWD, self, p.dfd, p.leaf.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp.clear();
            linked_into(p.dfd);
        } else if (errno == EEXIST) {
            // The name appeared meanwhile: replace it through a named
            // temporary, held like every other while it has that name.
            temp = temp_name(p.leaf, object_run(*this));
            lock_temporary(fd);
            if (sys::linkat(AT_FDCWD, self, p.dfd, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                why = std::string("cannot link into place: ") + std::strerror(errno);
                temp.clear();
                r = failed;
            }
        } else {
            why = std::string("cannot link into place: ") + std::strerror(errno);
            temp.clear();
            r = failed;
        }
    }
    if (r == ok && !staged_only && !temp.empty() &&
        sys::renameat(p.dfd, temp.c_str(), p.dfd, p.leaf.c_str()) != 0) {
        why = std::string("cannot rename into place: ") + std::strerror(errno);
        r = failed;
    }
    if (r != ok) {
        if (!temp.empty()) sys::unlinkat(p.dfd, temp.c_str(), 0);
        sys::close(fd);
        TLOG(2, "error: cannot add '%s': %s", rel.c_str(), why.c_str());
        return r;
    }
    // What killed replacements of the file left goes once it is replaced.
    if (!staged_only && f == 1) sweep_temporaries(p.dfd, p.leaf, object_run(*this));
    if (!settle_created(p)) r = failed;
    if (!staged_only) {
        if (!settle(rel) || !settle_dir(p)) r = failed;
    } else if (!settle(p.dir.empty() ? temp : p.dir + "/" + temp) || !settle_dir(p)) {
        r = failed;
    }
    sys::close(fd);
    return r;
}

int file_object::commit_stage() {
    TRACED("file_object::commit_stage", own_level);
    std::string rel = path_text(path);
    // The engine has just looked at the file: its directory and what is
    // there serve again.
    look seen;
    const int have = take_kept(this, rel, by_exists | by_identical, 1, seen) && seen.w == walk_ok && seen.found >= 0;
    changed();
    place walked;
    place &p = have ? seen.p : walked;
    std::string why;
    if (!have && walk(rel, 0, p, why) != walk_ok) return refused("cannot commit", rel, why);
    std::string stage = stage_name(p.leaf, object_run(*this));
    int fd = sys::open_regular_nofollow_at(p.dfd, stage.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd == -1) {
        if (is_identical(1)) {
            stage_gone = 1;
            return ok;  // committed already
        }
        // Committed, but a power cut kept the stage's rename and lost the
        // mode it was given before: the staged content is in place.
        int in_place = crc != -1 ? sys::open_regular_nofollow_at(p.dfd, p.leaf.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        if (in_place != -1) {
            zulong c = 0;
            long long n = 0;
            int same = checksum_fd(in_place, c, n) && (zlong)c == crc && (size < 0 || n == size);
            int r = same && sys::fchmod(in_place, (mode_t)(mode & 07777)) == 0 &&
                    (batch_mode() || sys::fsync(in_place) == 0);
            sys::close(in_place);
            if (same && r && settle(rel)) {
                stage_gone = 1;
                return ok;
            }
            if (same) return failed;
        }
        return refused("cannot commit", rel, "nothing was staged for it");
    }
    int r = sys::fchmod(fd, (mode_t)(mode & 07777)) == 0 ? ok : failed;
    if (r == ok && !batch_mode() && sys::fsync(fd) != 0) r = failed;
    sys::close(fd);
    struct stat st;
    int f = have ? seen.found : -2;  // -2: not looked at
    if (have) st = seen.st;
    // A name that nothing holds takes the stage without a look: the rename
    // itself refuses to replace what came meanwhile, which is then looked at.
    int placed = 0;
    if (r == ok && f != 1) {
        placed = sys::renameat2(p.dfd, stage.c_str(), p.dfd, p.leaf.c_str(), RENAME_NOREPLACE) == 0;
        if (!placed && errno == EEXIST)
            f = -2;
        else if (!placed && errno != EINVAL && errno != ENOSYS)
            r = failed;
    }
    if (r == ok && !placed) {
        if (f == -2) f = leaf_stat(p, st);
        if (f == 1 && !S_ISREG(st.st_mode)) r = failed;
        if (r == ok && sys::renameat(p.dfd, stage.c_str(), p.dfd, p.leaf.c_str()) != 0) r = failed;
    }
    if (r != ok) return refused("cannot commit", rel, std::strerror(errno));
    linked_into(p.dfd);
    stage_gone = 1;
    if (!settle(rel) || !settle_dir(p)) return failed;
    created = 0;
    return ok;
}

int file_object::discard_stage(int with_directories) {
    TRACED("file_object::discard_stage", own_level);
    changed();
    std::string rel = path_text(path);
    place p;
    std::string why;
    // After a commit the stage is gone already: the cached directory serves
    // without a look of its own (a stage in one made again meanwhile is
    // taken by the next prepare).
    walk_result w = walk(rel, 0, p, why, !with_directories);
    if (w == walk_refused || w == walk_error) return refused("cannot clean up", rel, why);
    if (w == walk_ok && kind == regular) sys::unlinkat(p.dfd, stage_name(p.leaf, object_run(*this)).c_str(), 0);
    if (with_directories) {
        const object_run run(*this);
        std::string key = run.has_package() ? text(run.package_name()) + "\n" + text(run.package_version()) : "";
        std::vector<std::string> parts;
        split_relative(rel, parts);
        const size_t dirs = kind == directory ? parts.size() : parts.size() - 1;
        std::string d;
        for (size_t depth = 1; depth <= dirs; ++depth) {
            d += (depth > 1 ? "/" : "") + parts[depth - 1];
            if ((int)(dirs - depth) < created) note_made_directory(key, d);
        }
        created = 0;
        remove_made_directories(key);
    }
    return ok;
}

int file_object::preparing() const {
    return object_run(*this).preparing();
}

int file_object::make_directory(int phase) {
    TRACED("file_object::make_directory", own_level);
    changed();
    std::string rel = path_text(path);
    place p;
    std::string why;
    walk_result w = walk(rel, 1, p, why);
    if (w != walk_ok) return refused("cannot add", rel, why);
    if (phase == 2) created += p.created;
    struct stat st;
    int f = leaf_stat(p, st);
    if (f == 1 && !S_ISDIR(st.st_mode)) return refused("cannot add", rel, "something else than a directory is there");
    if (f == 0) {
        if (sys::mkdirat(p.dfd, p.leaf.c_str(), 0700) != 0) return refused("cannot add", rel, std::strerror(errno));
        if (phase == 2) ++created;
    }
    // A prepare shows nothing but its stages: the directory gets its mode
    // at the commit, so that every way back finds the one it had.
    if (phase == 2) return settle_created(p) && settle_dir(p) ? ok : failed;
    int fd = sys::openat(p.dfd, p.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd == -1) return refused("cannot add", rel, std::strerror(errno));
    int r = sys::fchmod(fd, (mode_t)(mode & 07777)) == 0 ? ok : failed;
    sys::close(fd);
    if (r == ok && (!settle_created(p) || !settle_dir(p))) r = failed;
    return r;
}

int file_object::add(int phase) {
    TRACED("file_object::add", quiet_own_level);
    note_run(package);
    TLOG(4, "add '%s' in phase %d", text(path).c_str(), phase);
    switch (phase) {
    case 1:
        return kind == directory ? make_directory(1) : install(0);
    case 2:
        return kind == directory ? make_directory(2) : install(1);
    case 3:
    case 4:
    case 5:
        return kind == directory ? make_directory(phase) : commit_stage();
    case 8:  // cleanup of a prepare that worked: the stage waits for the commit
        return ok;
    case 9:  // commit cleanup: a stage that was not used goes
        return stage_gone ? ok : discard_stage(0);
    default:  // verify, accept, cleanup after accept, the undo package being saved
        return ok;
    }
}

int file_object::remove(int phase) {
    TRACED("file_object::remove", own_level);
    note_run(package);
    if (phase == 2 || phase == 8) {
        // The walk back of a prepared add and its cleanup: the stage and the
        // directories made for it go. A removal being prepared stages
        // nothing: it happens at the commit.
        return preparing() ? ok : discard_stage(1);
    }
    if (phase == 6 || phase > 7) return ok;  // removal happens in the do phase or the commit
    if (phase == 7) return exists(1) ? failed : ok;
    std::string rel = path_text(path);
    // The comparison that decides a removal looks just before it.
    look l;
    look_at(this, rel, by_identical, 1, l);
    changed();
    const place &p = l.p;
    if (l.w == walk_missing) return ok;
    if (l.w != walk_ok) return refused("cannot remove", rel, l.why);
    const struct stat &st = l.st;
    if (l.found == 0) return ok;
    if (l.found < 0) return refused("cannot remove", rel, std::strerror(l.err));
    if (kind == directory) {
        if (!S_ISDIR(st.st_mode)) return refused("cannot remove", rel, "it is not a directory");
        state().dir_linked = 0;  // the cached directory may be this one
        if (sys::unlinkat(p.dfd, p.leaf.c_str(), AT_REMOVEDIR) != 0) {
            if (errno == ENOTEMPTY || errno == EEXIST) {
                TLOG(3, "directory '%s' is not empty: it stays", rel.c_str());
                return 7;
            }
            return refused("cannot remove", rel, std::strerror(errno));
        }
    } else {
        if (!S_ISREG(st.st_mode)) return refused("cannot remove", rel, "it is not a regular file");
        if (sys::unlinkat(p.dfd, p.leaf.c_str(), 0) != 0) return refused("cannot remove", rel, std::strerror(errno));
    }
    return settle_dir(p) ? ok : failed;
}

cm_object *file_object::get_undo_object() {
    TRACED("file_object::get_undo_object", own_level);
    note_run(package);
    std::string rel = path_text(path);
    look l;
    look_at(this, rel, by_exists | by_identical, 1, l);
    result = failed;
    if (l.w != walk_ok) {
        refused("cannot back up", rel, l.why);
        return nullptr;
    }
    const place &p = l.p;
    const struct stat &st = l.st;
    if (l.found != 1 || S_ISLNK(st.st_mode)) {
        refused("cannot back up", rel, "it is missing or a symbolic link");
        return nullptr;
    }
    std::unique_ptr<file_object> u(new (std::nothrow) file_object(*this));
    if (!u) {
        result = fatal;
        return nullptr;
    }
    u->kind = S_ISDIR(st.st_mode) ? directory : regular;
    u->mode = (int)(st.st_mode & 07777);
    u->mtime = (int)st.st_mtime;
    u->copy_name.reset();
    u->created = 0;
    if (u->kind == directory) {
        u->size = -1;
        u->crc = -1;
        result = ok;
        return u.release();
    }
    int src = sys::open_regular_nofollow_at(p.dfd, p.leaf.c_str(), O_RDONLY | O_NONBLOCK);
    int cfd = copies_fd();
    if (src == -1 || cfd == -1) {
        if (src != -1) sys::close(src);
        if (cfd != -1) sys::close(cfd);
        refused("cannot back up", rel, "the file or the copies directory (file_kind_copies) cannot be opened");
        return nullptr;
    }
    int dst = -1;
    char name[32];
    const object_run run(*this);
    const std::string tag = package_tag(text(run.package_name()), text(run.package_version()));
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 200 && dst == -1; ++attempt) {
        unsigned long long u = (unsigned long long)::getpid() * 104729ULL + (unsigned long long)::time(nullptr) * 7919ULL +
                               ++counter + (unsigned long long)attempt * 15485863ULL;
        std::snprintf(name, sizeof name, "%s%08llu", tag.c_str(), u % 100000000ULL);
        dst = sys::openat(cfd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (dst == -1 && errno != EEXIST) break;
    }
    object_run(*this).add_undo_release(file_kind_release_copies);
    int good = dst != -1 && sys::copy_fd(src, dst) == (long long)st.st_size;
    zulong c = 0;
    long long n = 0;
    if (good) good = checksum_fd(dst, c, n);
    if (good && !batch_mode()) good = sys::fsync(dst) == 0;
    sys::close(src);
    if (dst != -1) sys::close(dst);
    if (!good) {
        if (dst != -1) sys::unlinkat(cfd, name, 0);
        sys::close(cfd);
        refused("cannot back up", rel, "the copy could not be written");
        return nullptr;
    }
    sys::close(cfd);
    if (batch_mode()) {
        arm_barrier();
        state().dirty_copies = 1;
    }
    u->set_copy(ustring(name));
    u->size = (int)n;
    u->crc = (zlong)c;
    result = ok;
    return u.release();
}

int file_object::skip_data() {
    TRACED("file_object::skip_data", quiet_own_level);
    // No member can carry an empty name.
    if (kind == directory || path.empty()) return ok;
    unzipping_channel *in = object_run(*this).data();
    if (in == nullptr) return ok;  // no stream: nothing to pass over
    zip_entry *e = in->get_next_entry();
    if (e == nullptr) {
        if (plain_copy_name(copy_text())) return ok;  // a profile: the data is the copy
        TLOG(2, "error: no member for '%s' in the package data stream", text(path).c_str());
        return failed;
    }
    if (e->get_name() == nullptr || text(path) != e->get_name()) {
        TLOG(2, "error: the next member is '%s', not '%s'", e->get_name() ? e->get_name() : "",
             text(path).c_str());
        return fatal;
    }
    in->close_entry();
    return in->get_error() != 0 ? failed : ok;
}

int file_object::load() {
    TRACED("file_object::load", own_level);
    if (kind == directory || plain_copy_name(copy_text())) return ok;
    int cfd = copies_fd();
    if (cfd == -1) return refused("cannot load", text(path), "no copies directory (file_kind_copies)");
    int dst = -1;
    char name[32];
    for (int attempt = 0; attempt < 200 && dst == -1; ++attempt) {
        std::snprintf(name, sizeof name, "FK%06u%05u", (unsigned)(::getpid() % 1000000),
                      (unsigned)((::time(nullptr) + attempt * 7919 + (long)this) % 100000));
        dst = sys::openat(cfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (dst == -1 && errno != EEXIST) break;
    }
    if (dst == -1) {
        sys::close(cfd);
        return refused("cannot load", text(path), "no copy file can be created");
    }
    std::string why;
    int r = take_data(dst, why);
    sys::close(dst);
    if (r != ok) {
        sys::unlinkat(cfd, name, 0);
        sys::close(cfd);
        return refused("cannot load", text(path), why);
    }
    sys::close(cfd);
    set_copy(ustring(name));
    return ok;
}

namespace {

// One member named `name` with the bytes that `next` delivers (-1 at the end).
template <class Next>
int write_member(zipping_channel *out, const std::string &name, Next next) {
    zip_entry *e = new (std::nothrow) zip_entry(name.c_str());
    if (e == nullptr || !out->put_next_entry(e)) return failed;
    unsigned char buf[65536];
    for (;;) {
        int n = next(buf, (int)sizeof buf);
        if (n == -2) return failed;
        if (n < 0) break;
        if (n > 0 && out->write(buf, n) != n) return failed;
    }
    return out->close_entry() && out->get_error() == 0 ? ok : failed;
}

}  // namespace

int file_object::save(zipping_channel *out) {
    TRACED("file_object::save", own_level);
    if (kind == directory) return ok;
    if (out == nullptr) return failed;
    if (!plain_copy_name(copy_text()) && load() != ok) return failed;
    int cfd = copies_fd();
    int src = cfd != -1 ? sys::open_regular_nofollow_at(cfd, copy_text().c_str(), O_RDONLY | O_NONBLOCK) : -1;
    if (cfd != -1) sys::close(cfd);
    if (src == -1) return refused("cannot save", text(path), "the kept copy cannot be opened");
    int r = write_member(out, text(path), [&](unsigned char *b, int n) -> int {
        ssize_t k = sys::read(src, b, (size_t)n);
        return k < 0 ? -2 : k == 0 ? -1 : (int)k;
    });
    sys::close(src);
    return r;
}

int file_object::save(unzipping_channel *in, zipping_channel *out) {
    TRACED("file_object::save", own_level);
    if (kind == directory) return ok;
    if (in == nullptr) return save(out);
    if (out == nullptr) return failed;
    zip_entry *e = in->get_next_entry();
    if (e == nullptr || e->get_name() == nullptr || text(path) != e->get_name())
        return refused("cannot save", text(path), "the source block has no member for it here");
    int r = write_member(out, text(path), [&](unsigned char *b, int n) -> int {
        int k = in->read(b, n);
        if (k < 0) return in->get_error() != 0 ? -2 : -1;
        return k;
    });
    return r;
}

int file_object::delta_save(zq_pathname *, unzipping_channel *in, zipping_channel *out) {
    // No delta form: the whole data.
    return save(in, out);
}
