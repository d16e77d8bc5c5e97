/*
 * Implements the path side of a file object, the portable form of its permission bits and the
 * conversion of its content between the local code set and UTF-8. Constructors and setters only
 * store a path; the attribute calls and translate do the work on the file system. Both attribute
 * directions walk one table, so they stay inverse to each other. Both translation wrappers run
 * through translate, which streams the file in blocks into a separate target and carries
 * unconverted bytes from one block to the next.
 */
#include "fs/file.h"

#include <vector>
#include <cstdlib>
#include <cstring>

#include "fs/file_input_channel.h"
#include "fs/file_output_channel.h"
#include "platform/wup.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

// Mode bit and its place in the portable attribute mask.
struct mask_bit {
    zulong mode;
    zulong mask;
};

// The mask orders the bits differently from the mode, so no single shift converts them. Mode 0x1A4
// (rw-r--r--) is 0x100, 0x80, 0x20 and 0x4, which give 0x4000, 0x8000, 0x80000 and 0x800000,
// together 0x88C000.
const mask_bit attribute_bits[] = {
    {0x100, 0x4000},   {0x80, 0x8000},    {0x40, 0x10000},   {0x800, 0x20000},
    {0x200, 0x40000},  {0x20, 0x80000},   {0x10, 0x100000},  {0x8, 0x200000},
    {0x400, 0x400000}, {0x4, 0x800000},   {0x2, 0x1000000},  {0x1, 0x2000000},
};

const int in_size = 4096;
const int to_utf8_size = 3 * in_size;
const int from_utf8_size = 6 * in_size;

typedef int (*converter)(void *, const char **, size_t *, char **, size_t *);

}  // namespace

file::file() : path(), saved_error(0) {}

file::file(const char *text) : path(text ? text : ""), saved_error(0) {}

file::file(const ustring &text) : path(text), saved_error(0) {}

file::file(const zq_pathname &p) : path(p), saved_error(0) {}

file::file(const zq_pathname &dir, const ustring &name) : path(dir), saved_error(0) {
    path += name;
}

file::file(const file &other) : path(other.path), saved_error(0) {}

file::~file() {}

file &file::operator=(const file &other) {
    // The saved error of the target object stays as it was, whereas a copy-constructed object
    // starts with 0.
    if (this != &other) path = other.path;
    return *this;
}

void file::set_path(const ustring &text) { path = text; }

void file::set_path(const zq_pathname &p) { path = p; }

ustring file::get_name() const { return path.get_file().to_string(); }

ustring file::get_log(int) const { return get_name(); }

zq_pathname file::get_parent() const { return path.get_parent(); }

zq_pathname file::get_absolute_path() const { return path.get_absolute_path(); }

file file::get_volume() const { return file(zq_pathname("/")); }

int file::operator==(const file &other) const { return path.compare(other.path) == 0; }

ustring file::convert_to_zip_format(const char *name) {
    TRACED("file::convert_to_zip_format", own_level);
    const char *text = name ? name : "";
    ustring result(text);
    // The test looks at the file system, so the slash is added only when the name is a directory
    // at the time of the call.
    if (file(text).is_directory()) result += "/";
    return result;
}

ustring file::convert_to_pathname(const char *name) {
    TRACED("file::convert_to_pathname", own_level);
    return zq_pathname(name ? name : "").to_string();
}

int file::get_attributes(zulong &attributes, zlong &owner, zlong &group) {
    TRACED("file::get_attributes", own_level);
    attributes = 0;
    zulong mode = 0;
    // On this failure attributes is 0, while owner and group keep the caller's values.
    if (!get_file_attributes(mode)) {
        TRETURN(0);
    }
    for (const mask_bit &b : attribute_bits) {
        if (mode & b.mode) attributes |= b.mask;
    }
    owner = get_owner();
    group = get_group();
    // The result can be 0 with attributes already filled in, when just the owner or group query
    // failed.
    int r = (owner != -1 && group != -1) ? 1 : 0;
    TRETURN(r);
}

int file::set_attributes(zulong attributes) {
    TRACED("file::set_attributes", own_level);
    zulong mode = 0;
    // Mask bits outside the table are ignored, and a mask without any table bit asks for mode 0,
    // which takes away every permission.
    for (const mask_bit &b : attribute_bits) {
        if (attributes & b.mask) mode |= b.mode;
    }
    int r = set_file_attributes(mode);
    TRETURN(r);
}

