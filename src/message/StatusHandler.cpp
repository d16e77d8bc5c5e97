#include "fs/file_calls.h"  // first: it brings fs/file_handle.h before <fcntl.h>

#include "base/sys_calls.h"
#include "message/StatusHandler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "base/codable.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "codable/vector.h"
#include "fs/file.h"
#include "fs/file_info.h"
#include "fs/semaphore.h"
#include "message/ZRPMessage.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;
const int max_attempts = 100;
const char marker_ext[] = ".bak";

// ---- process-wide settings (plain data) -------------------------------------

const status_queue_hooks *g_hooks = nullptr;
zlong (*g_clock)() = nullptr;
// The last second this process put into a name of each priority letter: its
// next name starts after it, so that a burst does not walk its own names again.
zlong g_last_second[256];

zlong now() { return g_clock ? g_clock() : (zlong)::time(nullptr); }

// Without hooks of its own the store takes the message layer's, so a load
// made before that layer was first asked for its directory still decodes
// queued messages and binds each to its file.
const status_queue_hooks &hooks() { return g_hooks != nullptr ? *g_hooks : ZRPMessage::queue_hooks; }

int accepts(const char *name) {
    if (name == nullptr) return 0;
    if (hooks().accepts_class != nullptr) return hooks().accepts_class(name);
    return ZRPMessage::accepts_class(name);
}

// ---- paths ------------------------------------------------------------------

std::string text_of(const zq_pathname &p) {
    const char *s = p.mbcs_str();
    return s ? std::string(s) : std::string();
}

std::string marker_of(const std::string &path) { return path + marker_ext; }

std::string parent_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The temporary file that replaces `path`: hidden, beside it, of its name.
std::string temp_of(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + "." + name + ".tmp";
}

