/*
 * Appends a readable record of an operation to a log file named after its package, and carries the
 * settings for that file through copying, encoding and import. log_package() comes first: it makes
 * the directory, opens the file and writes a header; log_command() then adds a line per command to
 * the same stream. The stream belongs to one object and is neither copied nor encoded. Attributes
 * are held as bits, and one table converts them to text, from text and to file permissions.
 */
#include "package/log_object_list.h"

#include "fs/file_handle.h"  // before <fcntl.h>, see there

#include "base/sys_calls.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "actions/cm_command.h"
#include "codable/decoder.h"
#include "codable/encoder.h"
#include "config/exporter.h"
#include "config/importer.h"
#include "fs/file.h"
#include "text/spmessage.h"
#include "package/cm_package.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

// The log's stream writes through the system-call layer, so that its
// failures are those of the layer and reach the caller.
ssize_t stream_write(void *cookie, const char *buf, size_t n) {
    // The cookie is the descriptor number itself cast to a pointer, so there is nothing to
    // allocate or free for it.
    int fd = (int)(intptr_t)cookie;
    return sys::write_all(fd, buf, n) ? (ssize_t)n : -1;
}

// Runs from fclose(), so the stream owns the descriptor once append_stream() has succeeded.
int stream_close(void *cookie) { return sys::close((int)(intptr_t)cookie); }

FILE *append_stream(int fd) {
    cookie_io_functions_t io = {nullptr, stream_write, nullptr, stream_close};
    return ::fopencookie((void *)(intptr_t)fd, "a", io);
}

// 1 when everything printed to the stream since its last check reached the
// file; a failure is cleared, so that the next line is tried again.
int stream_flushed(FILE *stream) {
    // fflush() pushes the buffered text through stream_write(); ferror() also catches a write that
    // failed earlier, while the text was still being printed.
    int ok = std::fflush(stream) == 0 && !std::ferror(stream);
    if (!ok) std::clearerr(stream);
    return ok;
}

// Each text ends in the three characters " | ", which map_mode() relies on when it cuts the last
// separator.
struct mode_name {
    unsigned int bit;
    const char *text;
};

// In the order in which the log shows them.
const mode_name mode_names[] = {
    {m_not_transactional, "not-transactional | "},
    {m_preferably_not_transactional, "not-transactional | "},
    {m_transactional, "transactional | "},
    {m_auto_commit, "auto-commit | "},
    {m_undoable, "undoable | "},
    {m_preferably_undoable, "preferably-undoable | "},
    {m_auto_accept, "auto-accept | "},
    {m_undo_ability_transactional, "undo-ability-transactional | "},
    {m_preferably_not_in_reboot, "preferably-not-in-reboot | "},
    {m_in_a_reboot, "during-reboot | "},
    {m_auto_reboot, "auto-reboot | "},
    {m_no_reboot, "no-reboot | "},
    {m_preview, "preview-only | "},
    {m_force, "force | "},
    {m_repair, "repair | "},
    {m_source, "source | "},
    {m_delta, "delta | "},
};

// One row ties a letter in one part of the attribute text to its stored bit and its file
// permission. Rows must stay sorted by part, because get_unix_attributes_string() only moves
// forward through the parts.
struct attribute_letter {
    int part;  // 0 owner, 1 group, 2 others
    char letter;
    zulong bit;
    mode_t permission;
};

// In the order in which the attribute text shows them.
const attribute_letter attribute_letters[] = {
    {0, 'r', 0x4000, 0400},      {0, 'w', 0x8000, 0200},     {0, 'x', 0x10000, 0100},
    {0, 's', 0x20000, 04000},    {0, 'l', 0x40000, 01000},   {1, 'r', 0x80000, 040},
    {1, 'w', 0x100000, 020},     {1, 'x', 0x200000, 010},    {1, 's', 0x400000, 02000},
    {2, 'r', 0x800000, 04},      {2, 'w', 0x1000000, 02},    {2, 'x', 0x2000000, 01},
};

// A null pointer must not reach a %s conversion, so it becomes an empty text.
const char *text_of(const ustring &s) {
    const char *p = s.mbcs_str();
    return p ? p : "";
}

