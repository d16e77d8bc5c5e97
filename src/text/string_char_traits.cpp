/*
 * Works on runs of 16-bit units: case mapping, copying, comparing, searching, and conversion from
 * multibyte text. Most operations take the number of units from the caller, so copies and searches
 * run past 0 units. Both comparisons share compare_counted, which uses find to step over a 0 unit
 * that the two runs have in common.
 */
#include <cstring>

#include "platform/wup.h"
#include "text/ustring.h"

int string_char_traits::eq_ignore_case(zunit a, zunit b) {
    return a == b || to_lower(a) == to_lower(b);
}

int string_char_traits::ne_ignore_case(zunit a, zunit b) { return !eq_ignore_case(a, b); }

zunit string_char_traits::to_upper(zunit c) { return wup_towupper(nullptr, c); }

zunit string_char_traits::to_lower(zunit c) { return wup_towlower(nullptr, c); }

zulong string_char_traits::length(const zunit *s) { return s == nullptr ? 0 : wup_wcslen(s); }

zunit *string_char_traits::copy(zunit *d, const zunit *s, zulong n) {
    // An empty run may come with null pointers, which memcpy must not be given even for 0 bytes.
    if (n > 0) std::memcpy(d, s, static_cast<size_t>(n) * sizeof(zunit));
    return d;
}

// Unlike copy, allows the two ranges to overlap.
zunit *string_char_traits::move(zunit *d, const zunit *s, zulong n) {
    if (n > 0) std::memmove(d, s, static_cast<size_t>(n) * sizeof(zunit));
    return d;
}

zunit *string_char_traits::assign(zunit *d, zulong n, zunit c) {
    for (zulong i = 0; i < n; ++i) d[i] = c;
    return d;
}

namespace {

// The framework's comparisons stop at a 0 unit that both share; a counted
// string may hold such units inside, so go on after them: equal means the
// same n units.
template <class Compare>
int compare_counted(const zunit *a, const zunit *b, zulong n, Compare compare) {
    for (;;) {
        int r = compare(a, b, n);
        if (r != 0) return r;
        const zunit *z = string_char_traits::find(a, n, 0);
        if (z == nullptr) return 0;
        // Comparing "ab", 0, "cd" with "ab", 0, "ce" for n 5, the first round gives 0 and find
        // stops at offset 2, so k is 3 and the next round compares "cd" with "ce" for n 2. A 0 in
        // last place leaves n at 0, where find returns null and the loop ends.
        zulong k = static_cast<zulong>(z - a) + 1;
        a += k;
        b += k;
        n -= k;
    }
}

}  // namespace

int string_char_traits::compare(const zunit *a, const zunit *b, zulong n) {
    return compare_counted(a, b, n, [](const zunit *x, const zunit *y, zulong k) {
        return wup_wcsncmp(x, y, k);
    });
}

int string_char_traits::compare_ignore_case(const zunit *a, const zunit *b, zulong n) {
    return compare_counted(a, b, n, [](const zunit *x, const zunit *y, zulong k) {
        return wup_wcsnicmp(nullptr, x, y, k);
    });
}

const zunit *string_char_traits::find(const zunit *s, zulong n, zunit c) {
    for (zulong i = 0; i < n; ++i) {
        if (s[i] == c) return s + i;
    }
    return nullptr;
}

const zunit *string_char_traits::find_ignore_case(const zunit *s, zulong n, zunit c) {
    // Folded once, ahead of the loop; the exact test there spares a conversion for units that
    // match as they are.
    zunit lc = to_lower(c);
    for (zulong i = 0; i < n; ++i) {
        if (s[i] == c || to_lower(s[i]) == lc) return s + i;
    }
    return nullptr;
}

zulong string_char_traits::mbcs_length(const char *s) {
    return s == nullptr ? 0 : static_cast<zulong>(std::strlen(s));
}

int string_char_traits::assign_mbc(zunit &u, const char *s, zulong n) {
    return wup_mbtowc(nullptr, &u, s, n);
}

zulong string_char_traits::copy_mbcs(zunit *d, const char *s, zulong n) {
    zlong r = wup_mbstowcs(nullptr, d, s, n);
    // A failed conversion counts as 0 units; cast as it is, a negative result would become a huge
    // length.
    return r < 0 ? 0 : static_cast<zulong>(r);
}
