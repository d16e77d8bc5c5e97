// Reading operations of ustring: search, comparison, patterns, and the two
// edits from outside data (change, getline).
#include "platform/wup.h"
#include "text/ustring.h"

// Searches, compares and pattern-matches the text of a ustring, and makes two edits to it. The
// find and rfind overloads for strings reduce to one that takes a pointer and a length, while
// single-unit and set searches run mostly through first_where and last_where with a test of their
// own. Comparisons clip their ranges first and end in compare_ranges. matches_pattern and change
// are built on find, so they depend on its npos result and on how it treats an empty needle.
// Positions count units from 0, and a nonzero ic ignores case.
typedef string_char_traits traits;

namespace {

inline int compare_units(const zunit *a, const zunit *b, zulong n, int ic) {
    return ic ? traits::compare_ignore_case(a, b, n) : traits::compare(a, b, n);
}

// The first index from pos on whose unit passes `test`; npos when none does.
template <class Test>
inline zulong first_where(const zunit *buf, zulong len, zulong pos, Test test) {
    for (zulong i = pos; i < len; ++i) {
        if (test(buf[i])) return i;
    }
    return ustring::npos;
}

// The last index at or before pos (the end at most) whose unit passes `test`;
// npos when none does.
template <class Test>
inline zulong last_where(const zunit *buf, zulong len, zulong pos, Test test) {
    // An empty text has no last index: len - 1 would wrap around in the next line.
    if (len == 0) return ustring::npos;
    // The start is capped at the last unit: with len 5, pos 9 starts at 4 and pos 2 at 2. The loop
    // has no condition because i is unsigned and i >= 0 would always hold, so index 0 is tested
    // before --i can wrap.
    for (zulong i = pos < len - 1 ? pos : len - 1;; --i) {
        if (test(buf[i])) return i;
        if (i == 0) return ustring::npos;
    }
}

}  // namespace

int ustring::unit_match(zunit a, zunit b, int ic) const {
    return a == b || (ic && traits::to_lower(a) == traits::to_lower(b));
}

// ---- search -------------------------------------------------------------

zulong ustring::find(const ustring &s, zulong pos, int ic) const {
    return find(s.buf_, pos, s.len_, ic);
}

zulong ustring::find(const zunit *s, zulong pos, int ic) const {
    return find(s, pos, traits::length(s), ic);
}

zulong ustring::find(const char *s, zulong pos, int ic) const {
    // The narrow needle is converted to units first; t only has to live until find has returned an
    // index.
    ustring t(s);
    return find(t.buf_, pos, t.len_, ic);
}

// The first-unit test is made for an empty needle too: its first unit is the
// terminating 0, found only at the end of the text.
zulong ustring::find(const zunit *s, zulong pos, zulong n, int ic) const {
    // Without this test len_ - n would wrap and the loop would read past the text.
    if (n > len_) return npos;
    zunit first = n == 0 ? 0 : s[0];
    // The last start still leaves room for n units: 5 units of text and a needle of 2 let i run
    // from 0 to 3. An empty needle lets i reach len_, so in "abc" it is found at 3, not at pos.
    for (zulong i = pos; i <= len_ - n; ++i) {
        if (unit_match(buf_[i], first, ic) && compare_units(buf_ + i, s, n, ic) == 0) return i;
    }
    return npos;
}

zulong ustring::find(zunit c, zulong pos, int ic) const {
    return first_where(buf_, len_, pos, [&](zunit u) { return unit_match(u, c, ic); });
}

zulong ustring::rfind(const ustring &s, zulong pos, int ic) const {
    return rfind(s.buf_, pos, s.len_, ic);
}

zulong ustring::rfind(const zunit *s, zulong pos, int ic) const {
    return rfind(s, pos, traits::length(s), ic);
}

zulong ustring::rfind(const zunit *s, zulong pos, zulong n, int ic) const {
    if (n > len_) return npos;
    zunit first = n == 0 ? 0 : s[0];
    // Starts at the last place where the needle still fits: text of 5, needle of 2 and pos 4 start
    // at 3. An empty needle looks for the terminating 0, so in "abc" pos 3 gives 3 while pos 1
    // gives npos.
    zulong i = pos < len_ - n ? pos : len_ - n;
    for (;;) {
        if (unit_match(buf_[i], first, ic) && compare_units(buf_ + i, s, n, ic) == 0) return i;
        if (i == 0) return npos;
        --i;
    }
}

zulong ustring::rfind(zunit c, zulong pos, int ic) const {
    return last_where(buf_, len_, pos, [&](zunit u) { return unit_match(u, c, ic); });
}

namespace {

inline int in_set(const zunit *set, zulong n, zunit c, int ic) {
    return (ic ? traits::find_ignore_case(set, n, c) : traits::find(set, n, c)) != nullptr;
}

}  // namespace