// The stored bits are not mode bits and need translating: 0x4000, 0x8000 and 0x80000 together give
// 0400, 0200 and 040, which is 0640.
mode_t permissions_of(zulong bits) {
    mode_t m = 0;
    for (const attribute_letter &a : attribute_letters)
        if (bits & a.bit) m |= a.permission;
    return m;
}

// With no message list on the package nothing is added, and the failure shows only in the caller's
// trace and result.
void add_message(cm_package *package, zlong number, const ustring &path, int err) {
    spmessage *messages = package->get_error_message();
    if (messages == nullptr) return;
    char number_text[16];
    std::snprintf(number_text, sizeof number_text, "%d", err);
    messages->add(number, text_of(path), number_text, (const char *)nullptr);
}

}  // namespace

const char *const log_object_list::cod_name = "com.corvex.zq.cmObjects.LogObjectList";

extern "C" ULVEX_EXPORT codable *make_LogObjectList() { return log_object_list::build(); }

codable *log_object_list::build() { return new (std::nothrow) log_object_list(); }

// An id of -1 and attributes of 0 mean "not asked for": open_log_file() then leaves that property
// of the file alone.
log_object_list::log_object_list()
    : codable(), location(), group_id(-1), user_id(-1), attributes(0), stream(nullptr) {}

log_object_list::log_object_list(const zq_pathname &loc, int gid, int uid, unsigned int attr)
    : codable(), location(loc), group_id(gid), user_id(uid), attributes(attr), stream(nullptr) {}

// The copy starts without a stream, since two objects holding the same one would both close it. It
// needs its own log_package() before it can log.
log_object_list::log_object_list(const log_object_list &other)
    : codable(other),
      location(other.location),
      group_id(other.group_id),
      user_id(other.user_id),
      attributes(other.attributes),
      stream(nullptr) {}

// The open stream belongs to the old location, so it is closed; the other object's stream stays
// with that object.
log_object_list &log_object_list::operator=(const log_object_list &other) {
    if (this != &other) {
        close_stream();
        codable::operator=(other);
        location = other.location;
        group_id = other.group_id;
        user_id = other.user_id;
        attributes = other.attributes;
    }
    return *this;
}

// Null when memory runs out; cm_package::get_undo_command() then builds an undo package without a
// log list.
codable *log_object_list::clone() const { return new (std::nothrow) log_object_list(*this); }

log_object_list::~log_object_list() { close_stream(); }

const char *log_object_list::codable_name() const { return cod_name; }

// Field numbers 100 to 103 must match encode_object(). The unsigned attributes travel as an int
// and are cast back.
codable *log_object_list::decode_object(decoder &d, zlong v) {
    TRACED("log_object_list::decode_object", own_level);
    codable::decode_object(d, v);
    // A missing field gives an empty location.
    ustring loc;
    d.decode_string_field(100, loc);
    location = loc;
    d.decode_integer_field(101, group_id);
    d.decode_integer_field(102, user_id);
    int attr = (int)attributes;
    d.decode_integer_field(103, attr);
    attributes = (unsigned int)attr;
    return this;
}

void log_object_list::encode_object(encoder &e) const {
    TRACED("log_object_list::encode_object", own_level);
    codable::encode_object(e);
    e.encode_string_field(100, location.to_string());
    e.encode_integer_field(101, group_id);
    e.encode_integer_field(102, user_id);
    e.encode_integer_field(103, (int)attributes);
}

void log_object_list::import(importer &i) {
    TRACED("log_object_list::import", own_level);
    i.get_pathname(ustring("location"), location);
    i.get_integer(ustring("unix_user_id"), user_id);
    i.get_integer(ustring("unix_group_id"), group_id);
    ustring text;
    // Here the attributes arrive as letters such as "rw,r", not as the number that encode_object()
    // writes; when get_string() reports nothing, the present value stays.
    if (i.get_string(ustring("unix_attributes"), text)) attributes = get_unix_attributes(text);
}

void log_object_list::export_(exporter &e) {
    TRACED("log_object_list::export_", own_level);
    e.put_pathname(ustring("location"), location);
    e.put_integer(ustring("unix_user_id"), user_id);
    e.put_integer(ustring("unix_group_id"), group_id);
    e.put_string(ustring("unix_attributes"), get_unix_attributes_string(attributes));
}

zlong log_object_list::codable_version() const { return 1; }