ustring file::get_version() const {
    TRACED("file::get_version", own_level);
    ustring version;
    TLOG(4, "file %s version is '%s'", path.mbcs_str(), version.mbcs_str());
    return version;
}

int file::can_rename() { return 1; }

int file::translate(const zq_pathname &target, int direction) {
    TRACED("file::translate", own_level);
    // The direction is checked before anything is opened, so a bad request
    // leaves the target as it was.
    if (direction != 0 && direction != 1) {
        TLOG(2, "Error on specified type of translation");
        TRETURN(0);
    }
    // The input is opened first, so a source that cannot be opened leaves the target untouched.
    file_input_channel in(path);
    if (in.get_error() != 0) {
        TLOG(2, "Unable to open input file:<%s> error:<%d>", path.mbcs_str(), in.get_error());
        TRETURN(0);
    }
    file_output_channel out(target, 0);
    if (out.get_error() != 0) {
        TLOG(2, "Unable to create/open output file:<%s> error:<%d>", target.mbcs_str(),
             out.get_error());
        in.close();
        TRETURN(0);
    }
    const int out_size = direction == 0 ? to_utf8_size : from_utf8_size;
    const converter convert = direction == 0 ? wup_to_utf8_r : wup_from_utf8_r;
    std::vector<char> in_bytes((size_t)in_size), out_bytes((size_t)out_size);
    char *in_buf = in_bytes.data();
    char *out_buf = out_bytes.data();
    int ok = 1;
    size_t pending = 0;
    for (;;) {
        // A full buffer that the converter cannot start on will never move.
        if (pending == (size_t)in_size) {
            TLOG(2, "Input of '%s' cannot be converted", path.mbcs_str());
            ok = 0;
            break;
        }
        // New bytes go behind the ones left over from the last round; the check above guarantees
        // room for at least one.
        int got = in.read(reinterpret_cast<unsigned char *>(in_buf + pending),
                          in_size - (int)pending);
        if (got <= 0) break;
        TLOG(4, "Bytes read %d", got);
        pending += (size_t)got;
        const char *from = in_buf;
        char *to = out_buf;
        size_t room = (size_t)out_size;
        // Progress is read from the counters, not from the return value: pending becomes the bytes
        // not yet consumed and room the output space still free. If 4095 of 4096 bytes are
        // consumed, the last one moves to the front and the next read asks for 4095.
        convert(nullptr, &from, &pending, &to, &room);
        out.write(reinterpret_cast<unsigned char *>(out_buf), out_size - (int)room);
        if (pending > 0) std::memmove(in_buf, from, pending);
    }
    // The loop ends alike at the end of the data and on a read error; only the channel's error
    // tells them apart.
    if (ok && in.get_error() != 0) {
        TLOG(2, "Error reading '%s': <%d>", path.mbcs_str(), in.get_error());
        ok = 0;
    }
    // Bytes still waiting here never formed a whole character, such as the first two bytes of a
    // three-byte UTF-8 sequence.
    if (ok && pending > 0) {
        TLOG(2, "Incomplete character at the end of '%s'", path.mbcs_str());
        ok = 0;
    }
    in.close();
    out.close();
    // Checked after the close, because a write failure may show up only then. On failure the
    // target keeps whatever was written.
    if (out.get_error() != 0 || out.get_fd()->get_error() != 0) {
        TLOG(2, "Error writing '%s': <%d>", target.mbcs_str(), out.get_fd()->get_error());
        ok = 0;
    }
    TRETURN(ok);
}

int file::translate_to_utf8(const zq_pathname &target) {
    TRACED("file::translate_to_utf8", own_level);
    TLOG(4, "UTF-8 encode of '%s' into '%s'", path.mbcs_str(), target.mbcs_str());
    int r = translate(target, 0);
    TLOG(4, "UTF-8 encode completed, success=<%d>", r);
    TRETURN(r);
}

int file::translate_from_utf8(const zq_pathname &target) {
    TRACED("file::translate_from_utf8", own_level);
    TLOG(4, "UTF-8 decode of '%s' into '%s'", path.mbcs_str(), target.mbcs_str());
    int r = translate(target, 1);
    TLOG(4, "UTF-8 decode completed, success=<%d>", r);
    TRETURN(r);
}