zulong ustring::find_first_of(const ustring &set, zulong pos, int ic) const {
    return find_first_of(set.buf_, pos, set.len_, ic);
}

zulong ustring::find_first_of(const zunit *set, zulong pos, int ic) const {
    return find_first_of(set, pos, traits::length(set), ic);
}

// The units of the set count singly and their order does not matter: set "cb" in text "abc" gives
// 1, the place of the 'b'.
zulong ustring::find_first_of(const zunit *set, zulong pos, zulong n, int ic) const {
    return first_where(buf_, len_, pos, [&](zunit u) { return in_set(set, n, u, ic); });
}

zulong ustring::find_first_of(zunit c, zulong pos, int ic) const { return find(c, pos, ic); }

zulong ustring::find_last_of(const ustring &set, zulong pos, int ic) const {
    return find_last_of(set.buf_, pos, set.len_, ic);
}

zulong ustring::find_last_of(const zunit *set, zulong pos, int ic) const {
    return find_last_of(set, pos, traits::length(set), ic);
}

zulong ustring::find_last_of(const zunit *set, zulong pos, zulong n, int ic) const {
    return last_where(buf_, len_, pos, [&](zunit u) { return in_set(set, n, u, ic); });
}

zulong ustring::find_last_of(zunit c, zulong pos, int ic) const { return rfind(c, pos, ic); }

zulong ustring::find_first_not_of(const ustring &set, zulong pos, int ic) const {
    return find_first_not_of(set.buf_, pos, set.len_, ic);
}

zulong ustring::find_first_not_of(const zunit *set, zulong pos, int ic) const {
    return find_first_not_of(set, pos, traits::length(set), ic);
}

zulong ustring::find_first_not_of(const zunit *set, zulong pos, zulong n, int ic) const {
    return first_where(buf_, len_, pos, [&](zunit u) { return !in_set(set, n, u, ic); });
}

zulong ustring::find_first_not_of(zunit c, zulong pos, int ic) const {
    return first_where(buf_, len_, pos, [&](zunit u) { return !unit_match(u, c, ic); });
}

zulong ustring::find_last_not_of(const ustring &set, zulong pos, int ic) const {
    return find_last_not_of(set.buf_, pos, set.len_, ic);
}

zulong ustring::find_last_not_of(const zunit *set, zulong pos, int ic) const {
    return find_last_not_of(set, pos, traits::length(set), ic);
}

// Finds where a tail of set members begins: text "ab  " with a blank as the set gives 1 when
// searched from the end. A text made up of set members alone gives npos.
zulong ustring::find_last_not_of(const zunit *set, zulong pos, zulong n, int ic) const {
    return last_where(buf_, len_, pos, [&](zunit u) { return !in_set(set, n, u, ic); });
}

zulong ustring::find_last_not_of(zunit c, zulong pos, int ic) const {
    return last_where(buf_, len_, pos, [&](zunit u) { return !unit_match(u, c, ic); });
}

// ---- comparison ---------------------------------------------------------

namespace {

// A range (pos, n) of a against m units of b; a shorter range is smaller.
int compare_ranges(const zunit *a, zulong n, const zunit *b, zulong m, int ic) {
    // The common length decides first, and the lengths count only when it is equal. For "ab"
    // against "abc", k is 2, the units agree, and n - m wraps but becomes -1 in the cast to int.
    zulong k = n < m ? n : m;
    int r = compare_units(a, b, k, ic);
    if (r != 0) return r;
    return static_cast<int>(n - m);
}

inline zulong clip(zulong n, zulong size, zulong pos) {
    // The units left from pos on, with the test keeping size - pos from wrapping. Size 5, pos 3
    // and n 10 give 2.
    zulong room = pos < size ? size - pos : 0;
    return n < room ? n : room;
}

}  // namespace

int ustring::compare(const ustring &s, int ic) const {
    return compare_ranges(buf_, len_, s.buf_, s.len_, ic);
}

int ustring::compare(zulong pos, zulong n, const ustring &s, int ic) const {
    // Capping pos keeps buf_ + pos from going beyond the terminating 0. A pos past the end thus
    // compares as an empty range, equal to an empty s and smaller than a nonempty one.
    if (pos > len_) pos = len_;
    return compare_ranges(buf_ + pos, clip(n, len_, pos), s.buf_, s.len_, ic);
}

int ustring::compare(zulong pos, zulong n, const ustring &s, zulong pos2, zulong m, int ic) const {
    if (pos > len_) pos = len_;
    if (pos2 > s.len_) pos2 = s.len_;
    return compare_ranges(buf_ + pos, clip(n, len_, pos), s.buf_ + pos2, clip(m, s.len_, pos2),
                          ic);
}

int ustring::compare(const zunit *s, int ic) const {
    return compare_ranges(buf_, len_, s, traits::length(s), ic);
}

