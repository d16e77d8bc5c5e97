/*
 * Holds a path as one text with '/' separators and joins, splits and compares it purely as text;
 * the system is asked only for the working directory, in get_absolute_path. Text given to a
 * constructor or assigned goes through fix_path, while copying and decoding keep the text as it is
 * and += converts separators without trimming trailing slashes. The operators += and -- carry the
 * rest: operator+, get_parent and make_absolute are built on them. The extension methods that read
 * or remove share extension_start.
 */
#include "fs/zq_pathname.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "platform/wup.h"
#include "text/traced.h"

const char *const zq_pathname::cod_name = "com.corvex.zq.cmObjects.pathname";

namespace {

const int own_level = default_own_level;

const zunit k_slash = '/';
const zunit k_dot = '.';
const zunit k_colon = ':';
const zunit k_blank = ' ';

// The test for empty comes first because size() - 1 would wrap around on an empty text.
int ends_with(const ustring &s, zunit c) { return !s.empty() && s[s.size() - 1] == c; }

// The current working directory in a buffer that grows until it fits (up to
// a bound), so a deep directory fails cleanly instead of being cut. The
// caller frees the result; null on failure.
char *current_directory() {
    const size_t limit = 1u << 20;
    for (size_t size = 1024; size <= limit; size *= 2) {
        char *buf = static_cast<char *>(std::malloc(size));
        if (buf == nullptr) return nullptr;
        if (getcwd(buf, size) != nullptr) return buf;
        // Saved before free, which may change errno. Only ERANGE means the buffer was too small;
        // for other errors a larger one would not help.
        int err = errno;
        std::free(buf);
        if (err != ERANGE) return nullptr;
    }
    return nullptr;
}

// Index of the '.' that starts the extension, or npos when a '/' comes first
// (scanning backwards) or there is no '.'.
zulong extension_start(const ustring &s) {
    // i runs one ahead of the index looked at, so the unsigned counter can end at 0. "/a/x.tar.gz"
    // gives the '.' of ".gz", "/a.b/c" gives npos because the '/' is met first, and "/a/.rc" gives
    // 3, so the whole name counts as extension.
    for (zulong i = s.size(); i > 0; --i) {
        zunit c = s[i - 1];
        if (c == k_slash) return ustring::npos;
        if (c == k_dot) return i - 1;
    }
    return ustring::npos;
}

}  // namespace

// ---- free functions ---------------------------------------------------------

void convert_separators(unsigned short *text) {
    static const zunit wch = 0x5C;  // the foreign separator
    if (text == nullptr) return;
    int in_reference = 0;  // a switch, not a depth
    for (zulong i = 0; text[i] != 0; ++i) {
        // Separators inside a "$(...)" reference are kept: "$(A\B)\c" becomes "$(A\B)/c". Reading
        // text[i + 1] stays inside the text, as text[i] is not the closing 0. The first ')' ends
        // the reference even if another was opened within it.
        if (text[i] == '$' && text[i + 1] == '(') {
            in_reference = 1;
            ++i;  // step over both
        } else if (text[i] == ')' && in_reference) {
            in_reference = 0;
        } else if (text[i] == wch && !in_reference) {
            text[i] = k_slash;
        }
    }
}

// Separators are converted first, so that the later steps need to look for '/' only. "C:\dir\"
// becomes "C:/dir" and "/tmp//" becomes "/tmp", while "/", "//" and "C:/" keep their slash because
// it is what makes them roots.
void fix_path(ustring &text) {
    TRACED("::fix_path", own_level);
    if (text.empty()) return;
    convert_separators(&text[0]);
    text.strip(strip_both, k_blank);
    if (text.empty()) return;
    if (text.size() <= 2 && text.find_first_not_of(k_slash) == ustring::npos) return;  // '/' or '//'
    zulong n = text.size();
    if (n >= 2 && text[n - 2] == k_colon && text[n - 1] == k_slash) return;  // drive root
    text.strip(strip_trailing, k_slash);
    if (text.empty()) return;
    if (ends_with(text, k_colon)) text += k_slash;
    TLOG(5, "fixed path '%s'", text.mbcs_str());
}

