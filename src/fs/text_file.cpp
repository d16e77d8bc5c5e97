#include "fs/text_file.h"

// Before <fcntl.h>: see the note in this header.
#include "fs/file_handle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "base/sys_calls.h"
#include "codable/text_utilities.h"
#include "fs/file_calls.h"

namespace {

// Collects the output in blocks; the first failing write sticks.
class block_writer {
public:
    explicit block_writer(int fd) : fd(fd), used(0), ok(1) {}
    void put(const char *s, size_t n) {
        if (!ok) return;
        if (used + n > sizeof buf) {
            flush();
            if (n > sizeof buf) {
                ok = ok && sys::write_all(fd, s, n);
                return;
            }
        }
        std::memcpy(buf + used, s, n);
        used += n;
    }
    int flush() {
        if (ok && used > 0) ok = sys::write_all(fd, buf, used);
        used = 0;
        return ok;
    }

private:
    int fd;
    size_t used;
    int ok;
    char buf[8192];
};

// The file a commit replaces: a symbolic link is followed to its target so
// that the link itself stays in place, as it does when a file is rewritten.
// Empty when the name cannot be resolved.
std::string commit_target(const char *name) {
    struct stat lst;
    if (sys::lstat(name, &lst) == 0 && S_ISLNK(lst.st_mode)) {
        std::unique_ptr<char, void (*)(void *)> real(realpath(name, nullptr), std::free);
        return real ? std::string(real.get()) : std::string();
    }
    return name;
}

// Puts the bytes of every line, each followed by a newline, in place of the
// file at `target`. A line whose text was not changed since it was read
// goes back as the bytes it was read from (stripped as its text is), so that
// bytes its text cannot hold are not lost. Any failure leaves the old file
// as it was. Temporaries that killed commits left behind go first.
int replace_file(const char *target, const vector &lines) {
    struct stat old;
    if (sys::stat(target, &old) == 0) {
        // Only regular files are rewritten; and only when they could be
        // opened for writing, as rewriting them in place would need.
        if (!S_ISREG(old.st_mode)) return 0;
        int probe = sys::open(target, O_WRONLY | O_NOCTTY);
        if (probe < 0) return 0;
        sys::close(probe);
    } else if (errno != ENOENT) {
        return 0;
    }
    auto fill = [&lines](int fd) {
        block_writer out(fd);
        for (int i = 0; i < lines.size(); ++i) {
            const text_line *l = static_cast<const text_line *>(lines[i]);
            const std::string *bytes = l->get_read_bytes();
            if (bytes != nullptr) {
                out.put(bytes->data(), bytes->size());
            } else {
                const char *m = l->get_text().mbcs_str();
                out.put(m, std::strlen(m));
            }
            out.put("\n", 1);
        }
        return out.flush();
    };
    sys::replace_options options;
    options.remove_leftovers = 1;
    return sys::replace_atomically(target, fill, options);
}

// The whole file; 0 when it cannot be read (or held).
int read_whole(const char *path, std::vector<char> &out) {
    int fd = sys::open(path, O_RDONLY);
    if (fd < 0) return 0;
    int ok = 1;
    size_t used = 0;
    try {
        out.resize(8192);
        for (;;) {
            if (used == out.size()) out.resize(out.size() * 2);
            ssize_t n = sys::read(fd, out.data() + used, out.size() - used);
            if (n < 0) ok = 0;
            if (n <= 0) break;
            used += (size_t)n;
        }
    } catch (const std::bad_alloc &) {
        ok = 0;
    }
    sys::close(fd);
    out.resize(ok ? used : 0);
    return ok;
}

// Narrows [from, to) by the byte c at both ends, as ustring::strip does.
void strip_bytes(const char *p, size_t &from, size_t &to, char c) {
    while (from < to && p[from] == c) ++from;
    while (to > from && p[to - 1] == c) --to;
}

// The text of one line's bytes, decoded as ustring::getline decodes a file.
// A unit U+FFFF cannot be held and is left out.
int decode_line(const char *bytes, size_t n, ustring &text) {
    text = ustring();
    if (n == 0) return 1;
    FILE *f = fmemopen(const_cast<char *>(bytes), n, "r");
    if (f == nullptr) return 0;
    ustring piece;
    while (piece.getline(f)) text += piece;
    std::fclose(f);
    return 1;
}

}  // namespace

const zunit text_file::command_separator;
const zunit text_file::token_separator;

text_file::text_file() : lines_held(1), loaded(0), changed(0) {}

text_file::text_file(const zq_pathname &path)
    : txt_file(path), lines_held(1), loaded(0), changed(0) {}

text_file::~text_file() {}

void text_file::set_name(const ustring &path) { txt_file.set_path(path); }