// Clearing the pointer makes a second call harmless, so the destructor can call this whether or
// not a log was opened.
void log_object_list::close_stream() {
    if (stream != nullptr) std::fclose(stream);
    stream = nullptr;
}

namespace {

// An undo package's description names the package it undoes, so both log
// into one file.
ustring log_file_name(const cm_package &package) {
    // A package "app" of version "1.0" logs to "app^1.0.log". Its undo package has the description
    // "app^1.0", set by describe_undo_package(), and so arrives at the same name.
    ustring name;
    if (package.get_backup_package()) {
        name = package.get_description();
    } else {
        name = package.get_name();
        name += (zunit)'^';
        name += package.get_version();
    }
    name += ".log";
    return name;
}

// Opens path for appending, giving the descriptor the mode and the owner
// asked for; null with errno's value in err when it cannot be opened.
FILE *open_log_file(const trace_site &site, const zq_pathname &path, unsigned int attributes, int group_id,
                    int user_id, int &err) {
    TRACE_FOR(site);
    // When a mode or an owner is asked for, a new file starts as 0600, so it is not open to others
    // before the calls below have run. Otherwise it gets 0666 less the umask.
    int apply = attributes != 0 || group_id != -1 || user_id != -1;
    // The descriptor, not the name, is what gets the mode and the owner: a
    // link planted at the name is refused, never followed.
    int fd = sys::open_regular_nofollow(path.mbcs_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK,
                                        apply ? 0600 : 0666);
    // Saved at once, because the calls that follow can change errno.
    err = errno;
    if (fd != -1 && apply) {
        // A failure to set the mode, group or owner is only traced; the log is still opened and
        // used.
        if (attributes != 0 && sys::fchmod(fd, permissions_of(attributes)) != 0)
            TLOG(3, "cannot set the attributes of '%s'. errno = %d", path.mbcs_str(), errno);
        // An id of -1 tells fchown() to leave that id unchanged, so group and owner are set
        // independently and one can fail without the other.
        if (group_id != -1 && sys::fchown(fd, (uid_t)-1, (gid_t)group_id) != 0)
            TLOG(3, "cannot set the group of '%s'. errno = %d", path.mbcs_str(), errno);
        if (user_id != -1 && sys::fchown(fd, (uid_t)user_id, (gid_t)-1) != 0)
            TLOG(3, "cannot set the owner of '%s'. errno = %d", path.mbcs_str(), errno);
    }
    if (fd == -1) return nullptr;
    FILE *stream = append_stream(fd);
    if (stream == nullptr) {
        // No stream has taken over the descriptor, so it is closed here, after errno is saved from
        // being changed by that close.
        err = errno;
        sys::close(fd);
    }
    return stream;
}

// The operation's header block.
void write_header(FILE *stream, const cm_package &package) {
    char when[60];
    when[0] = '\0';
    time_t now = std::time(nullptr);
    struct tm local;
    if (::localtime_r(&now, &local) != nullptr) {
        // strftime() returns 0 when the text does not fit and leaves the buffer undefined, so it
        // is made empty again.
        if (std::strftime(when, sizeof when, "%c", &local) == 0) when[0] = '\0';
    }

    // The prints are not checked one by one; log_package() checks the stream once after the whole
    // header.
    std::fputs("\n=================\n", stream);
    if (package.get_backup_package())
        std::fprintf(stream, "Software Package: \"%s\"\n", text_of(package.get_description()));
    else
        std::fprintf(stream, "Software Package: \"%s^%s\"\n", text_of(package.get_name()),
                     text_of(package.get_version()));
    std::fprintf(stream, "Operation:         %s\n", text_of(package.get_operation_name()));
    ustring mode_text = map_mode((unsigned int)package.get_mode());
    if (mode_text.empty())
        std::fputs("Mode:              (null)\n", stream);
    else
        std::fprintf(stream, "Mode:              %s\n", text_of(mode_text));
    std::fprintf(stream, "Time:              %s\n\n", when);
}

}  // namespace