int ends_with(const std::string &s, const char *tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// ---- system calls -----------------------------------------------------------

// 1 when the name is gone afterwards (also when it was never there).
int unlink_gone(const std::string &path) {
    if (sys::unlink(path.c_str()) == 0) return 1;
    return errno == ENOENT;
}

int sync_dir(const std::string &dir) { return sys::sync_directory(dir.c_str()); }

// What lstat says of a name.
enum kind { k_missing, k_empty, k_full, k_other, k_unknown };

kind kind_of(const std::string &path) {
    struct stat st;
    if (sys::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? k_missing : k_unknown;
    if (!S_ISREG(st.st_mode)) return k_other;
    return st.st_size == 0 ? k_empty : k_full;
}

// The whole content of a regular file, opened without following a link.
int read_whole(const std::string &path, std::vector<unsigned char> &out) {
    out.clear();
    int fd = sys::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1) return 0;
    struct stat st;
    int ok = sys::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    unsigned char buf[8192];
    while (ok) {
        ssize_t n = sys::read(fd, buf, sizeof buf);
        if (n < 0) ok = 0;
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    int e = errno;
    sys::close(fd);
    errno = e;
    return ok;
}

// Replaces `path` by a file of exactly these bytes: a temporary file beside
// it, written, synced and renamed over it. On failure `path` is unchanged and
// the temporary file is gone. The directory is not synced: the caller syncs
// it once the step that the rename belongs to is complete.
int replace_file(const std::string &path, const unsigned char *bytes, size_t n) {
    std::string tmp = temp_of(path);
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = sys::open(tmp.c_str(), flags, 0600);
    if (fd == -1 && errno == EEXIST) {
        // Left by a process that died while writing it.
        unlink_gone(tmp);
        fd = sys::open(tmp.c_str(), flags, 0600);
    }
    if (fd == -1) return 0;
    int ok = sys::write_all(fd, reinterpret_cast<const char *>(bytes), n) &&
             sys::fsync(fd) == 0;
    int e = errno;
    if (sys::close(fd) != 0 && ok) {
        ok = 0;
        e = errno;
    }
    if (ok && sys::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = 0;
        e = errno;
    }
    if (!ok) {
        unlink_gone(tmp);
        errno = e;
        return 0;
    }
    return 1;
}

int rename_over(const std::string &from, const std::string &to) {
    return sys::rename(from.c_str(), to.c_str()) == 0;
}

// Makes the queue directory (0700, parents as file::mk_tree makes them) when
// it is missing and checks it: a directory of this user that nobody else can
// write to. 0 with a trace line when it is refused.
int usable_dir(const std::string &dir, int create, const char *ztr_name_, int ztr_own_) {
    struct stat st;
    if (sys::stat(dir.c_str(), &st) != 0) {
        if (!create || errno != ENOENT) return 0;
        std::string parent = parent_of(dir.size() > 1 && dir.back() == '/'
                                           ? dir.substr(0, dir.size() - 1)
                                           : dir);
        if (!file(zq_pathname(parent.c_str())).exists()) file(zq_pathname(parent.c_str())).mk_tree();
        if (sys::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            TLOG(2, "cannot create the queue directory '%s'; errno=%d", dir.c_str(), errno);
            return 0;
        }
        if (sys::stat(dir.c_str(), &st) != 0) return 0;
    }
    if (!S_ISDIR(st.st_mode)) {
        TLOG(2, "'%s' is not a directory", dir.c_str());
        return 0;
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        TLOG(2, "queue directory '%s' refused: owner %d, mode %o", dir.c_str(), (int)st.st_uid,
             (unsigned)(st.st_mode & 07777));
        return 0;
    }
    return 1;
}

// The directory text with one final '/'.
std::string dir_text(const zq_pathname &dir) {
    std::string d = text_of(dir);
    if (!d.empty() && d.back() != '/') d += '/';
    return d;
}

// The highest second in the names of dir that begin with `stem` and go on
// with eleven digits (message files and markers); -1 when there is none.
zlong highest_second(const std::string &dir, const std::string &stem) {
    zlong high = -1;
    DIR *d = sys::opendir(dir.c_str());
    if (d == nullptr) return high;
    while (struct dirent *e = sys::readdir(d)) {
        const char *n = e->d_name;
        if (std::strncmp(n, stem.c_str(), stem.size()) != 0) continue;
        const char *digits = n + stem.size();
        zulong v = 0;
        int i = 0;
        for (; i < 11 && digits[i] >= '0' && digits[i] <= '9'; ++i) v = v * 10 + (zulong)(digits[i] - '0');
        if (i != 11 || (digits[11] != 0 && std::strcmp(digits + 11, marker_ext) != 0)) continue;
        if ((zlong)v > high) high = (zlong)v;
    }
    sys::closedir(d);
    return high;
}

// ---- decoding with a class check --------------------------------------------

// The decoder reads an object record's kind with read_byte and, for a new
// object, its class name with the read_string that follows at once. Every
// string read right after a kind byte of 1 is therefore checked against the
// accepted classes before any factory is looked for; a refused name reads as
// unreadable, which fails the decoding. Every other read is the plain
// channel's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
class checked_channel : public decode_channel {
public:
    explicit checked_channel(input_channel *inner) : decode_channel(inner, nullptr) {}

    int read_byte() override {
        int b = decode_channel::read_byte();
        after_kind = b == encoder::record_new;
        return b;
    }
    int read_string(ustring &s) override {
        int checking = after_kind;
        after_kind = 0;
        int ok = decode_channel::read_string(s);
        after_kind = 0;
        if (ok && checking && !accepts(s.mbcs_str())) {
            refused = 1;
            return 0;
        }
        return ok;
    }
    int read() override { return clear(decode_channel::read()); }
    int read(unsigned char *buf, int n) override { return clear(decode_channel::read(buf, n)); }
    int read_bytes(unsigned char *buf, int n) override {
        return clear(decode_channel::read_bytes(buf, n));
    }
    short read_short() override { return clear(decode_channel::read_short()); }
    int read_integer() override { return clear(decode_channel::read_integer()); }
    zlong read_long() override { return clear(decode_channel::read_long()); }
    float read_float() override { return clear(decode_channel::read_float()); }
    char *read_string(char *buf, int size) override {
        return clear(decode_channel::read_string(buf, size));
    }
    // A bulk text goes into the file that its reader names (a bulk report
    // writes it into a fresh data file of its own); the content names none.
    // Only accepted classes read, so it is read like any other field.

    int refused = 0;

private:
    template <class T>
    T clear(T v) {
        after_kind = 0;
        return v;
    }
    int after_kind = 0;
};
#pragma GCC diagnostic pop

// The one object record of these bytes, or null.
codable *decode_bytes(std::vector<unsigned char> &bytes, int &refused) {
    refused = 0;
    if (bytes.empty()) return nullptr;
    checked_channel channel(new array_input_channel(&bytes[0], static_cast<int>(bytes.size())));
    decoder d(&channel);
    codable *obj = nullptr;
    d.decode_object(obj);
    refused = channel.refused;
    if (d.get_error() != 0 || channel.refused) {
        // A failed outermost record is freed by the decoder itself.
        if (d.get_error() == 0) delete obj;
        return nullptr;
    }
    return obj;
}

}  // namespace

// ---- StatusHandler ------------------------------------------------------------

StatusHandler::StatusHandler(int nb) : data(nullptr), no_backup(nb) {}

StatusHandler::~StatusHandler() { unlock(); }

int StatusHandler::reset() {
    delete data;
    data = nullptr;
    return 1;
}

void StatusHandler::set_hooks(const status_queue_hooks *hooks) { g_hooks = hooks; }

void StatusHandler::set_clock(zlong (*clock)()) {
    g_clock = clock;
    std::memset(g_last_second, 0, sizeof g_last_second);
}

void StatusHandler::unlock() { queue_lock.reset(); }

int StatusHandler::make_msg_file(zlong &time, char priority, zq_pathname &path, zq_pathname &dir,
                                 ustring &prefix) {
    TRACED("StatusHandler::make_msg_file()", own_level);
    if (dir.empty()) {
        TLOG(2, "no queue directory");
        TLOG(2, "unable to create msg file");
        return 0;
    }
    std::string d = dir_text(dir);
    if (!usable_dir(d, 1, ztr_name_, ztr_own_)) {
        TLOG(2, "unable to create msg file");
        return 0;
    }
    const char *pre = prefix.mbcs_str();
    std::string base = d + (pre ? pre : "");
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    zlong &last = g_last_second[(unsigned char)priority];
    zlong t = now();
    if (t <= last) t = last + 1;
    int scanned = 0;
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        char tail[32];
        std::snprintf(tail, sizeof tail, "%c%011lu", priority, (unsigned long)(zulong)t);
        std::string name = base + tail;
        TLOG(4, "attempting to create %s", name.c_str());
        int fd = sys::open(name.c_str(), flags, 0600);
        if (fd == -1) {
            if (errno != EEXIST) {
                TLOG(2, "failed to create file; errno=%d", errno);
                break;
            }
        } else {
            sys::close(fd);
            std::string marker = marker_of(name);
            int mfd = sys::open(marker.c_str(), flags, 0600);
            if (mfd != -1) {
                sys::close(mfd);
                path = zq_pathname(name.c_str());
                time = t;
                last = t;
                TLOG(4, "OK file=%s", name.c_str());
                return 1;
            }
            int e = errno;
            unlink_gone(name);
            if (e != EEXIST) {
                TLOG(2, "unable to create bak file; errno=%d", e);
                return 0;
            }
        }
        // The name is taken (a message of this second, or a marker left
        // behind): the next second, so that names keep the order of creation.
        // Other processes may have taken a run of seconds: one look at the
        // directory finds the end of it.
        zlong c = now();
        zlong next = c > t ? c : t + 1;
        if (!scanned) {
            scanned = 1;
            zlong high = highest_second(d, (pre ? pre : "") + std::string(1, priority));
            if (high >= next) next = high + 1;
        }
        t = next;
    }
    TLOG(2, "unable to create msg file");
    return 0;
}

