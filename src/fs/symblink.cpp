/*
 * Makes, tests, removes and reads back the link at dest, and renames the object at source. Paths
 * are first turned into multibyte copies by mb_copy, and a path without such a form fails with
 * EILSEQ before any system call is made on it. The int operations answer 1 or 0 and leave the
 * reason in errno, which get_errno hands out. create and remove rest on create_by and the virtual
 * exists, so a derived kind of link can bring its own system call and its own test.
 */
#include "fs/symblink.h"

#include <cerrno>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/sys_calls.h"
#include "fs/file.h"
#include "fs/file_calls.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;
// A link text longer than this is not read (no file system we meet stores one).
const size_t max_link_text = 1u << 20;

// The path's multibyte form as an owned copy; 0 when the path has none.
int mb_copy(const zq_pathname &p, std::string &out) {
    const char *text = p.mbcs_str();
    if (text == nullptr) return 0;
    out.assign(text);
    return 1;
}

using file_calls::error_text;

}  // namespace

symblink::symblink(const ustring &src, const ustring &dst) : source(src), dest(dst) {}

symblink::symblink(const zq_pathname &src, const zq_pathname &dst) : source(src), dest(dst) {}

symblink::symblink(const symblink &other) : source(other.source), dest(other.dest) {}

symblink &symblink::operator=(const symblink &other) {
    if (this != &other) {
        source = other.source;
        dest = other.dest;
    }
    return *this;
}

symblink::~symblink() {}

// Reads the live errno, so ask right after the failing call: any later library call may overwrite
// it.
int symblink::get_errno() const { return errno; }

int symblink::create() const { return create_by(::symlink, "symblink::create"); }

// Both system calls take the existing path or link text first and the new name second, hence
// source before dest.
int symblink::create_by(int (*make)(const char *, const char *), const char *method) const {
    TRACED(method, own_level);
    std::string src, dst;
    if (!mb_copy(source, src) || !mb_copy(dest, dst)) {
        errno = EILSEQ;
        TLOG(4, "Error Creating Link: ERROR -- %s", error_text(errno));
        TRETURN(0);
    }
    TLOG(4, "Creating link with source: %s  -- dest %s\n", src.c_str(), dst.c_str());
    if (make(src.c_str(), dst.c_str()) == -1) {
        TLOG(4, "Error Creating Link: ERROR -- %s", error_text(errno));
        TRETURN(0);
    }
    TRETURN(1);
}

int symblink::exists() const {
    TRACED("symblink::exists", own_level);
    TLOG(4, "Testing for existence of: %s", dest.mbcs_str() ? dest.mbcs_str() : "");
    file f(dest);
    if (f.is_link()) {
        TLOG(4, "FSO exists and is a link (symbolic)");
        TRETURN(1);
    }
    TLOG(4, "FSO is **NOT** a symbolic link  ");
    TRETURN(0);
}

// The virtual exists decides what may be unlinked. A dest that fails the test is left alone and
// still counts as success, so removing twice gives 1 both times.
int symblink::remove() const {
    TRACED("symblink::remove", own_level);
    if (!exists()) {
        TLOG(4, "Link does not exist!");
        TRETURN(1);
    }
    TLOG(4, "Removing link with source %s\n", source.mbcs_str() ? source.mbcs_str() : "");
    std::string dst;
    if (!mb_copy(dest, dst)) {
        errno = EILSEQ;
    } else if (sys::unlink(dst.c_str()) != -1) {
        TRETURN(1);
    }
    TLOG(4, "Error Removing Link: ERROR -- %s", error_text(errno));
    TRETURN(0);
}

zq_pathname symblink::read_link_info() const {
    TRACED("link::read_link_info", own_level);
    std::string dst;
    if (!mb_copy(dest, dst)) {
        errno = EILSEQ;
        TLOG(4, "Readlink failed");
        return zq_pathname();
    }
    // The buffer grows until the whole text fits, so a long link is read
    // whole instead of cut.
    std::vector<char> buf(4096);
    ssize_t n;
    for (;;) {
        n = sys::readlink(dst.c_str(), buf.data(), buf.size());
        // readlink cuts a long text silently, so a full buffer may mean a cut one. A text of
        // exactly 4096 bytes fills the first buffer and is read again with 8192.
        if (n == -1 || static_cast<size_t>(n) < buf.size()) break;
        // Eight doublings lead from 4096 to this limit, so the longest text returned has 1048575
        // bytes.
        if (buf.size() >= max_link_text) {
            errno = ENAMETOOLONG;
            n = -1;
            break;
        }
        buf.resize(buf.size() * 2);
    }
    if (n == -1) {
        TLOG(4, "Readlink failed");
        return zq_pathname();
    }
    // readlink writes no terminating null; the length must come from n.
    std::string text(buf.data(), static_cast<size_t>(n));
    TLOG(4, "Read link with name: %s and determined source to be %s", dst.c_str(), text.c_str());
    TLOG(4, "Note that the OS only returns the link info as it was creates");
    TLOG(4, "ex, if you did not create the link with absolute pathname");
    TLOG(4, "it will not return an absolute pathname\t");
    zq_pathname result(text.c_str());
    // A relative link text counts from the link's own directory, not the working directory: for a
    // dest of /a/b/l the base is /a/b.
    result.make_absolute(dest.get_parent());
    return result;
}

int symblink::rename_to(const zq_pathname &target) {
    TRACED("symblink::rename_to", own_level);
    std::string from, to;
    if (!mb_copy(source, from) || !mb_copy(target, to)) {
        errno = EILSEQ;
        TLOG(4, "Rename failed..Error = %d Errno = %d", -1, errno);
        TLOG(4, "--> %s", error_text(errno));
        TRETURN(0);
    }
    TLOG(4, "Attempting to rename %s to %s", from.c_str(), to.c_str());
    int r = sys::rename(from.c_str(), to.c_str());
    if (r != 0) {
        // Saved before logging, so both messages report the error of the rename itself.
        int e = errno;
        TLOG(4, "Rename failed..Error = %d Errno = %d", r, e);
        TLOG(4, "--> %s", error_text(e));
        TRETURN(0);
    }
    // Set only after success, so a failed rename keeps the old path. The link on disk is not
    // rewritten and still holds its old text.
    source = target;
    TRETURN(1);
}