int text_file::read(int force) { return load(force); }

int text_file::load(int force) const {
    if (loaded && !force) return 1;
    if (!txt_file.exists()) {
        changed = 0;
        loaded = 1;
        return 1;
    }
    // The lines end at LF, CR LF or a lone CR, as ustring::getline reads
    // them; each keeps its own bytes besides its text.
    std::vector<char> bytes;
    if (!read_whole(txt_file.get_path().mbcs_str(), bytes)) {
        loaded = 0;
        return 0;
    }
    // Read into a vector of its own, so that a failing read leaves the lines
    // held (and so the next commit) untouched.
    vector fresh(1);
    int ok = 1;
    size_t at = 0;
    const size_t end = bytes.size();
    while (ok && at < end) {
        size_t stop = at;
        while (stop < end && bytes[stop] != '\n' && bytes[stop] != '\r') ++stop;
        ustring line;
        std::unique_ptr<text_line> l;
        if (decode_line(bytes.data() + at, stop - at, line)) {
            line.strip(strip_both, ' ');
            line.strip(strip_both, '\t');
            l.reset(new (std::nothrow) text_line(line));
        }
        if (l == nullptr) {
            ok = 0;
            break;
        }
        // The bytes stripped as the text is.
        size_t from = at, to = stop;
        strip_bytes(bytes.data(), from, to, ' ');
        strip_bytes(bytes.data(), from, to, '\t');
        l->set_read_bytes(bytes.data() + from, to - from);
        fresh.push_back(l.release());
        at = stop;
        if (at < end && bytes[at++] == '\r' && at < end && bytes[at] == '\n') ++at;
    }
    if (!ok) {
        loaded = 0;
        return 0;
    }
    lines_held.resize(0);
    lines_held.reserve(fresh.size());
    for (int i = 0; i < fresh.size(); ++i) lines_held.push_back(fresh[i]);
    while (fresh.size() > 0) fresh.pop_back(0);  // handed over, not deleted
    changed = 0;
    loaded = 1;
    return 1;
}

int text_file::commit_changes() {
    if (!changed) return 1;
    if (lines_held.size() == 0) {
        txt_file.remove(0);
        changed = 0;
        return 1;
    }
    std::string target = commit_target(txt_file.get_path().mbcs_str());
    int ok = !target.empty() && replace_file(target.c_str(), lines_held);
    if (!ok) return 0;
    changed = 0;
    return 1;
}

text_line *text_file::line_at(zlong index) const {
    return static_cast<text_line *>(lines_held[index]);
}

const text_line &text_file::operator[](zlong index) const {
    if (index >= 0 && index < lines_held.size()) return *line_at(index);
    // Built on the first call, destroyed at process exit.
    static const text_line empty_line;
    return empty_line;
}

zlong text_file::find_line_matching_pattern(const ustring &pattern, zlong start) const {
    load(0);
    if (start < 0) start = 0;
    for (zlong i = start; i < lines_held.size(); ++i) {
        if (line_at(i)->get_text().matches_pattern(pattern, 0)) return i;
    }
    return -1;
}

zlong text_file::find_last_match(const ustring &pattern) const {
    zlong last = -1;
    for (zlong i = find_line_matching_pattern(pattern, 0); i != -1;
         i = find_line_matching_pattern(pattern, i + 1)) {
        last = i;
    }
    return last;
}

int text_file::line_exists(const ustring &pattern) {
    return find_line_matching_pattern(pattern, 0) != -1;
}

int text_file::add_line(const ustring &text, position where, const ustring &anchor) {
    load(0);
    zlong n = lines_held.size();
    zlong index = 0;
    zlong match;
    switch (where) {
        case at_end:
            index = n;
            break;
        case at_beginning:
            index = 0;
            break;
        case before_first_match:
            match = find_line_matching_pattern(anchor, 0);
            index = match == -1 ? 0 : match;
            break;
        case before_last_match:
            match = find_last_match(anchor);
            index = match == -1 ? 0 : match;
            break;
        case after_first_match:
            match = find_line_matching_pattern(anchor, 0);
            index = match == -1 ? n : match + 1;
            break;
        case after_last_match:
            match = find_last_match(anchor);
            index = match == -1 ? n : match + 1;
            break;
        default:
            index = 0;
            break;
    }
    return add_line_at_index(text, static_cast<zulong>(index));
}

int text_file::add_line_at_index(const ustring &text, zulong index) {
    load(0);
    text_line *l = new (std::nothrow) text_line(text);
    if (l == nullptr) return 0;
    zulong n = static_cast<zulong>(lines_held.size());
    lines_held.insert(l, static_cast<int>(index > n ? n : index));
    changed = 1;
    return 1;
}

