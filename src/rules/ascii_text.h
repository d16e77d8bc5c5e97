// Plain ASCII literals against 16-bit text, without a trip through the
// local code set: the condition code compares and writes many short fixed
// texts ("true", "$(", " ") on every evaluation.
#ifndef ULVEX_RULES_ASCII_TEXT_H
#define ULVEX_RULES_ASCII_TEXT_H

#include <cstring>

#include "text/ustring.h"

namespace ascii_text {

inline void append(ustring &to, const char *s) {
    zunit units[64];
    zulong n = 0;
    for (; *s != 0; ++s) {
        units[n++] = (zunit)(unsigned char)*s;
        if (n == sizeof units / sizeof units[0]) {
            to.append(units, n);
            n = 0;
        }
    }
    if (n > 0) to.append(units, n);
}

inline int starts_with(const ustring &s, const char *prefix) {
    zulong n = (zulong)std::strlen(prefix);
    if (s.size() < n) return 0;
    for (zulong i = 0; i < n; ++i) {
        if (s[i] != (zunit)(unsigned char)prefix[i]) return 0;
    }
    return 1;
}

inline int equals(const ustring &s, const char *text) {
    return s.size() == (zulong)std::strlen(text) && starts_with(s, text);
}

}  // namespace ascii_text

#endif