int operator==(const zq_pathname &a, const zq_pathname &b) { return a.compare(b) == 0; }

extern "C" ULVEX_EXPORT codable *make_pathname() { return new (std::nothrow) zq_pathname(); }

// ---- construction -----------------------------------------------------------

zq_pathname::zq_pathname() {}

zq_pathname::zq_pathname(const ustring &text) : path(text) { fix_path(path); }

zq_pathname::zq_pathname(const char *text) {
    if (text != nullptr) path = text;
    fix_path(path);
}

// Does not run fix_path, so a path decoded exactly as received is copied exactly too.
zq_pathname::zq_pathname(const zq_pathname &other) : codable(other), path(other.path) {}

zq_pathname::~zq_pathname() {}

codable *zq_pathname::build() { return new (std::nothrow) zq_pathname(); }

zq_pathname &zq_pathname::operator=(const ustring &text) {
    TRACED("zq_pathname::operator=", own_level);
    // When given its own text, the path is only normalised again.
    if (&text != &path) path = text;
    fix_path(path);
    return *this;
}

zq_pathname &zq_pathname::operator=(const char *text) {
    TRACED("zq_pathname::operator=", own_level);
    path = text != nullptr ? ustring(text) : ustring();
    fix_path(path);
    return *this;
}

zq_pathname &zq_pathname::operator=(const zq_pathname &other) {
    if (this != &other) path = other.path;
    return *this;
}

// ---- codable slots ----------------------------------------------------------

zlong zq_pathname::hash_code() const { return path.hash_code(); }

codable *zq_pathname::clone() const { return new (std::nothrow) zq_pathname(*this); }

int zq_pathname::operator==(const codable &other) const {
    const zq_pathname *p = dynamic_cast<const zq_pathname *>(&other);
    if (p == nullptr) return 0;
    return codable::operator==(other) && compare(*p) == 0;
}

const char *zq_pathname::codable_name() const { return cod_name; }

// The base part comes first and the path is field 100, in step with encode_object; a change to one
// needs the same change in the other.
codable *zq_pathname::decode_object(decoder &d, zlong version) {
    TRACED("zq_pathname::decode_object", own_level);
    codable::decode_object(d, version);
    // Kept exactly as received: the sender's text is not normalised again.
    d.decode_string_field(100, path);
    return this;
}

void zq_pathname::encode_object(encoder &e) const {
    TRACED("zq_pathname::encode_object", own_level);
    codable::encode_object(e);
    // The path's own text as a plain string (not the bulk text of the file).
    e.encode_string_field(100, path);
}

void zq_pathname::import(importer &) {}

void zq_pathname::export_(exporter &) {}

zlong zq_pathname::codable_version() const { return 1; }

// ---- editing ----------------------------------------------------------------

zq_pathname &zq_pathname::operator+=(const ustring &component) {
    TRACED("zq_pathname::operator+=", own_level);
    // Joins with a single '/' between the parts: "/a" with "b", "/a" with "/b" and "/a/" with "/b"
    // all give "/a/b". A component of blanks only changes nothing. The work is done on a copy,
    // since the argument is const and gets trimmed and converted.
    ustring c(component);
    c.strip(strip_both, k_blank);
    if (c.empty()) return *this;
    convert_separators(&c[0]);
    // No '/' is put in front here, so an empty path plus "b" stays the relative "b".
    if (path.empty()) {
        path = c;
    } else {
        int path_slash = ends_with(path, k_slash);
        int comp_slash = c[0] == k_slash;
        if (!path_slash && !comp_slash) path += k_slash;
        if (path_slash && comp_slash) path.remove(path.size() - 1, 1);
        path += c;
    }
    TLOG(5, "joined path '%s'", path.mbcs_str());
    return *this;
}