// Returns 1 when the header has reached the file and 0 otherwise. Failures to make the directory,
// accept the name or open the file are also added to the package's messages.
int log_object_list::log_package(cm_package *package) {
    TRACED("log_object_list::log_package", own_level);
    if (package == nullptr) {
        TLOG(2, "no package to log");
        TRETURN(0);
    }
    file dir(location);
    if (!dir.exists() && !dir.mk_tree()) {
        int err = dir.error();
        add_message(package, 25, location.to_string(), err);
        TLOG(2, "Unable to create the directory '%s'. errno = %d", location.mbcs_str(), err);
        TRETURN(0);
    }

    ustring name = log_file_name(*package);
    // The name comes from the package: it must stay one component of the
    // log directory.
    if (name.find((zunit)'/') != ustring::npos || name.find((zunit)'\\') != ustring::npos) {
        // No system call has failed at this point, so EINVAL is supplied as the error. A package
        // named "a/b" of version "1" ends here, as "a/b^1.log" would lead into a subdirectory.
        ustring shown = location.to_string();
        shown += (zunit)'/';
        shown += name;
        add_message(package, 25, shown, EINVAL);
        TLOG(2, "Log file name '%s' is not one path component", text_of(name));
        TRETURN(0);
    }
    zq_pathname path(location);
    path += name;

    // The object holds one stream at a time, so the log of an earlier call is closed first. If the
    // open then fails, the stream is null and log_command() writes nothing.
    close_stream();
    int err = 0;
    stream = open_log_file(TRACE_SITE, path, attributes, group_id, user_id, err);
    if (stream == nullptr) {
        add_message(package, 24, path.to_string(), err);
        TLOG(2, "Unable to open file '%s'. errno = %d", path.mbcs_str(), err);
        TRETURN(0);
    }

    write_header(stream, *package);
    // The stream stays open after this failure, so later calls of log_command() still try to write
    // their lines.
    if (!stream_flushed(stream)) {
        TLOG(2, "cannot write the log file '%s'. errno = %d", path.mbcs_str(), errno);
        TRETURN(0);
    }
    TRETURN(1);
}

// Returns 0 only when a write fails. A null command, an empty log text or the lack of an open log
// counts as success.
int log_object_list::log_command(cm_command *command, int action) {
    TRACED("log_object_list::log_command", own_level);
    if (command == nullptr) return 1;
    ustring text = command->get_log(action);
    ustring result = command->map_result();
    if (stream != nullptr && !text.empty()) {
        std::fprintf(stream, "[%s]\t%s\n", text_of(result), text_of(text));
        // Flushing after every line means that the lines already logged are in the file even if
        // the process dies during a later command.
        if (!stream_flushed(stream)) {
            TLOG(2, "cannot write the log file of '%s'. errno = %d", location.mbcs_str(), errno);
            TRETURN(0);
        }
    }
    TRETURN(1);
}

// Bits without a row in the table are left out. For m_undoable with m_force the loop builds
// "undoable | force | ", and the cut leaves "undoable | force".
ustring map_mode(unsigned int mode) {
    TRACED("::map_mode", own_level);
    ustring text;
    for (const mode_name &m : mode_names)
        if (mode & m.bit) text += m.text;
    // Drops the final " | ".
    if (!text.empty()) text.remove(text.size() - 3, ustring::npos);
    return text;
}

// Commas separate owner, group and others: "rw,r" gives 0x4000, 0x8000 and 0x80000, together
// 0x8c000. Letters that have no row for their part, and whatever follows a third comma, are
// ignored.
zulong get_unix_attributes(const ustring &text) {
    TRACED("::get_unix_attributes", own_level);
    zulong bits = 0;
    int part = 0;
    for (zulong i = 0; i < text.size(); ++i) {
        zunit c = text[i];
        if (c == ',') {
            ++part;
            continue;
        }
        for (const attribute_letter &a : attribute_letters)
            if (a.part == part && (zunit)a.letter == c) bits |= a.bit;
    }
    TLOG(5, "return data = 0x%x", (unsigned)bits);
    return bits;
}

ustring get_unix_attributes_string(zulong bits) {
    TRACED("::get_unix_attributes_string", own_level);
    ustring text;
    int part = 0;
    for (const attribute_letter &a : attribute_letters) {
        // Both commas are written even when a part has no letters, because rows of later parts are
        // visited whether or not their bit is set. So 0x8c000 gives "rw,r," and 0 gives ",,";
        // get_unix_attributes() reads both back to the same bits.
        while (part < a.part) {
            text += (zunit)',';
            ++part;
        }
        if (bits & a.bit) text += (zunit)a.letter;
    }
    return text;
}