int StatusHandler::commit(zq_pathname &path, codable *obj) {
    set_data(obj);
    return commit(path);
}

int StatusHandler::commit(zq_pathname &path) {
    TRACED("StatusHandler::commit()", own_level);
    std::string p = text_of(path);
    std::string marker = marker_of(p);
    TLOG(4, "encoding to file '%s'", p.c_str());
    array_output_channel out(1024);
    int ok;
    {
        encode_channel channel(&out);
        encoder e(&channel);
        e.encode_object(data);
        e.flush();
        ok = e.get_error() == 0 && channel.get_error() == 0 && out.get_error() == 0;
    }
    if (!ok || p.empty()) {
        TLOG(2, "encoding of '%s' failed", p.c_str());
        TRETURN(0);
    }
    if (!replace_file(p, out.get_buffer(), (size_t)out.get_index())) {
        TLOG(2, "writing '%s' failed; errno=%d", p.c_str(), errno);
        TRETURN(0);
    }
    TLOG(4, "removing '%s'", marker.c_str());
    // One directory sync makes the rename and the removal last. Until it
    // returns the commit is not reported, and a crash leaves either the old
    // state or the new one, each a whole file.
    if (!unlink_gone(marker) || !sync_dir(parent_of(marker))) {
        TLOG(2, "Failed to remove '%s'", marker.c_str());
        TRETURN(0);
    }
    TRETURN(1);
}

int StatusHandler::rollback(zq_pathname &path) {
    TRACED("StatusHandler::rollback()", own_level);
    std::string marker = marker_of(text_of(path));
    if (!unlink_gone(marker)) {
        TLOG(4, "Failed to remove backup file '%s'", marker.c_str());
        return 0;
    }
    return 1;
}