zq_pathname &zq_pathname::operator+=(const char *component) {
    if (component == nullptr) return *this;
    return *this += ustring(component);
}

zq_pathname &zq_pathname::operator+=(const zq_pathname &component) {
    if (&component == this) {
        ustring copy(component.path);
        return *this += copy;
    }
    return *this += component.path;
}

zq_pathname zq_pathname::operator+(const ustring &component) const {
    zq_pathname r(*this);
    r += component;
    return r;
}

zq_pathname zq_pathname::operator+(const char *component) const {
    zq_pathname r(*this);
    r += component;
    return r;
}

// Goes up one level: "/a/b" gives "/a", "/a" gives "/", and "a" gives an empty path. "/", "//" and
// the empty path stay as they are, so a loop that climbs must stop once the path no longer
// changes.
zq_pathname &zq_pathname::operator--() {
    TRACED("zq_pathname::operator--", own_level);
    if (path.empty() || is_root()) return *this;
    zulong p = path.rfind(k_slash);
    if (p == ustring::npos) {
        path.remove();
    } else if (p == 0) {
        path.remove(1);
    } else if (p == 1 && path[0] == k_slash) {
        path.remove(2);  // '//a' keeps '//'
    } else {
        path.remove(p);
    }
    TLOG(5, "parent path '%s'", path.mbcs_str());
    return *this;
}

// The path itself moves up; the caller gets the value from before.
zq_pathname zq_pathname::operator--(int) {
    zq_pathname before(*this);
    --*this;
    return before;
}

// Appends and does not replace: "a.txt" with "bak" or ".bak" becomes "a.txt.bak". An empty
// extension, or one of dots only, changes nothing.
zq_pathname &zq_pathname::set_extension(const ustring &ext) {
    TRACED("zq_pathname::set_extension", own_level);
    ustring e(ext);
    e.strip(strip_leading, k_dot);
    if (!e.empty()) {
        path += k_dot;
        path += e;
    }
    return *this;
}

zq_pathname &zq_pathname::set_extension(const char *ext) {
    return set_extension(ext != nullptr ? ustring(ext) : ustring());
}

// Replaces the last extension: "a.txt" with "md" or ".md" becomes "a.md", and a name without
// extension simply gains one.
zq_pathname &zq_pathname::change_extension(const ustring &ext) {
    TRACED("zq_pathname::change_extension", own_level);
    ustring e(ext);  // ext may be this path's own text
    remove_extension();
    e.strip(strip_leading, k_dot);
    path += k_dot;
    path += e;
    return *this;
}

zq_pathname &zq_pathname::change_extension(const char *ext) {
    return change_extension(ext != nullptr ? ustring(ext) : ustring());
}

zq_pathname &zq_pathname::remove_extension() {
    TRACED("zq_pathname::remove_extension", own_level);
    zulong p = extension_start(path);
    if (p != ustring::npos) path.remove(p);
    return *this;
}