int ustring::compare(zulong pos, zulong n, const zunit *s, int ic) const {
    if (pos > len_) pos = len_;
    return compare_ranges(buf_ + pos, clip(n, len_, pos), s, traits::length(s), ic);
}

int ustring::compare(zulong pos, zulong n, const zunit *s, zulong m, int ic) const {
    if (pos > len_) pos = len_;
    // A null s counts as an empty text whatever m says, so it is not read.
    return compare_ranges(buf_ + pos, clip(n, len_, pos), s, s == nullptr ? 0 : m, ic);
}

// ---- patterns -----------------------------------------------------------

// A '*' takes the run that follows it at the run's first occurrence only;
// callers rely on exactly this matching.
int ustring::matches_pattern(const ustring &pattern, int ic) const {
    ustring p(pattern);
    zulong pl = p.len_;
    // A closing "*.*" is cut back to its '*', so "a*.*" is matched as "a*" and asks for no dot in
    // the text. This works on the copy, leaving the caller's pattern as it was.
    if (pl >= 3 && p.buf_[pl - 3] == '*' && p.buf_[pl - 2] == '.' && p.buf_[pl - 1] == '*') {
        p.remove(pl - 2);
    }
    if (p.len_ == 1 && p.buf_[0] == '*') return 1;

    zulong i = 0, j = 0;
    while (p.buf_[i] != 0 && buf_[j] != 0) {
        zunit pc = p.buf_[i];
        if (pc == '?') {
            // any one unit
        } else if (pc == '*') {
            zulong ks = p.find(static_cast<zunit>('*'), i + 1, 0);
            zulong kq = p.find(static_cast<zunit>('?'), i + 1, 0);
            // The run after the '*' ends at the nearer of the next '*' and '?'. npos is larger
            // than any index, so a wildcard that is absent loses this choice.
            zulong k = ks < kq ? ks : kq;
            zulong run_len = (k == npos ? p.len_ : k) - (i + 1);
            // With '*' last, or another wildcard right behind it, the run is empty and find gives
            // the end of the text, so the '*' takes all that is left. The first occurrence is
            // final: "*b" fails on "abcb", because the 'b' at 1 is taken and "cb" remains.
            zulong m = find(p.buf_ + i + 1, j, run_len, ic);
            if (m == npos) return 0;
            // Both indexes stop one short, since ++i and ++j below still follow. Pattern "*bc?" on
            // "xbcd" has run_len 2 and m 1, so i and j become 2, then 3, and '?' meets 'd'.
            i = (k == npos ? p.len_ : k) - 1;
            j = m + run_len - 1;
        } else if (!unit_match(pc, buf_[j], ic)) {
            return 0;
        }
        ++i;
        ++j;
    }
    if (p.buf_[i] == 0 && buf_[j] == 0) return 1;
    // The text is used up but the pattern is not: only a single '*' may remain, so "ab*" matches
    // "ab".
    return p.len_ - i == 1 && p.buf_[i] == '*';
}

// ---- edits from outside data --------------------------------------------

ustring &ustring::change(const ustring &from, const ustring &to) {
    // An empty needle would be found at the end of the text again and again, and the loop would
    // not finish.
    if (from.len_ == 0) return *this;
    // replace alters this string while the loop still reads from and to, so an argument that is
    // this string is copied first.
    if (&from == this || &to == this) {
        ustring f(from), t(to);
        return change(f, t);
    }
    zulong start = 0;
    for (;;) {
        zulong i = find(from, start, 0);
        if (i == npos) break;
        replace(i, from.len_, to);
        // Goes on behind the inserted text, so that a replacement containing the needle is not
        // replaced again: "a" to "aa" turns "aba" into "aabaa".
        start = i + to.len_;
    }
    return *this;
}

ustring &ustring::change(const char *from, const char *to) {
    ustring f(from), t(to);
    return change(f, t);
}

// Replaces the text with the next line, without its line end. The result is 0 for a null file, or
// when the input ends with no unit stored; a last line that lacks a line end still gives 1.
int ustring::getline(FILE *f) {
    len_ = 0;
    buf_[0] = 0;
    if (f == nullptr) return 0;
    int at_end = 0;
    for (;;) {
        zulong c = wup_fgetwc(nullptr, f);
        if ((c & 0xFFFF) == 0xFFFF) {
            at_end = 1;
            break;
        }
        if (len_ == cap_) reserve(2 * cap_);
        if (c == 10) break;
        if (c == 13) {
            // A 13 ends a line alone or together with a following 10. The next unit must be read
            // to tell, and goes back to the file when it belongs to the next line.
            zulong next = wup_fgetwc(nullptr, f);
            if ((next & 0xFFFF) == 0xFFFF) {
                at_end = 1;
            } else if (next != 10) {
                wup_ungetwc(nullptr, next, f);
            }
            break;
        }
        buf_[len_++] = static_cast<zunit>(c);
    }
    buf_[len_] = 0;
    return at_end && len_ == 0 ? 0 : 1;
}
