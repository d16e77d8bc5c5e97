// The file form, one record per line, fields separated by a tab, with '\\',
// tab, newline and carriage return written as "\\\\", "\\t", "\\n", "\\r":
//
//     ulvex-properties 1
//     P <name> <value>              a text property
//     L <key> <count>               a list of count sequences, each:
//     S <n>                         a sequence of n entries,
//     E <name> <value>              each entry
//     end
//
// The code that load runs may end in a longjmp (eh_raise): it is written in
// plain C style, and frees what it holds before it raises.
#include "platform/properties.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/sys_calls.h"
#include "platform/eh.h"
#include "platform/mg_mem.h"

// Owns both the key and the list. Text entries and lists live in separate arrays of the object, so
// one name can stand for a text and for a list at the same time.
struct properties_named_list {
    char *key;
    struct _sequence_sequence_BXQ_Vorn2_Property *list;
};

namespace {

const char k_header[] = "ulvex-properties 1";
const char k_end[] = "end";
// A file larger than this is not a property file of ours.
const long k_max_file = 64L * 1024 * 1024;

// The code that the next load raises, or 0 for none.
int g_raise_on_load = 0;

// ---- growable arrays ----

int grow(void **buf, zulong *maximum, zulong length, size_t item) {
    // Makes room for one more item and leaves counting it to the caller. Capacity goes 8, 16, 32
    // and so on, so most calls return here.
    if (length < *maximum) return 0;
    zulong n = *maximum ? *maximum * 2 : 8;
    // Stops the doubling before it can wrap. On this and the next failure the array and its
    // maximum are unchanged, so the caller can still use and free it.
    if (n <= *maximum || n > 0x0FFFFFFFu) return -1;
    void *b = mg_realloc(*buf, (size_t)n * item);
    if (b == nullptr) return -1;
    *buf = b;
    *maximum = n;
    return 0;
}

// Frees the entries and their array, but neither p itself nor its lists; properties_free does the
// rest.
void free_texts(_sequence_BXQ_Vorn2_Property *p) {
    for (zulong i = 0; i < p->_length; ++i) {
        mg_free(p->_buffer[i].name);
        mg_free(p->_buffer[i].value);
    }
    mg_free(p->_buffer);
    p->_buffer = nullptr;
    p->_length = p->_maximum = 0;
}

// Gives the first match. An object filled through properties_put holds a name once, but a sequence
// copied by properties_list_append may repeat one.
long find_text(const _sequence_BXQ_Vorn2_Property *p, const char *name) {
    for (zulong i = 0; i < p->_length; ++i)
        if (std::strcmp(p->_buffer[i].name, name) == 0) return (long)i;
    return -1;
}

long find_list(const _sequence_BXQ_Vorn2_Property *p, const char *key) {
    for (zulong i = 0; i < p->list_length; ++i)
        if (std::strcmp(p->lists[i].key, key) == 0) return (long)i;
    return -1;
}

// A deep copy, all or nothing: when one sequence cannot be copied, those already copied are freed
// and the result is null.
_sequence_sequence_BXQ_Vorn2_Property *copy_list(const _sequence_sequence_BXQ_Vorn2_Property *l) {
    _sequence_sequence_BXQ_Vorn2_Property *c = properties_list_new();
    if (c == nullptr) return nullptr;
    for (zulong i = 0; i < l->_length; ++i) {
        if (properties_list_append(c, l->_buffer[i]) != 0) {
            properties_list_free(c);
            return nullptr;
        }
    }
    return c;
}

// Takes l over (also on failure).
int put_list_owned(_sequence_BXQ_Vorn2_Property *p, const char *key, _sequence_sequence_BXQ_Vorn2_Property *l) {
    // A known key keeps its place and its key text, and only the list is exchanged. The old list
    // is freed first, so l must not be the list already stored there.
    long at = find_list(p, key);
    if (at >= 0) {
        properties_list_free(p->lists[at].list);
        p->lists[at].list = l;
        return 0;
    }
    char *k = mg_strdup(key);
    if (k == nullptr ||
        grow(reinterpret_cast<void **>(&p->lists), &p->list_maximum, p->list_length, sizeof *p->lists) != 0) {
        // k is null or not stored yet, and l was taken over, so both are released here; the caller
        // must not free l again.
        mg_free(k);
        properties_list_free(l);
        return -1;
    }
    p->lists[p->list_length].key = k;
    p->lists[p->list_length].list = l;
    ++p->list_length;
    return 0;
}

// ---- text form ----

struct text_buf {
    // Null until the first bytes are added; from then on data[length] is a terminating zero that
    // length does not count.
    char *data;
    size_t length;
    size_t maximum;
    // Set when memory runs short and not cleared again: later puts do nothing, so the writer needs
    // to check it just once, at the end.
    int failed;
};

void put_bytes(text_buf &b, const char *s, size_t n) {
    if (b.failed) return;
    // The extra byte is for the terminating zero. With 250 bytes held in 256, adding 10 needs 261,
    // so the buffer grows to 512.
    if (b.length + n + 1 > b.maximum) {
        size_t m = b.maximum ? b.maximum : 256;
        while (m < b.length + n + 1) m *= 2;
        char *d = static_cast<char *>(mg_realloc(b.data, m));
        if (d == nullptr) {
            b.failed = 1;
            return;
        }
        b.data = d;
        b.maximum = m;
    }
    std::memcpy(b.data + b.length, s, n);
    b.length += n;
    b.data[b.length] = 0;
}

void put_text(text_buf &b, const char *s) { put_bytes(b, s, std::strlen(s)); }

// Writes the characters that structure the file as two-character forms. No field then holds a raw
// tab or newline, which lets the reader cut lines and fields first and unescape them afterwards.
void put_escaped(text_buf &b, const char *s) {
    for (; *s; ++s) {
        switch (*s) {
            case '\\': put_text(b, "\\\\"); break;
            case '\t': put_text(b, "\\t"); break;
            case '\n': put_text(b, "\\n"); break;
            case '\r': put_text(b, "\\r"); break;
            default: put_bytes(b, s, 1);
        }
    }
}

void put_entry(text_buf &b, const char *kind, const BXQ_Vorn2_Property &e) {
    put_text(b, kind);
    put_text(b, "\t");
    put_escaped(b, e.name);
    put_text(b, "\t");
    put_escaped(b, e.value);
    put_text(b, "\n");
}

// A null key leaves out the middle field: S lines carry a count alone, while L lines carry the key
// and then the count.
void put_number_line(text_buf &b, const char *kind, const char *key, zulong n) {
    char num[32];
    std::snprintf(num, sizeof num, "%lu", (unsigned long)n);
    put_text(b, kind);
    put_text(b, "\t");
    if (key != nullptr) {
        put_escaped(b, key);
        put_text(b, "\t");
    }
    put_text(b, num);
    put_text(b, "\n");
}

// Undoes put_escaped in place; -1 on a bad escape.
int unescape(char *s) {
    // Working in place is possible because out never overtakes in: an escape shrinks from two
    // characters to one.
    char *out = s;
    for (char *in = s; *in; ++in) {
        if (*in != '\\') {
            *out++ = *in;
            continue;
        }
        ++in;
        switch (*in) {
            case '\\': *out++ = '\\'; break;
            case 't': *out++ = '\t'; break;
            case 'n': *out++ = '\n'; break;
            case 'r': *out++ = '\r'; break;
            // A lone backslash at the end of the text also lands here, with in on the terminating
            // zero, so the loop cannot step past it.
            default: return -1;
        }
    }
    *out = 0;
    return 0;
}

// Splits line into at most `max` tab-separated fields; their count.
int split(char *line, char **fields, int max) {
    int n = 0;
    fields[n++] = line;
    for (char *c = line; *c; ++c) {
        if (*c == '\t') {
            // A line with too many tabs gives max + 1, which matches no count that parse expects,
            // and nothing is written beyond fields[max - 1]. Two tabs in a row, or a tab at the
            // end, give an empty field, so an empty value can be read back.
            if (n == max) return max + 1;
            *c = 0;
            fields[n++] = c + 1;
        }
    }
    return n;
}

int read_count(const char *s, zulong *out) {
    // strtoul on its own would skip leading blanks and accept a sign, turning -1 into a huge
    // number, so the first character has to be a digit.
    if (*s < '0' || *s > '9') return -1;
    char *end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(s, &end, 10);
    // Refuses overflow, trailing characters as in 12x, and values above 2147483647.
    if (errno != 0 || *end != 0 || v > 0x7FFFFFFFul) return -1;
    *out = (zulong)v;
    return 0;
}

// The next line of text (cut in place), or null at the end.
char *next_line(char *&pos) {
    if (*pos == 0) return nullptr;
    char *line = pos;
    char *nl = std::strchr(pos, '\n');
    if (nl == nullptr) return nullptr;  // every line of a whole file ends in a newline
    *nl = 0;
    pos = nl + 1;
    return line;
}

// Parses the text into p; 0 on success.
int parse(char *text, _sequence_BXQ_Vorn2_Property *p) {
    char *pos = text;
    char *line = next_line(pos);
    if (line == nullptr || std::strcmp(line, k_header) != 0) return -1;
    for (;;) {
        line = next_line(pos);
        if (line == nullptr) return -1;  // cut before its end mark
        // The end mark must be the last line: text after its newline makes the whole file invalid.
        if (std::strcmp(line, k_end) == 0) return *pos == 0 ? 0 : -1;
        char *f[4];
        int n = split(line, f, 3);
        // split sets only the fields it found, so n is tested before f[1] and f[2] are used. A
        // known letter with the wrong number of fields falls through to the final branch and
        // fails.
        if (std::strcmp(f[0], "P") == 0 && n == 3) {
            if (unescape(f[1]) != 0 || unescape(f[2]) != 0 || properties_put(p, f[1], f[2]) != 0) return -1;
        } else if (std::strcmp(f[0], "L") == 0 && n == 3) {
            zulong count = 0;
            if (unescape(f[1]) != 0 || read_count(f[2], &count) != 0) return -1;
            _sequence_sequence_BXQ_Vorn2_Property *l = properties_list_new();
            if (l == nullptr) return -1;
            // The count reserves no memory in advance. Each sequence must bring its own S line, so
            // a count larger than the file bears out fails at the first line that does not fit.
            for (zulong i = 0; i < count; ++i) {
                char *sl = next_line(pos);
                char *sf[3];
                zulong entries = 0;
                if (sl == nullptr || split(sl, sf, 2) != 2 || std::strcmp(sf[0], "S") != 0 ||
                    read_count(sf[1], &entries) != 0) {
                    properties_list_free(l);
                    return -1;
                }
                _sequence_BXQ_Vorn2_Property *s = properties_new();
                int bad = s == nullptr;
                for (zulong j = 0; !bad && j < entries; ++j) {
                    char *el = next_line(pos);
                    char *ef[4];
                    // The chain stops at the first failure, so ef is not looked at when the line
                    // is absent or has too few fields.
                    bad = el == nullptr || split(el, ef, 3) != 3 || std::strcmp(ef[0], "E") != 0 ||
                          unescape(ef[1]) != 0 || unescape(ef[2]) != 0 || properties_put(s, ef[1], ef[2]) != 0;
                }
                // A sequence keeps its entries as they came, names repeated or not.
                bad = bad || s->_length != entries || properties_list_append(l, s) != 0;
                // The list holds a copy, so s is released on success and failure alike; it may
                // also be null here.
                properties_free(s);
                if (bad) {
                    properties_list_free(l);
                    return -1;
                }
            }
            // No release of l on failure, because put_list_owned has taken it over and freed it.
            if (put_list_owned(p, f[1], l) != 0) return -1;
        } else {
            return -1;
        }
    }
}

// Moves what `from` holds into p, replacing entries of the same names.
int merge(_sequence_BXQ_Vorn2_Property *p, _sequence_BXQ_Vorn2_Property *from) {
    // Texts are copied and stay with from, while the lists below change hands without a copy.
    for (zulong i = 0; i < from->_length; ++i)
        if (properties_put(p, from->_buffer[i].name, from->_buffer[i].value) != 0) return -1;
    for (zulong i = 0; i < from->list_length; ++i) {
        if (put_list_owned(p, from->lists[i].key, from->lists[i].list) != 0) {
            // The list has already been freed by put_list_owned; clearing the pointer keeps the
            // later release of from from freeing it twice.
            from->lists[i].list = nullptr;
            return -1;
        }
        from->lists[i].list = nullptr;
    }
    return 0;
}

// Reads the whole file into a new block, or null.
char *read_whole(const char *path) {
    FILE *f = sys::fopen(path, "rb");
    if (f == nullptr) return nullptr;
    char *data = nullptr;
    size_t length = 0, maximum = 0;
    char chunk[4096];
    size_t got;
    int bad = 0;
    while (!bad && (got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        // One byte is kept for the terminating zero. Two full chunks hold 8192 bytes and need
        // 8193, so the second one raises the capacity from 8192 to 16384.
        if (length + got + 1 > maximum) {
            size_t m = maximum ? maximum * 2 : 8192;
            while (m < length + got + 1) m *= 2;
            // The limit is applied to the capacity, zero included: a file of 67108863 bytes still
            // fits, and one byte more is refused.
            char *d = (m > (size_t)k_max_file) ? nullptr : static_cast<char *>(mg_realloc(data, m));
            if (d == nullptr) {
                bad = 1;
                break;
            }
            data = d;
            maximum = m;
        }
        std::memcpy(data + length, chunk, got);
        length += got;
    }
    if (std::ferror(f)) bad = 1;
    std::fclose(f);
    // An empty file never reaches the allocation in the loop, yet needs a block for its
    // terminating zero. parse then refuses it for want of a header.
    if (!bad && data == nullptr) data = static_cast<char *>(mg_malloc(1));
    if (bad || data == nullptr) {
        mg_free(data);
        return nullptr;
    }
    data[length] = 0;
    if (std::strlen(data) != length) {  // a NUL byte: no text file
        mg_free(data);
        return nullptr;
    }
    return data;
}

}  // namespace

extern "C" {

_sequence_BXQ_Vorn2_Property *properties_new(void) {
    _sequence_BXQ_Vorn2_Property *p = static_cast<_sequence_BXQ_Vorn2_Property *>(mg_malloc(sizeof *p));
    // All zero is a valid empty object: grow starts from a null array with a maximum of 0.
    if (p != nullptr) std::memset(p, 0, sizeof *p);
    return p;
}

void properties_free(_sequence_BXQ_Vorn2_Property *p) {
    if (p == nullptr) return;
    free_texts(p);
    for (zulong i = 0; i < p->list_length; ++i) {
        mg_free(p->lists[i].key);
        properties_list_free(p->lists[i].list);
    }
    mg_free(p->lists);
    mg_free(p);
}

// Copies the new value before freeing the old one, so value may point at the very text it
// replaces, and a lack of memory leaves the old value in place. A known name keeps its position.
int properties_put(_sequence_BXQ_Vorn2_Property *p, const char *name, const char *value) {
    if (p == nullptr || name == nullptr || value == nullptr) return -1;
    long at = find_text(p, name);
    char *v = mg_strdup(value);
    if (v == nullptr) return -1;
    if (at >= 0) {
        mg_free(p->_buffer[at].value);
        p->_buffer[at].value = v;
        return 0;
    }
    char *n = mg_strdup(name);
    if (n == nullptr ||
        grow(reinterpret_cast<void **>(&p->_buffer), &p->_maximum, p->_length, sizeof *p->_buffer) != 0) {
        mg_free(n);
        mg_free(v);
        return -1;
    }
    p->_buffer[p->_length].name = n;
    p->_buffer[p->_length].value = v;
    ++p->_length;
    return 0;
}

// The text stays the property of p: it is gone once the name is put again or removed, or p is
// freed.
const char *properties_get(const _sequence_BXQ_Vorn2_Property *p, const char *name) {
    if (p == nullptr || name == nullptr) return nullptr;
    long at = find_text(p, name);
    return at >= 0 ? p->_buffer[at].value : nullptr;
}

_sequence_sequence_BXQ_Vorn2_Property *properties_list_new(void) {
    _sequence_sequence_BXQ_Vorn2_Property *l =
        static_cast<_sequence_sequence_BXQ_Vorn2_Property *>(mg_malloc(sizeof *l));
    if (l != nullptr) std::memset(l, 0, sizeof *l);
    return l;
}

void properties_list_free(_sequence_sequence_BXQ_Vorn2_Property *l) {
    if (l == nullptr) return;
    for (zulong i = 0; i < l->_length; ++i) properties_free(l->_buffer[i]);
    mg_free(l->_buffer);
    mg_free(l);
}

// Adds a copy of the text entries of s, which stays the caller's. Lists that s holds are not
// carried over; the S and E records have no place for them either.
int properties_list_append(_sequence_sequence_BXQ_Vorn2_Property *l, const _sequence_BXQ_Vorn2_Property *s) {
    if (l == nullptr || s == nullptr) return -1;
    _sequence_BXQ_Vorn2_Property *c = properties_new();
    if (c == nullptr) return -1;
    // Entries are copied as they stand, repeated names included.
    for (zulong i = 0; i < s->_length; ++i) {
        char *n = mg_strdup(s->_buffer[i].name);
        char *v = mg_strdup(s->_buffer[i].value);
        if (n == nullptr || v == nullptr ||
            grow(reinterpret_cast<void **>(&c->_buffer), &c->_maximum, c->_length, sizeof *c->_buffer) != 0) {
            mg_free(n);
            mg_free(v);
            properties_free(c);
            return -1;
        }
        c->_buffer[c->_length].name = n;
        c->_buffer[c->_length].value = v;
        ++c->_length;
    }
    // The copy is finished before the list is touched, so a failure leaves l with the sequences it
    // had.
    if (grow(reinterpret_cast<void **>(&l->_buffer), &l->_maximum, l->_length, sizeof *l->_buffer) != 0) {
        properties_free(c);
        return -1;
    }
    l->_buffer[l->_length++] = c;
    return 0;
}

int properties_put_properties_list(_sequence_BXQ_Vorn2_Property *p, const char *key,
                                   const _sequence_sequence_BXQ_Vorn2_Property *l) {
    if (p == nullptr || key == nullptr || l == nullptr) return -1;
    _sequence_sequence_BXQ_Vorn2_Property *c = copy_list(l);
    if (c == nullptr) return -1;
    // Whatever the outcome, c is now stored or freed, so there is nothing to release here.
    return put_list_owned(p, key, c);
}

// Unlike properties_get, this hands out a copy, which the caller releases with
// properties_list_free. Null can mean an unknown key or a lack of memory.
_sequence_sequence_BXQ_Vorn2_Property *properties_get_properties_list(const _sequence_BXQ_Vorn2_Property *p,
                                                                      const char *key) {
    if (p == nullptr || key == nullptr) return nullptr;
    long at = find_list(p, key);
    return at >= 0 ? copy_list(p->lists[at].list) : nullptr;
}

// Removes the text and the list of that name, whichever exist. Later entries move up one place, so
// the order of the rest is kept: with 5 entries and the match at index 1, three are moved.
void properties_remove(_sequence_BXQ_Vorn2_Property *p, const char *key) {
    if (p == nullptr || key == nullptr) return;
    long at = find_text(p, key);
    if (at >= 0) {
        mg_free(p->_buffer[at].name);
        mg_free(p->_buffer[at].value);
        std::memmove(p->_buffer + at, p->_buffer + at + 1, (p->_length - (zulong)at - 1) * sizeof *p->_buffer);
        --p->_length;
    }
    at = find_list(p, key);
    if (at >= 0) {
        mg_free(p->lists[at].key);
        properties_list_free(p->lists[at].list);
        std::memmove(p->lists + at, p->lists + at + 1, (p->list_length - (zulong)at - 1) * sizeof *p->lists);
        --p->list_length;
    }
}

void properties_load(_sequence_BXQ_Vorn2_Property *p, const char *path) {
    if (g_raise_on_load != 0) {
        int code = g_raise_on_load;
        // Cleared before the raise, which does not come back here, so that the hook acts on one
        // load only.
        g_raise_on_load = 0;
        eh_raise(code, "properties_load: raised by the test hook");
    }
    if (p == nullptr || path == nullptr) eh_raise(properties_load_error, "properties_load: no object or path");
    char *text = read_whole(path);
    if (text == nullptr) eh_raise(properties_load_error, "properties_load: cannot read the file");
    _sequence_BXQ_Vorn2_Property *loaded = properties_new();
    int bad = loaded == nullptr || parse(text, loaded) != 0;
    // properties_put and put_list_owned made their own copies of names and values, so the text can
    // go while loaded is still in use.
    mg_free(text);
    // Nothing reaches p before the whole file has been read.
    if (!bad) bad = merge(p, loaded) != 0;
    properties_free(loaded);
    if (bad) eh_raise(properties_load_error, "properties_load: not a property file");
}

int properties_save(const _sequence_BXQ_Vorn2_Property *p, const char *path) {
    if (p == nullptr || path == nullptr || *path == 0) return -1;
    text_buf b = {nullptr, 0, 0, 0};
    put_text(b, k_header);
    put_text(b, "\n");
    for (zulong i = 0; i < p->_length; ++i) put_entry(b, "P", p->_buffer[i]);
    // Each L and S line states how many records follow it; parse depends on these counts to know
    // where a list or a sequence stops.
    for (zulong i = 0; i < p->list_length; ++i) {
        const _sequence_sequence_BXQ_Vorn2_Property *l = p->lists[i].list;
        put_number_line(b, "L", p->lists[i].key, l->_length);
        for (zulong j = 0; j < l->_length; ++j) {
            put_number_line(b, "S", nullptr, l->_buffer[j]->_length);
            for (zulong k = 0; k < l->_buffer[j]->_length; ++k) put_entry(b, "E", l->_buffer[j]->_buffer[k]);
        }
    }
    put_text(b, k_end);
    put_text(b, "\n");
    // The single check for all the puts above; the file at path has not been touched yet.
    if (b.failed) {
        mg_free(b.data);
        return -1;
    }

    // Whole or not at all; a new file is private to its owner.
    auto fill = [&](int fd) { return sys::write_all(fd, b.data, b.length) != 0; };
    sys::replace_options options;
    options.mode = 0600;
    int ok = sys::replace_atomically(path, fill, options);
    // fill refers to b, so the text is released only after the replacement has run.
    mg_free(b.data);
    return ok ? 0 : -1;
}

void properties_test_raise_on_load(int code) { g_raise_on_load = code; }

}  // extern "C"