// Resolves '.' and '..' by rebuilding the path piece by piece. For "../c/./d" on base "/a/b" the
// pieces are "/a", "/b", "/..", "/c", "/." and "/d", and result goes "/a", "/a/b", "/a", "/a/c",
// "/a/c", "/a/c/d". The base is left out when the path starts with '/' or has ':' as its second
// unit.
zq_pathname &zq_pathname::make_absolute(const zq_pathname &base) {
    TRACED("zq_pathname::make_absolute", own_level);
    ustring combined;
    if ((!path.empty() && path[0] == k_slash) || (path.size() >= 2 && path[1] == k_colon)) {
        combined = path;
    } else {
        combined = base.path;
        combined += k_slash;
        combined += path;
    }
    // combined is never empty here: the first branch needs a path with text, and the second adds
    // at least a '/'.
    const int rooted = combined[0] == k_slash;
    // Neither '/' nor a drive in front: only a relative base gives this.
    const int relative = !rooted && !(combined.size() >= 2 && combined[1] == k_colon);

    zq_pathname result;
    zulong pos = 0;
    for (int last = 0; !last;) {
        // The search starts one past pos, because pos stands on the '/' that opens the current
        // piece.
        zulong next = combined.find(k_slash, pos + 1);
        if (next == ustring::npos) {
            next = combined.size();
            last = 1;
        }
        ustring piece(combined, pos, next - pos);
        // A piece normally starts with its '/'. The first piece of a text
        // that does not start with '/' (a drive 'D:' or a relative base) is a
        // bare component and is judged as one.
        ustring name = piece[0] == k_slash ? ustring(piece, 1, ustring::npos) : piece;
        // The last piece is exempt, so that the path "/" comes through as "/".
        if (piece[0] == k_slash && piece.size() == 1 && !last) {
            // two '/' in a row
        } else if (name.size() == 1 && name[0] == k_dot) {
            // '.'
        } else if (name.size() == 2 && name[0] == k_dot && name[1] == k_dot) {
            --result;  // '..' above the root stays at the root
        } else if (result.empty() && relative) {
            // Matters once '..' has used up all before it: "a/../c" has to give "c", whereas
            // adding the piece "/c" would make it absolute.
            result += name;  // a relative text stays relative
        } else {
            result += piece;
        }
        pos = next;
    }
    // An absolute path whose every piece went ('/.', '/..') is the root.
    if (result.empty() && rooted) result.path = ustring("/");
    path = result.path;
    TLOG(5, "absolute path '%s'", path.mbcs_str());
    return *this;
}

// Makes the path fit for joining below another directory: "/a/b/" becomes "a/b" and "C:/a" becomes
// "C_/a", so no drive is left in it.
zq_pathname &zq_pathname::make_relative() {
    TRACED("zq_pathname::make_relative", own_level);
    path.strip(strip_both, k_slash);
    for (zulong i = 0; i < path.size(); ++i) {
        if (path[i] == k_colon) path[i] = '_';
    }
    return *this;
}

// ---- parts ------------------------------------------------------------------

zq_pathname zq_pathname::get_parent() const {
    zq_pathname r(*this);
    --r;
    return r;
}

zq_pathname zq_pathname::get_file() const {
    TRACED("zq_pathname::get_file", own_level);
    // Without a '/' the whole path is the file name; for "/" nothing follows the slash and the
    // result is empty.
    zulong p = path.rfind(k_slash);
    if (p == ustring::npos) return *this;
    return zq_pathname(path.substr(p + 1));
}

ustring zq_pathname::get_extension() const {
    zulong p = extension_start(path);
    if (p == ustring::npos) return ustring();
    // The '.' is included, as in ".txt".
    return path.substr(p);
}

// "/a/b" gives "/" and "a/b" gives "a". For "C:/a" the part cut out is "C:", which the constructor
// turns into "C:/".
zq_pathname zq_pathname::get_root() const {
    TRACED("zq_pathname::get_root", own_level);
    zulong p = path.find(k_slash);
    if (p == ustring::npos) return *this;
    if (p == 0) return get_volume();
    return zq_pathname(path.substr(0, p));
}

zq_pathname zq_pathname::get_volume() const { return zq_pathname("/"); }

zq_pathname zq_pathname::get_dir() const { return *this; }

// Puts the working directory in front unless the path starts with '/'. Unlike make_absolute it
// leaves '.' and '..' in place: "a/../b" in "/tmp" gives "/tmp/a/../b". An empty path gives the
// working directory itself.
zq_pathname zq_pathname::get_absolute_path() const {
    TRACED("pathname::get_absolute_path", own_level);
    zq_pathname r(*this);
    if (!path.empty() && path[0] == k_slash) return r;
    char *cwd = current_directory();
    if (cwd == nullptr) {
        TLOG(1, "Unable to get current working directory");
        // The result is then the path as it was, possibly still relative; callers can tell with
        // is_absolute.
        return r;
    }
    r = cwd;  // normalised
    std::free(cwd);
    r += path;
    TLOG(5, "absolute path '%s'", r.mbcs_str());
    return r;
}

