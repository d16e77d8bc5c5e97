#include "zip/unzipping_channel.h"

#include <memory>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "base/owned_buffer.h"
#include "base/sys_calls.h"
#include "codable/buffered_input_channel.h"
#include "codable/pushback_input_channel.h"
#include "fs/file.h"
#include "text/traced.h"
#include "text/ustring.h"
#include "zip/CRC32.h"
#include "zip/zip_format.h"

namespace {

const int own_level = 3;
const int read_level = 5;
// The source is read in blocks, so that headers, descriptors and the
// central directory cost no system call each. The pushback room must hold
// a whole inflate buffer: its unconsumed part goes back at a member's end,
// behind the few bytes that the inflater may have read ahead from the
// buffer before.
const int source_block_size = 65536;
const int inflate_buffer_size = 16384;
const int pushback_size = inflate_buffer_size + decompressor::read_ahead_max;
const int scratch_size = 512;
const size_t write_buffer_size = 20480;
const int copy_block_size = 4096;
const int64_t max_offset = 0x7FFFFFFF;  // offsets and sizes are signed 32-bit
const zulong first_field_chunk = 4096;

using namespace zip_format;

pushback_input_channel *make_pushback(input_channel *in) {
    if (in == nullptr) return nullptr;
    // The block layer owns the source as the pushback channel did (unless
    // the source is inhibited), and the pushback channel owns the block layer.
    buffered_input_channel *blocks = new (std::nothrow) buffered_input_channel(in, source_block_size);
    pushback_input_channel *p =
        blocks != nullptr ? new (std::nothrow) pushback_input_channel(blocks, pushback_size) : nullptr;
    if (p == nullptr) {
        // The source was handed over: it goes even though nothing holds it.
        delete blocks;
        if (blocks == nullptr && in->is_to_be_deleted()) {
            in->close();
            delete in;
        }
    }
    return p;
}

decompressor *make_inflater(input_channel *in) {
    return in != nullptr ? new (std::nothrow) decompressor() : nullptr;
}

const int walk_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

// The directory `name` inside dfd, made when missing, never reached through
// a symbolic link.
int enter_directory(int dfd, const char *name) {
    int fd = sys::openat(dfd, name, walk_flags);
    if (fd == -1 && errno == ENOENT) {
        if (sys::mkdirat(dfd, name, 0777) != 0 && errno != EEXIST) return -1;
        fd = sys::openat(dfd, name, walk_flags);
    }
    return fd;
}

// The names of a relative path, without empty and "." ones.
std::vector<std::string> path_names(const char *path) {
    std::vector<std::string> names;
    for (const char *p = path ? path : ""; *p != 0;) {
        const char *end = std::strchr(p, '/');
        if (end == nullptr) end = p + std::strlen(p);
        std::string n(p, (size_t)(end - p));
        if (!n.empty() && n != ".") names.push_back(n);
        p = *end ? end + 1 : end;
    }
    return names;
}

// Walks the directories `names` from the current directory, one openat
// with O_NOFOLLOW per name, and makes the missing ones, so that a link
// planted among them cannot lead the path elsewhere. The last directory
// reached (its descriptor); -1 when a step fails.
int walk_directories(const std::vector<std::string> &names) {
    int fd = sys::open(".", O_RDONLY | O_DIRECTORY);
    for (size_t i = 0; i < names.size() && fd != -1; ++i) {
        int next = enter_directory(fd, names[i].c_str());
        int err = errno;
        sys::close(fd);
        errno = err;
        fd = next;
    }
    return fd;
}

// One path component that climbs out of its directory.
int has_dot_dot(const char *s) {
    const char *p = s;
    while (*p != '\0') {
        const char *end = p;
        while (*end != '\0' && *end != '/' && *end != '\\') ++end;
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return 1;
        p = *end != '\0' ? end + 1 : end;
    }
    return 0;
}

// Absolute, network, drive-letter or climbing forms, with either separator.
int is_hostile_text(const char *s) {
    if (s[0] == '/' || s[0] == '\\') return 1;
    if (((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':') return 1;
    return has_dot_dot(s);
}

}  // namespace

zulong unzipping_channel::get16(const unsigned char *b, int off) { return zip_format::get16(b + off); }

zulong unzipping_channel::get32(const unsigned char *b, int off) { return zip_format::get32(b + off); }

unzipping_channel::unzipping_channel(input_channel *in)
    : decompressing_channel(make_pushback(in), make_inflater(in), inflate_buffer_size),
      pushback(static_cast<pushback_input_channel *>(inner)),
      entry(),
      crc(nullptr),
      remaining(0),
      header_buffer(nullptr),
      header_buffer_size(0),
      error(0),
      bytes_read(0),
      name_length(0),
      stored_size(0),
      dir_fd(-1),
      dir_names(),
      dir_cwd_dev(0),
      dir_cwd_ino(0) {
    TRACED("unzipping_channel::unzipping_channel", own_level);
    if (in == nullptr) {
        error = err_setup;
        TLOG(2, "no source channel");
        return;
    }
    if (pushback == nullptr || engine == nullptr ||
        decompressing_channel::error == error_no_memory) {
        error = err_memory;
        TLOG(2, "cannot set the reader up");
        return;
    }
    crc = new (std::nothrow) CRC32();
    header_buffer = new (std::nothrow) unsigned char[scratch_size]();
    if (crc == nullptr || header_buffer == nullptr) {
        error = err_memory;
        TLOG(2, "cannot set the reader up");
    } else {
        header_buffer_size = scratch_size;
    }
    if (engine->get_status() < 0) error = err_setup;
    if (crc != nullptr) crc->reset();
    if (engine->reset() < 0) error = err_setup;
}

unzipping_channel::~unzipping_channel() {
    TRACED("unzipping_channel::~unzipping_channel", own_level);
    if (error == 0 && entry.is_valid()) {
        TLOG(4, "closing entry");
        close_entry();
    }
    // A reader that has failed does not resynchronise to drain anything.
    if (error == 0) skipTAIL();
    forget_directory();
    delete[] header_buffer;
    header_buffer = nullptr;
    delete crc;
    crc = nullptr;
    close();
}

int unzipping_channel::get_error() {
    if (error != 0) return error;
    if (decompressing_channel::error != 0) return err_setup;
    return inner != nullptr ? inner->get_error() : 0;
}

void unzipping_channel::close() { filter_input_channel::close(); }

int unzipping_channel::corrupt() {
    if (error == 0) error = err_corrupt;
    return 0;
}

int unzipping_channel::count(int64_t n) {
    bytes_read += n;
    if (bytes_read > max_offset) {
        TRACED("unzipping_channel::count", own_level);
        TLOG(4, "archive passes 2 GB");
        return corrupt();
    }
    return 1;
}

int unzipping_channel::read_fully(unsigned char *buf, int len) {
    int offset = 0;
    while (len > 0) {
        int r = inner->read(buf + offset, len);
        if (r <= 0 || r > len) {
            // The source has ended (or failed) inside a record: no retry
            // can make the missing bytes appear.
            TRACED("unzipping_channel::read_fully", own_level);
            if (get_error() == 0) {
                TLOG(4, "truncated archive");
                corrupt();
            }
            return 0;
        }
        offset += r;
        len -= r;
        if (!count(r)) return 0;
    }
    return 1;
}

int unzipping_channel::skip_fully(zulong len) {
    while (len > 0) {
        int k = len < (zulong)header_buffer_size ? (int)len : header_buffer_size;
        if (!read_fully(header_buffer, k)) return 0;
        len -= (zulong)k;
    }
    return 1;
}

unsigned char *unzipping_channel::read_field(zulong len) {
    zulong capacity = len < first_field_chunk ? len : first_field_chunk;
    std::unique_ptr<unsigned char[]> field = base::try_buffer<unsigned char>(capacity + 1);
    if (field == nullptr) {
        TRACED("unzipping_channel::read_field", own_level);
        TLOG(4, "memory error");
        error = error == 0 ? err_memory : error;
        return nullptr;
    }
    zulong got = 0;
    while (got < len) {
        if (got == capacity) {
            // Room grows only with bytes that have arrived.
            zulong bigger = capacity * 2 < len ? capacity * 2 : len;
            std::unique_ptr<unsigned char[]> grown = base::try_buffer<unsigned char>(bigger + 1);
            if (grown == nullptr) {
                error = error == 0 ? err_memory : error;
                return nullptr;
            }
            std::memcpy(grown.get(), field.get(), got);
            field = std::move(grown);
            capacity = bigger;
        }
        int k = (int)(capacity - got);
        if (!read_fully(field.get() + got, k)) return nullptr;
        got += (zulong)k;
    }
    field[len] = 0;
    return field.release();
}

int unzipping_channel::readLOC() {
    TRACED("unzipping_channel::readLOC", own_level);
    unsigned char *b = header_buffer;
    if (!read_fully(b, 4)) {
        TLOG(4, "return 0 after read_fully");
        return 0;
    }
    zulong sig = get32(b, 0);
    if (sig == CENSIG || sig == ENDSIG) {
        // The members are over: the signature is given back for the tail.
        TLOG(4, "end of the members");
        pushback->unread(b, 4, 0);
        bytes_read -= 4;
        return 0;
    }
    if (sig != LOCSIG) {
        TLOG(4, "corrupted: LOCSIG");
        return corrupt();
    }
    if (!read_fully(b + 4, LOCHDR - 4)) {
        TLOG(4, "return 0 after read_fully");
        return 0;
    }
    int version = (int)get16(b, 4);
    int flag = (int)get16(b, 6);
    if (flag & FLAG_ENCRYPTED) {
        TLOG(4, "corrupted: LOCFLG");
        return corrupt();
    }
    int method = (int)get16(b, 8);
    if (method != 0 && method != 8) {
        TLOG(4, "corrupted: LOCHOW");
        return corrupt();
    }
    zulong time = get32(b, 10);
    zulong crc_value = 0;
    zulong csize = 0;
    if (!(flag & FLAG_DESCRIPTOR)) {
        crc_value = get32(b, 14);
        csize = get32(b, 18);
    }
    zulong size = get32(b, 22);
    // The size is the data length of a stored member and, without a
    // descriptor, what the inflated data must come to.
    int size_needed = method == 0 || !(flag & FLAG_DESCRIPTOR);
    if (csize > (zulong)max_offset || (size_needed && size > (zulong)max_offset)) {
        TLOG(4, "corrupted: LOCSIZ");
        return corrupt();
    }
    zulong name_len = get16(b, 26);
    if (name_len == 0) {
        TLOG(4, "corrupted: LOCNAM");
        return corrupt();
    }
    zulong extra_len = get16(b, 28);
    unsigned char *name = read_field(name_len);
    if (name == nullptr) return 0;

    entry.init();
    entry.set_name(reinterpret_cast<char *>(name));
    name_length = name_len;
    entry.set_version(version);
    entry.set_flag(flag);
    entry.set_method(method);
    entry.set_time((zlong)time);
    entry.set_crc((zlong)crc_value);
    entry.set_csize((zlong)csize);
    // A deflated member's size from its header may be "unknown" (0xFFFFFFFF).
    if (size <= (zulong)max_offset) entry.set_size((zlong)size);
    stored_size = method == 0 ? (zlong)size : -1;
    if (extra_len > 0) {
        TLOG(4, "LOCEXT");
        unsigned char *extra = read_field(extra_len);
        if (extra == nullptr) {
            TLOG(4, "read_fully error");
            entry.invalidate();
            return 0;
        }
        if (extra_len <= 0x7FFF) {
            entry.set_extra_len((short)extra_len);
            entry.set_extra(extra);
        } else {
            // Longer than the entry can describe: read past, not kept.
            TLOG(4, "extra field of %lu bytes skipped", (unsigned long)extra_len);
            delete[] extra;
        }
    }
    return 1;
}

int unzipping_channel::readEXT() {
    TRACED("unzipping_channel::readEXT", own_level);
    if (!(entry.get_flag() & FLAG_DESCRIPTOR)) return 1;
    unsigned char *b = header_buffer;
    if (!read_fully(b, EXTHDR)) {
        TLOG(4, "error in read_fully");
        return 0;
    }
    if (get32(b, 0) != EXTSIG) {
        TLOG(4, "corrupted:EXTSIG ");
        return corrupt();
    }
    zulong csize = get32(b, 8);
    zulong size = get32(b, 12);
    if (csize > (zulong)max_offset || size > (zulong)max_offset) {
        TLOG(4, "corrupted: EXTSIZ");
        return corrupt();
    }
    entry.set_crc((zlong)get32(b, 4));
    entry.set_csize((zlong)csize);
    entry.set_size((zlong)size);
    return 1;
}

zip_entry *unzipping_channel::get_next_entry() {
    TRACED("unzipping_channel::get_next_entry", own_level);
    if (error != 0 || crc == nullptr) return nullptr;
    if (entry.is_valid()) close_entry();
    if (error != 0) return nullptr;
    entry.invalidate();
    crc->reset();
    if (engine->reset() < 0) {
        TLOG(4, "error resetting decompressor");
        return nullptr;
    }
    if (!readLOC()) {
        TLOG(4, "error reading loc");
        return nullptr;
    }
    if (entry.get_method() == 0) remaining = entry.get_size();
    return &entry;
}

zip_entry *unzipping_channel::get_next_directory_entry() {
    TRACED("unzipping_channel::get_next_directory_entry", own_level);
    if (get_next_entry() == nullptr) return nullptr;
    if (!readEXT()) {
        TLOG(4, "readEXT error");
        entry.invalidate();
        return nullptr;
    }
    entry.invalidate();
    return &entry;
}

int unzipping_channel::read(unsigned char *buf, int n) {
    TRACED("unzipping_channel::read", read_level);
    if (!entry.is_valid()) {
        TLOG(4, "entry==null");
        return -1;
    }
    if (error != 0 || buf == nullptr) return -1;
    if (n <= 0) return 0;
    if (entry.get_method() == 8) {
        int r = decompressing_channel::read(buf, n);
        if (engine->get_status() < 0) {
            TLOG(4, "decomp_status=%d", engine->get_status());
            TLOG(4, "error");
            corrupt();
            return r;
        }
        if (r == -1) {
            if (get_error() != 0) {
                TLOG(4, "len==-1");
                TLOG(4, "rc=%d", get_error());
                TLOG(4, "error");
                return -1;
            }
            read_end();
            entry.invalidate();
            return -1;
        }
        zulong out = engine->get_total_out();
        if (out > (zulong)max_offset ||
            (!(entry.get_flag() & FLAG_DESCRIPTOR) && out > (zulong)entry.get_size())) {
            // More data than the member may hold: no need to inflate the rest.
            TLOG(4, "corrupted 1");
            corrupt();
            return -1;
        }
        crc->update(buf, r);
        return r;
    }
    if (entry.get_method() == 0) {
        if (remaining <= 0) {
            TLOG(4, "remaining < 0");
            stored_end();
            return -1;
        }
        if (n > remaining) n = (int)remaining;
        int r = inner->read(buf, n);
        if (r <= 0 || r > n) {
            if (get_error() == 0) {
                TLOG(4, "stored data ends early");
                corrupt();
            }
            return -1;
        }
        crc->update(buf, r);
        remaining -= r;
        if (!count(r)) return -1;
        return r;
    }
    TLOG(4, "default");
    return -1;
}

int unzipping_channel::read_end() {
    TRACED("unzipping_channel::read_end", own_level);
    int k = engine->get_remaining();
    if (k > 0 && k <= input_length) {
        TLOG(4, "Pushing back %d bytes...", k);
        pushback->unread(buffer, k, input_length - k);
        if (pushback->get_error() != 0) return 0;
    }
    unsigned char ahead[decompressor::read_ahead_max];
    int a = engine->get_read_ahead(ahead);
    if (a > 0) {
        TLOG(4, "Pushing back %d bytes...", a);
        pushback->unread(ahead, a, 0);
        if (pushback->get_error() != 0) return 0;
    }
    if (!readEXT()) {
        TLOG(4, "readEXT error");
        return 0;
    }
    if ((zulong)entry.get_size() != engine->get_total_out()) {
        TLOG(4, "corrupted 1");
        return corrupt();
    }
    if ((zulong)entry.get_csize() != engine->get_total_in()) {
        TLOG(4, "corrupted 2");
        return corrupt();
    }
    if (!count(entry.get_csize())) return 0;
    if ((zulong)entry.get_crc() != (zulong)crc->get_value()) {
        TLOG(4, "corrupted 3");
        return corrupt();
    }
    return 1;
}

void unzipping_channel::stored_end() {
    TRACED("unzipping_channel::stored_end", own_level);
    if (readEXT()) {
        if (entry.get_size() != stored_size || entry.get_csize() != stored_size) {
            TLOG(4, "corrupted 1");
            corrupt();
        } else if ((zulong)entry.get_crc() != (zulong)crc->get_value()) {
            TLOG(4, "corrupted 3");
            corrupt();
        }
    }
    entry.invalidate();
}

void unzipping_channel::close_entry() {
    TRACED("unzipping_channel::close_entry", own_level);
    if (!entry.is_valid()) return;
    if (entry.get_method() != 0) {
        while (error == 0 && entry.is_valid() && read(header_buffer, header_buffer_size) != -1) {
        }
    } else {
        if (remaining > 0) ignore(remaining);
        remaining = 0;
        if (error == 0 && get_error() == 0) stored_end();
    }
    // Whatever went wrong, the member is over.
    entry.invalidate();
}

void unzipping_channel::set_entry(zip_entry *e) {
    if (e != nullptr) entry = *e;
}

int unzipping_channel::skipTAIL() {
    TRACED("unzipping_channel::skipTAIL", own_level);
    if (header_buffer == nullptr || error != 0) return 0;
    unsigned char *b = header_buffer;
    // Central directory records up to the one that is none.
    for (;;) {
        if (!read_fully(b, 4)) {
            TLOG(4, "return 0 after read_fully");
            return 0;
        }
        if (get32(b, 0) != CENSIG) break;
        if (!skipCEN(4)) return 0;
    }
    if (get32(b, 0) == ENDSIG) {
        int r = skipEND(4);
        TRETURN(r);
    }
    TLOG(4, "corrupted: ENDSIG");
    corrupt();
    TRETURN(0);
}

int unzipping_channel::skipCEN(int n) {
    TRACED("unzipping_channel::skipCEN", own_level);
    unsigned char *b = header_buffer;
    if (!read_fully(b, CENHDR - n)) return 0;
    zulong file_len = get16(b, 28 - n);
    zulong extra_len = get16(b, 30 - n);
    zulong com_len = get16(b, 32 - n);
    TLOG(4, "file_len=%ld", (long)file_len);
    TLOG(4, "extra_len=%ld", (long)extra_len);
    TLOG(4, "com_len=%ld", (long)com_len);
    zulong longest = file_len > extra_len ? file_len : extra_len;
    TLOG(4, "nax_len=%ld", (long)(longest > com_len ? longest : com_len));
    return skip_fully(file_len) && skip_fully(extra_len) && skip_fully(com_len);
}

int unzipping_channel::skipEND(int n) {
    TRACED("unzipping_channel::skipEND", own_level);
    unsigned char *b = header_buffer;
    if (!read_fully(b, ENDHDR - n)) return 0;
    zulong com_len = get16(b, 20 - n);
    TLOG(4, "com_len=%ld", (long)com_len);
    return skip_fully(com_len);
}

int unzipping_channel::name_is_safe(const char *path_text) const {
    const char *name = entry.get_name();
    if (name == nullptr) return 0;
    // A NUL inside the stored name would cut it short here.
    if (std::strlen(name) != name_length) return 0;
    if (is_hostile_text(name)) return 0;
    // The text that is opened, after normalisation and code-set conversion.
    if (path_text == nullptr || path_text[0] == '\0') return 0;
    return !is_hostile_text(path_text);
}

int unzipping_channel::extract_file(const zq_pathname &target) {
    TRACED("unzipping_channel::extract_file", own_level);
    if (get_next_entry() == nullptr) {
        TRETURN(0);
    }
    int ok = copy_file(target);
    if (!ok) refused();
    int r = ok && get_error() == 0 ? 1 : 0;
    TRETURN(r);
}

int unzipping_channel::extract_file() {
    TRACED("unzipping_channel::extract_file", own_level);
    if (get_next_entry() == nullptr) {
        TRETURN(0);
    }
    zq_pathname target(entry.get_name());
    if (!name_is_safe(target.mbcs_str())) {
        TLOG(2, "member name '%s' refused: it leaves the current directory", entry.get_name());
        TLOG(4, "unsafe member name");
        corrupt();
        TRETURN(0);
    }
    int ok;
    if (entry.isDirectory()) {
        int fd = walk_directories(path_names(target.mbcs_str()));
        ok = fd != -1;
        if (fd != -1) sys::close(fd);
        close_entry();
    } else {
        ok = copy_to(target, 1);
    }
    if (!ok) refused();
    int r = ok && get_error() == 0 ? 1 : 0;
    TRETURN(r);
}

void unzipping_channel::refused() {
    // A member that was found but not written must not look like the end of
    // the members, which is 0 without an error.
    if (get_error() != 0) return;
    TRACED("unzipping_channel::refused", own_level);
    TLOG(2, "member not extracted");
    corrupt();
}

int unzipping_channel::copy_file(const zq_pathname &target) { return copy_to(target, 0); }

int unzipping_channel::parent_directory(const std::vector<std::string> &names) {
    // Members of one directory follow each other: its descriptor, reached by
    // the walk that refuses links, serves them all while the current
    // directory stays the one it was walked from.
    struct stat cwd;
    if (sys::stat(".", &cwd) != 0) return -1;
    if (dir_fd != -1 && names == dir_names && cwd.st_dev == dir_cwd_dev && cwd.st_ino == dir_cwd_ino)
        return dir_fd;
    forget_directory();
    int fd = walk_directories(names);
    if (fd == -1) return -1;
    dir_fd = fd;
    dir_names = names;
    dir_cwd_dev = (uint64_t)cwd.st_dev;
    dir_cwd_ino = (uint64_t)cwd.st_ino;
    return fd;
}

void unzipping_channel::forget_directory() {
    if (dir_fd != -1) sys::close(dir_fd);
    dir_fd = -1;
    dir_names.clear();
}

int unzipping_channel::copy_to(const zq_pathname &target, int walk) {
    TRACED("unzipping_channel::copy_file", own_level);
    if (!entry.is_valid() || error != 0) {
        TRETURN(0);
    }
    std::string leaf;
    int dfd;
    // The descriptor is the reader's cached one, not closed here.
    int cached = 0;
    if (walk) {
        std::vector<std::string> names = path_names(target.mbcs_str());
        if (!names.empty()) {
            leaf = names.back();
            names.pop_back();
        }
        dfd = leaf.empty() ? -1 : parent_directory(names);
        cached = dfd != -1;
        if (leaf.empty()) errno = EINVAL;
    } else {
        // A target that the caller names is taken as named, up to its
        // last component.
        zq_pathname parent = target.get_parent();
        if (!parent.empty()) file(parent).mk_tree();
        const char *t = target.mbcs_str();
        const char *slash = t ? std::strrchr(t, '/') : nullptr;
        std::string dir = slash == nullptr ? "." : std::string(t, (size_t)(slash - t));
        if (dir.empty()) dir = "/";
        leaf = slash == nullptr ? (t ? t : "") : slash + 1;
        dfd = sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    }
    if (dfd == -1 || leaf.empty()) {
        TLOG(2, "cannot open '%s' for writing, errno=%d", target.mbcs_str(), errno);
        if (dfd != -1 && !cached) sys::close(dfd);
        TRETURN(0);
    }
    // The member goes to a temporary file beside the target, which replaces
    // the target only once the member has checked out: a failed extraction
    // leaves the old file, and a hard link planted at the name is replaced,
    // not written through. Devices and pipes that the caller named are
    // written in place; a symbolic link at the target is never followed.
    struct stat st;
    int present = sys::fstatat(dfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    int absent = !present && errno == ENOENT;
    if (present && S_ISLNK(st.st_mode)) {
        TLOG(2, "cannot open '%s' for writing, errno=%d", target.mbcs_str(), ELOOP);
        if (!cached) sys::close(dfd);
        TRETURN(0);
    }
    int write_failed = 0;
    auto fill = [&](int fd) {
        // Not cleared: only what the reads fill goes out.
        std::unique_ptr<unsigned char[]> buf(new unsigned char[write_buffer_size]);
        size_t used = 0;
        int r;
        while ((r = read(buf.get() + used, (int)std::min<size_t>(copy_block_size, write_buffer_size - used))) !=
               -1) {
            used += (size_t)r;
            if (write_buffer_size - used < (size_t)copy_block_size) {
                if (!sys::write_all(fd, buf.get(), used)) {
                    write_failed = 1;
                    return 0;
                }
                used = 0;
            }
        }
        if (used > 0 && !sys::write_all(fd, buf.get(), used)) {
            write_failed = 1;
            return 0;
        }
        // Only a member read to its checked end counts.
        return !entry.is_valid() && get_error() == 0 ? 1 : 0;
    };
    int ok;
    if (present && !S_ISREG(st.st_mode)) {
        int fd = sys::openat(dfd, leaf.c_str(), O_WRONLY | O_NOFOLLOW);
        ok = fd != -1 && fill(fd);
        if (fd != -1 && sys::close(fd) != 0) ok = 0;
    } else {
        sys::replace_options options;
        options.mode = 0600;
        // As before the temporary: extraction makes no file durable.
        options.sync_file = 0;
        options.sync_dir = 0;
        // Unsynced, so a new file goes in unnamed and an old one is swapped
        // out rather than renamed over (see replace_options).
        options.unnamed = 1;
        options.exchange = 1;
        if (absent) st.st_mode = 0;
        if (present || absent) options.found = &st;
        ok = sys::replace_atomically_at(dfd, leaf.c_str(), fill, options);
    }
    if (write_failed) TLOG(2, "cannot write '%s', errno=%d", target.mbcs_str(), errno);
    if (!ok) TLOG(2, "extraction to '%s' failed: the target is left as it was", target.mbcs_str());
    if (!cached) sys::close(dfd);
    TRETURN(ok);
}