int StatusHandler::remove(zq_pathname &path) {
    TRACED("StatusHandler::remove()", own_level);
    std::string p = text_of(path);
    std::string marker = marker_of(p);
    int ok = 1;
    if (!unlink_gone(marker)) {
        TLOG(4, "Failed to remove backup file '%s'", marker.c_str());
        ok = 0;
    }
    if (!unlink_gone(p)) {
        TLOG(4, "Failed to remove file '%s'", p.c_str());
        ok = 0;
    }
    unlink_gone(temp_of(p));
    unlink_gone(temp_of(marker));
    // A marker that came back after a crash would bring the message back.
    if (ok && !sync_dir(parent_of(p))) ok = 0;
    return ok;
}

int StatusHandler::lock_queue(const zq_pathname &dir, const ustring &prefix) {
    if (queue_lock) return 1;
    ustring name(prefix);
    name += ".queue";
    zq_pathname beside(dir);
    beside += name;
    std::unique_ptr<semaphore> s(new semaphore(beside, 0));
    if (s->wait2(lock_wait_seconds) != 0) return 0;
    queue_lock = std::move(s);
    return 1;
}

// The repair table. M is the message file, B its marker; "decodes" means one
// whole record of accepted classes.
//   B missing:  M missing/empty: nothing (reserved or abandoned, kept);
//               M decodes: loaded; M does not: M removed.
//   B empty:    M missing/empty: nothing (reserved, kept);
//               M decodes: loaded, B removed (an empty marker is no backup);
//               M does not: both removed (a first commit that never ended).
//   B decodes:  B replaces M whatever M holds, loaded.
//   B does not: B removed, then as for B missing.
// A loaded message gets B as its backup copy unless no_backup is set.
// Names that are not regular files: links are removed, never followed;
// anything else is left alone.
codable *StatusHandler::load_one(const zq_pathname &path, outcome &what) {
    TRACED("StatusHandler::_load_obj()", own_level);
    what = kept;
    std::string p = text_of(path);
    std::string marker = marker_of(p);
    kind m = kind_of(p), b = kind_of(marker);
    if (b == k_other) {
        struct stat st;
        if (sys::lstat(marker.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && unlink_gone(marker))
            b = k_missing;
    }
    if (m == k_other) {
        struct stat st;
        if (sys::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && unlink_gone(p)) m = k_missing;
    }
    if (m == k_other || m == k_unknown || b == k_other || b == k_unknown) {
        TLOG(2, "'%s' is not a message file", p.c_str());
        return nullptr;
    }

    std::vector<unsigned char> bytes;
    codable *obj = nullptr;
    int refused = 0;
    if (b == k_full) {
        TLOG(3, "'%s' exists", marker.c_str());
        if (read_whole(marker, bytes)) obj = decode_bytes(bytes, refused);
        if (obj != nullptr) {
            if (!rename_over(marker, p)) {
                TLOG(2, "Failed to rename '%s'", marker.c_str());
                delete obj;
                return nullptr;
            }
            TLOG(3, "... renamed to '%s'", p.c_str());
            b = k_missing;
        } else {
            TLOG(2, "decoding error!");
            if (!unlink_gone(marker)) TLOG(2, "Failed to remove '%s'", marker.c_str());
            b = k_missing;
        }
    }
    if (obj == nullptr) {
        if (m != k_full) {
            if (b == k_empty || m == k_empty) TLOG(2, "Found a null size file");
            return nullptr;
        }
        TLOG(4, "file '%s' exists, start decoding...", p.c_str());
        if (read_whole(p, bytes)) obj = decode_bytes(bytes, refused);
        if (obj == nullptr) {
            TLOG(2, "decoding error!");
            if (!unlink_gone(p)) TLOG(2, "Failed to remove '%s'", p.c_str());
            if (b == k_empty && !unlink_gone(marker)) TLOG(2, "Failed to remove '%s'", marker.c_str());
            what = dropped;
            return nullptr;
        }
    }
    // The copy replaces an empty marker in one rename.
    if (!no_backup) {
        TLOG(4, "Copying to backup file %s", marker.c_str());
        if (!replace_file(marker, &bytes[0], bytes.size()))
            TLOG(2, "Failed to create the backup file");
    } else if (b == k_empty && !unlink_gone(marker)) {
        TLOG(2, "Failed to remove '%s'", marker.c_str());
    }
    if (hooks().loaded_from != nullptr) hooks().loaded_from(obj, path);
    TLOG(4, "exiting...");
    what = loaded;
    return obj;
}

codable *StatusHandler::_load_obj(const zq_pathname &path) {
    outcome what;
    return load_one(path, what);
}

codable *StatusHandler::_load(const zq_pathname &path) {
    TRACED("StatusHandler::_load()", own_level);
    std::string p = text_of(path);
    if (kind_of(p) == k_missing) {
        TLOG(2, "file '%s' does not exist!", p.c_str());
        return nullptr;
    }
    TLOG(4, "file '%s' exists, start decoding...", p.c_str());
    std::vector<unsigned char> bytes;
    int refused = 0;
    codable *obj = read_whole(p, bytes) ? decode_bytes(bytes, refused) : nullptr;
    if (obj == nullptr) {
        TLOG(2, "decoding error!");
        if (!unlink_gone(p)) TLOG(2, "Failed to remove '%s'", p.c_str());
    }
    TLOG(4, "exiting...");
    return obj;
}

namespace {

// The entries of dir that begin with prefix, or 0 when it cannot be listed.
int list_queue(const std::string &dir, const ustring &prefix, vector &infos) {
    ustring pattern(prefix);
    pattern += "*";
    return file(zq_pathname(dir.c_str())).list_file_info(infos, pattern);
}

}  // namespace

vector *StatusHandler::load(const zq_pathname &dir, const ustring &prefix) {
    TRACED("StatusHandler::load", own_level);
    vector *result = new vector(0);
    std::string d = dir_text(dir);
    vector infos(1);
    struct stat st;
    if (d.empty() || sys::stat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        TLOG(4, "No message files found");
        return result;
    }
    if (!usable_dir(d, 0, ztr_name_, ztr_own_)) return result;
    if (!lock_queue(dir, prefix)) {
        TLOG(3, "the queue '%s' is being loaded by another process", d.c_str());
        return result;
    }
    if (!list_queue(d, prefix, infos)) {
        TLOG(4, "No message files found");
        return result;
    }
    std::set<std::string> done;
    for (int i = 0; i < infos.size(); ++i) {
        const file_info *fi = static_cast<const file_info *>(infos[i]);
        std::string name(fi->name);
        if (fi->is_directory() || name.empty() || name[0] == '.') continue;
        std::string p = d + name;
        TLOG(4, "Processing file '%s'", p.c_str());
        if (ends_with(name, marker_ext)) {
            std::string m = p.substr(0, p.size() - (sizeof marker_ext - 1));
            if (ends_with(m, marker_ext) || done.count(m)) continue;
            if (kind_of(m) != k_missing) {
                TLOG(4, "File '%s' found, skipping...", m.c_str());
                continue;
            }
            p = m;
        }
        if (!done.insert(p).second) continue;
        outcome what;
        codable *obj = load_one(zq_pathname(p.c_str()), what);
        if (obj != nullptr)
            result->push_back(obj);
        else if (what == dropped)
            TLOG(2, "Found a null object file");
    }
    TLOG(4, "Exiting....");
    return result;
}

int StatusHandler::load_dir(const zq_pathname &dir, const ustring &prefix, vector &paths) {
    TRACED("StatusHandler::load_dir", own_level);
    std::string d = dir_text(dir);
    vector infos(1);
    struct stat st;
    if (d.empty() || sys::stat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        !list_queue(d, prefix, infos)) {
        TLOG(4, "No message files found");
        TRETURN(0);
    }
    int usable = usable_dir(d, 0, ztr_name_, ztr_own_);
    int total = 0;
    std::set<std::string> done;
    for (int i = 0; i < infos.size(); ++i) {
        const file_info *fi = static_cast<const file_info *>(infos[i]);
        std::string name(fi->name);
        if (fi->is_directory() || name.empty() || name[0] == '.' || fi->size == 0) continue;
        std::string p = d + name;
        if (ends_with(name, marker_ext)) {
            std::string m = p.substr(0, p.size() - (sizeof marker_ext - 1));
            if (ends_with(m, marker_ext) || kind_of(m) != k_missing) continue;
            // An orphaned marker becomes its message file, under the queue lock.
            if (!usable || kind_of(p) != k_full || !lock_queue(dir, prefix) ||
                kind_of(m) != k_missing || !rename_over(p, m))
                continue;
            TLOG(4, "File renamed to '%s'", m.c_str());
            p = m;
        }
        if (!done.insert(p).second) continue;
        paths.push_back(new zq_pathname(p.c_str()));
        total += (int)fi->size;
    }
    TRETURN(total);
}

int StatusHandler::load_dir_test(const zq_pathname &dir, const ustring &prefix) {
    TRACED("StatusHandler::load_dir_test", own_level);
    std::string d = dir_text(dir);
    vector infos(1);
    if (d.empty() || !list_queue(d, prefix, infos)) {
        TLOG(4, "No message files found");
        return 0;
    }
    return infos.size();
}
