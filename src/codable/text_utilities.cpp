/*
 * Turns separated text into vectors of heap ustrings and back, compares such lists, and searches
 * raw bytes. The tokenize overloads drop empty pieces, so joining their result with
 * tokens_to_string does not restore doubled separators. multiSzToString and stringToMultiSz mirror
 * each other, using 0x01 in a ustring where the byte list has a NUL between items. The only state
 * kept between calls is the position inside find_next_difference.
 */
#include "codable/text_utilities.h"

#include <cstring>
#include <new>

#include "codable/vector.h"
#include "text/traced.h"
#include "text/ustring.h"

namespace {

const int own_level = default_own_level;

// Elements that are no strings count as empty ones.
const ustring *string_at(const vector &v, int i) {
    // The cast gives null for a null slot as well as for an element of another type, so callers
    // need one test for both.
    return dynamic_cast<const ustring *>(v[i]);
}

}  // namespace

void tokenize(const ustring &s, vector &v, int sep) {
    TRACED("::tokenize", own_level);
    const zunit *d = s.data();
    const zunit u = static_cast<zunit>(sep);
    zulong start = 0;
    for (zulong i = 0;; ++i) {
        zunit c = d[i];
        // The final 0 closes the last piece just as a separator would. In "a,,b" split at a comma,
        // i equals start at the second comma, so nothing is pushed for the gap.
        if (c == 0 || c == u) {
            if (i > start) {
                ustring *t = new (std::nothrow) ustring(d + start, i - start);
                if (t != nullptr) v.push_back(t);
            }
            start = i + 1;
            if (c == 0) break;
        }
    }
}

void tokenize(const char *s, unsigned n, vector &v, int sep) {
    TRACED("::tokenize", own_level);
    if (s == nullptr) return;
    unsigned start = 0;
    for (unsigned i = 0; i <= n; ++i) {
        // The loop runs one step past the last byte to close the last piece. Testing i == n first
        // keeps s[n] from being read.
        if (i == n || static_cast<int>(static_cast<signed char>(s[i])) == sep) {
            if (i > start) {
                ustring *t = new (std::nothrow) ustring(s + start, i - start);
                if (t != nullptr) v.push_back(t);
            }
            start = i + 1;
        }
    }
}

void tokens_to_string(const vector &v, ustring &out, int sep) {
    TRACED("::tokens_to_string", own_level);
    out = ustring();
    int n = v.size();
    for (int i = 0; i < n; ++i) {
        const ustring *t = string_at(v, i);
        if (t != nullptr) out += *t;
        if (i + 1 < n) out += static_cast<zunit>(sep);
    }
}

void tokens_to_string(const vector &v, char *&out, unsigned &len, int sep) {
    TRACED("::tokens_to_string", own_level);
    len = 0;
    int n = v.size();
    if (n == 0) return;
    unsigned total = 0;
    for (int i = 0; i < n; ++i) {
        const ustring *t = string_at(v, i);
        // The extra 1 per string covers its separator or, for the last one, a 0 byte. "ab" and "c"
        // give 3 + 2 = 5, so 6 zeroed bytes are allocated, the joined text fills 4 and len is 5.
        total += static_cast<unsigned>(t != nullptr ? std::strlen(t->mbcs_str()) : 0) + 1;
    }
    char *buf = new (std::nothrow) char[total + 1]();
    if (buf == nullptr) {
        TLOG(2, "cannot allocate %u bytes", total + 1);
        out = nullptr;
        return;
    }
    unsigned at = 0;
    for (int i = 0; i < n; ++i) {
        const ustring *t = string_at(v, i);
        if (t != nullptr) {
            const char *m = t->mbcs_str();
            size_t k = std::strlen(m);
            std::memcpy(buf + at, m, k);
            at += static_cast<unsigned>(k);
        }
        if (i + 1 < n) buf[at++] = static_cast<char>(sep);
    }
    out = buf;
    len = total;
}

int find_next_difference(const vector &a, const vector &b, ustring &out, int restart, int ic) {
    TRACED("::find_next_difference", own_level);
    // The position in b, kept from one call to the next.
    static int pos_in_b = 0;
    if (restart) pos_in_b = 0;
    out = ustring();
    const ustring empty;
    while (pos_in_b < b.size()) {
        // The position advances before the comparison, so the next call resumes behind the string
        // returned here. With a holding x and b holding y, x, z, the calls return -1 with y, 1
        // with z, then 0.
        int pos = pos_in_b++;
        const ustring *cand = string_at(b, pos);
        const ustring &c = cand != nullptr ? *cand : empty;
        int found = 0;
        for (int i = 0; i < a.size() && !found; ++i) {
            const ustring *x = string_at(a, i);
            found = (x != nullptr ? *x : empty).compare(c, ic) == 0;
        }
        if (!found) {
            out = c;
            int r = pos == 0 ? -1 : 1;
            TRETURN(r);
        }
    }
    TRETURN(0);
}

zulong find_data(const char *pattern, zulong plen, const char *data, zulong dlen) {
    TRACED("::find_data", own_level);
    if (plen == 0) return 0;
    if (pattern == nullptr || data == nullptr) return 0xFFFFFFFFu;
    // plen <= dlen comes first because the unsigned dlen - plen would wrap otherwise. With plen 3
    // and dlen 5 the offsets tried are 0, 1 and 2.
    for (zulong off = 0; plen <= dlen && off <= dlen - plen; ++off) {
        if (std::memcmp(data + off, pattern, plen) == 0) return off;
    }
    return 0xFFFFFFFFu;
}

int multiSzToString(ustring &out, const char *list) {
    TRACED("::multiSzToString", own_level);
    out = ustring();
    if (list == nullptr) return 0;
    // Each step skips a string and its NUL; an empty string marks the end of the list.
    for (const char *p = list; *p != 0; p += std::strlen(p) + 1) {
        out += ustring(p);
        out += static_cast<zunit>(0x01);
    }
    return 0;
}

int stringToMultiSz(char **out, const ustring &s) {
    TRACED("::stringToMultiSz", own_level);
    if (out == nullptr) return 0;
    const char *m = s.mbcs_str();
    size_t n = std::strlen(m) + 1;
    char *buf = new (std::nothrow) char[n];
    *out = buf;
    if (buf == nullptr) {
        TLOG(2, "cannot allocate %u bytes", static_cast<unsigned>(n));
        return 0;
    }
    // The terminator is copied too, so a, 0x01, b, 0x01 becomes a, 0, b, 0, 0: five bytes, ending
    // in the double NUL that multiSzToString stops at.
    for (size_t i = 0; i < n; ++i) buf[i] = m[i] == 0x01 ? 0 : m[i];
    TRETURN(static_cast<int>(n));
}

int shortPathToMacro(ustring &) {
    TRACED("::shortPathToMacro", own_level);
    return 0;
}

int macroToShortPath(ustring &) {
    TRACED("::macroToShortPath()", own_level);
    return 0;
}