// ---- tests ------------------------------------------------------------------

int zq_pathname::is_root() const { return path.size() == 1 && path[0] == k_slash; }

int zq_pathname::is_absolute() const { return !path.empty() && path[0] == k_slash; }

int zq_pathname::is_network() const { return 0; }

int zq_pathname::contains_wildcards() const {
    return path.find((zunit)'*') != ustring::npos || path.find((zunit)'?') != ustring::npos;
}

int zq_pathname::is_subpath_of(const zq_pathname &base) const {
    TRACED("zq_pathname::is_subpath_of", own_level);
    const ustring &b = base.path;
    zulong n = b.size();
    // An empty base names nothing, so nothing lies below it.
    if (n == 0 || path.size() < n) return 0;
    if (path.compare(0, n, b, 0) != 0) return 0;
    // A common prefix is not enough, it has to end at a component border: "/a/b" is below "/a",
    // "/ab" is not. A path equal to the base counts as below it. The size is tested before path[n]
    // is read, so that index exists.
    int r = ends_with(b, k_slash) || path.size() == n || path[n] == k_slash;
    TRETURN(r);
}

// Tells whether a component exceeds the 8.3 form, counted in bytes of the multibyte text. It works
// on a copy because the separators are rewritten for the search. When there is no text or no
// memory for the copy, the answer is 0.
int zq_pathname::is_long_format() const {
    TRACED("zq_pathname::is_long_format", own_level);
    const char *mb = path.mbcs_str();
    if (mb == nullptr) return 0;
    char *copy = strdup(mb);
    if (copy == nullptr) return 0;
    for (char *s = wup_strchr(nullptr, copy, '/'); s != nullptr; s = wup_strchr(nullptr, s + 1, '/')) {
        *s = '\\';
    }
    char *start = wup_strchr(nullptr, copy, ':');
    start = start != nullptr ? start + 1 : copy;
    int r = 0;
    for (char *sep = wup_strchr(nullptr, start, '\\'); sep != nullptr;
         sep = wup_strchr(nullptr, start, '\\')) {
        // Directory components are judged by their whole length, dots included; 9 bytes are too
        // many.
        if (sep - start >= 9) {
            r = 1;
            break;
        }
        start = sep + 1;
    }
    // start is now at the last component, split at its '.': "report.txt" has 6 and 3 bytes and
    // fits, while "report.html" has 4 after the dot and is long.
    if (!r) {
        size_t len = std::strlen(start);
        char *dot = wup_strchr(nullptr, start, '.');
        if (dot == nullptr) {
            r = len >= 9;
        } else {
            size_t before = static_cast<size_t>(dot - start);
            r = before >= 9 || len - before - 1 >= 4;
        }
    }
    std::free(copy);
    TRETURN(r);
}

// ---- comparison -------------------------------------------------------------

int zq_pathname::compare(const zq_pathname &other) const { return path.compare(other.path, 0); }

int zq_pathname::compare(const ustring &other) const { return path.compare(other, 0); }

// A null pointer compares like an empty text.
int zq_pathname::compare(const char *other) const {
    return path.compare(other != nullptr ? ustring(other) : ustring(), 0);
}

// The argument is the pattern and this path the text, so wildcards in this path have no special
// meaning.
int zq_pathname::matches(const zq_pathname &pattern) const {
    return path.matches_pattern(pattern.path, 0);
}

int zq_pathname::matches(const ustring &pattern) const { return path.matches_pattern(pattern, 0); }