int text_file::remove_line(const ustring &pattern) {
    zlong i = find_line_matching_pattern(pattern, 0);
    if (i != -1) {
        lines_held.remove(i);
        changed = 1;
    }
    return 1;
}

int text_file::remove_line_at_index(zulong index) {
    load(0);
    zulong n = static_cast<zulong>(lines_held.size());
    // With no lines there is nothing to remove, and nothing to commit: a
    // commit of no lines would remove the file.
    if (n == 0) return 1;
    lines_held.remove(static_cast<int>(index >= n ? n - 1 : index));
    changed = 1;
    return 1;
}

int text_file::replace_line_at_index(const ustring &text, zulong index) {
    remove_line_at_index(index);
    return add_line_at_index(text, index);
}

zlong text_file::find_command(const ustring &name, zlong start) {
    load(0);
    if (start < 0) start = 0;
    for (zlong i = start; i < lines_held.size(); ++i) {
        if (line_at(i)->is_command(name)) return i;
    }
    return -1;
}

zlong text_file::find_command_with_key(const ustring &name, const ustring &key, zlong start) {
    load(0);
    if (start < 0) start = 0;
    for (zlong i = start; i < lines_held.size(); ++i) {
        if (line_at(i)->is_command_with_key(name, key)) return i;
    }
    return -1;
}

int text_file::command_exists(const ustring &name, const ustring &key) {
    return find_command_with_key(name, key, 0) != -1;
}

int text_file::replace_command(const ustring &name, const ustring &key, const ustring &text,
                               position where, const ustring &anchor) {
    zlong i = find_command_with_key(name, key, 0);
    int r = 1;
    if (i != -1) {
        line_at(i)->set_text(text);
    } else {
        r = add_line(text, where, anchor);
    }
    changed = 1;
    return r;
}

int text_file::remove_command(const ustring &name, const ustring &key) {
    zlong i = find_command_with_key(name, key, 0);
    if (i != -1) {
        lines_held.remove(i);
        changed = 1;
    }
    return 1;
}

namespace {

ustring bare_token(const ustring &token) {
    ustring t(token);
    t.strip(strip_both, text_file::token_separator);
    return t;
}

// Index of a token equal to t: the first one, or with `last` the last one.
int token_index(const vector &tokens, const ustring &t, int last) {
    int n = tokens.size();
    for (int k = 0; k < n; ++k) {
        int i = last ? n - 1 - k : k;
        const ustring *s = static_cast<const ustring *>(tokens[i]);
        if (s->compare(t, 0) == 0) return i;
    }
    return -1;
}

// Puts the tokens back as the text of l's command `name`, behind its key.
void set_tokens(text_line &l, const ustring &name, const vector &tokens) {
    ustring joined;
    tokens_to_string(tokens, joined, text_file::token_separator);
    ustring text = l.get_command_key(name);
    text += joined;
    l.set_text(text);
}

}  // namespace

int text_file::token_exists(const ustring &name, const ustring &token) {
    ustring t = bare_token(token);
    zlong i = find_command(name, 0);
    if (i == -1) return 0;
    vector tokens(1);
    tokenize(line_at(i)->get_command_text(name), tokens, token_separator);
    return token_index(tokens, t, 0) != -1;
}

int text_file::add_token(const ustring &name, const ustring &token, position where,
                         const ustring &anchor) {
    ustring t = bare_token(token);
    zlong i = find_command(name, 0);
    if (i == -1) {
        ustring text(name);
        text += command_separator;
        text += t;
        int r = add_line(text, at_end, anchor);
        changed = 1;
        return r;
    }
    text_line *l = line_at(i);
    vector tokens(1);
    tokenize(l->get_command_text(name), tokens, token_separator);
    if (token_index(tokens, t, 0) != -1) return 1;
    ustring *added = new (std::nothrow) ustring(t);
    if (added == nullptr) return 0;
    if (where == at_beginning) {
        tokens.insert(added, 0);
    } else {
        tokens.push_back(added);
    }
    set_tokens(*l, name, tokens);
    changed = 1;
    return 1;
}

int text_file::remove_token(const ustring &name, const ustring &token, position where) {
    ustring t = bare_token(token);
    zlong i = find_command(name, 0);
    if (i == -1) return 1;
    text_line *l = line_at(i);
    vector tokens(1);
    tokenize(l->get_command_text(name), tokens, token_separator);
    int k = token_index(tokens, t, where != at_beginning);
    if (k == -1) return 1;
    tokens.remove(k);
    if (tokens.size() > 0) {
        set_tokens(*l, name, tokens);
    } else {
        lines_held.remove(i);
    }
    changed = 1;
    return 1;
}
