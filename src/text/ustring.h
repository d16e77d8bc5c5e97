// The one string type of the system: 16-bit units, a cached multibyte copy,
// and the modified UTF-8 form used on the wire.
#ifndef ULVEX_TEXT_USTRING_H
#define ULVEX_TEXT_USTRING_H

#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/codable.h"
#include "base/ulvex_types.h"

class input_channel;
class output_channel;

// All unit work of ustring goes through these; case and code-set operations
// use the local code set.
struct ULVEX_EXPORT string_char_traits {
    static zunit eos() { return 0; }
    static int eq(zunit a, zunit b) { return a == b; }
    static int ne(zunit a, zunit b) { return a != b; }
    static int eq_ignore_case(zunit a, zunit b);
    static int ne_ignore_case(zunit a, zunit b);
    static zunit to_upper(zunit c);
    static zunit to_lower(zunit c);
    static zulong length(const zunit *s);
    static zunit *copy(zunit *d, const zunit *s, zulong n);
    static zunit *move(zunit *d, const zunit *s, zulong n);
    static zunit *assign(zunit *d, zulong n, zunit c);
    static int compare(const zunit *a, const zunit *b, zulong n);
    static int compare_ignore_case(const zunit *a, const zunit *b, zulong n);
    static const zunit *find(const zunit *s, zulong n, zunit c);
    static const zunit *find_ignore_case(const zunit *s, zulong n, zunit c);
    static zulong mbcs_length(const char *s);
    static int assign_mbc(zunit &u, const char *s, zulong n);
    static zulong copy_mbcs(zunit *d, const char *s, zulong n);
};

enum strip_type { strip_leading = 1, strip_trailing = 2, strip_both = 3 };

class ULVEX_EXPORT ustring : public codable {
public:
    static constexpr zulong npos = 0xFFFFFFFFu;
    static const char *const cod_name;

    // Inline: every object with a text member makes one, on the paths that
    // decode records by the thousand.
    ustring() { init_empty(); }
    ustring(const ustring &s);
    ustring(const ustring &s, zulong pos, zulong n);
    ustring(const zunit *s);
    ustring(const zunit *s, zulong n);
    ustring(zulong n, zunit c);
    ustring(const char *s);
    ustring(const char *s, zulong n);
    ustring(zulong n, const char *c, zulong len);

    // codable slots, in order
    zlong hash_code() const override;
    codable *clone() const override;
    int operator==(const codable &o) const override;
    ~ustring() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    static codable *build();

    // assignment
    ustring &assign(const ustring &s);
    ustring &assign(const ustring &s, zulong pos, zulong n);
    ustring &assign(const zunit *s);
    ustring &assign(const zunit *s, zulong n);
    ustring &assign(zulong n, zunit c);
    ustring &assign(const char *s);
    ustring &assign(const char *s, zulong n);
    ustring &assign(zulong n, const char *c, zulong len);
    // n bytes below 0x80, one unit each: 7-bit text as it lies in a buffer.
    // Inline for the decoder's strings in place: short ones that fit as they are.
    ustring &assign_ascii(const unsigned char *s, zulong n) {
        if (s == nullptr || n > cap_ || n > 16) return assign_long_ascii(s, n);
        zunit *b = buf_;
        if (n >= 8) {
            widen8(b, s);
            widen8(b + n - 8, s + n - 8);
        } else {
            for (zulong i = 0; i < n; ++i) b[i] = s[i];
        }
        len_ = n;
        b[n] = 0;
        return *this;
    }
    ustring &operator=(const ustring &s);
    ustring &operator=(const zunit *s);
    ustring &operator=(zunit c);
    ustring &operator=(const char *s);

    // editing
    ustring &append(const ustring &s);
    ustring &append(const ustring &s, zulong pos, zulong n);
    ustring &append(const zunit *s);
    ustring &append(const zunit *s, zulong n);
    ustring &append(zulong n, zunit c);
    ustring &operator+=(const ustring &s);
    ustring &operator+=(const zunit *s);
    ustring &operator+=(zunit c);
    ustring &operator+=(const char *s);
    ustring &insert(zulong pos, const ustring &s);
    ustring &insert(zulong pos, const ustring &s, zulong pos2, zulong n);
    ustring &insert(zulong pos, const zunit *s);
    ustring &insert(zulong pos, const zunit *s, zulong n);
    ustring &insert(zulong pos, zulong n, zunit c);
    ustring &remove(zulong pos = 0, zulong n = npos);
    ustring &replace(zulong pos, zulong n, const ustring &s);
    ustring &replace(zulong pos, zulong n, const ustring &s, zulong pos2, zulong m);
    ustring &replace(zulong pos, zulong n, const zunit *s);
    ustring &replace(zulong pos, zulong n, const zunit *s, zulong m);
    ustring &replace(zulong pos, zulong n, zulong m, zunit c);
    ustring &resize(zulong n, zunit c);
    ustring &resize(zulong n);
    ustring &reserve(zulong n);
    ustring &to_upper(zulong pos = 0, zulong n = npos);
    ustring &to_lower(zulong pos = 0, zulong n = npos);
    ustring &strip(strip_type t = strip_both, zunit c = ' ');

    // access
    zulong size() const { return len_; }
    zulong length() const { return len_; }
    zulong capacity() const { return cap_; }
    zulong max_size() const { return 0xFFFFFFFEu; }
    int empty() const { return len_ == 0; }
    const zunit *data() const { return buf_; }
    zunit operator[](zulong pos) const { return buf_[pos]; }
    zunit &operator[](zulong pos) { return buf_[pos]; }
    zunit at(zulong pos) const { return buf_[pos]; }
    zunit &at(zulong pos) { return buf_[pos]; }
    ustring substr(zulong pos = 0, zulong n = npos) const;
    zulong copy(zunit *d, zulong n, zulong pos = 0) const;

    // The text in the local code set, owned by the string. It stays valid
    // until a later call finds the text changed, or the string is destroyed;
    // calls on an unchanged string return the same text.
    const char *mbcs_str() const;

    // search
    zulong find(const ustring &s, zulong pos = 0, int ic = 0) const;
    zulong find(const zunit *s, zulong pos = 0, int ic = 0) const;
    zulong find(const char *s, zulong pos = 0, int ic = 0) const;
    zulong find(const zunit *s, zulong pos, zulong n, int ic) const;
    zulong find(zunit c, zulong pos = 0, int ic = 0) const;
    zulong rfind(const ustring &s, zulong pos = npos, int ic = 0) const;
    zulong rfind(const zunit *s, zulong pos = npos, int ic = 0) const;
    zulong rfind(const zunit *s, zulong pos, zulong n, int ic) const;
    zulong rfind(zunit c, zulong pos = npos, int ic = 0) const;
    zulong find_first_of(const ustring &set, zulong pos = 0, int ic = 0) const;
    zulong find_first_of(const zunit *set, zulong pos = 0, int ic = 0) const;
    zulong find_first_of(const zunit *set, zulong pos, zulong n, int ic) const;
    zulong find_first_of(zunit c, zulong pos = 0, int ic = 0) const;
    zulong find_last_of(const ustring &set, zulong pos = npos, int ic = 0) const;
    zulong find_last_of(const zunit *set, zulong pos = npos, int ic = 0) const;
    zulong find_last_of(const zunit *set, zulong pos, zulong n, int ic) const;
    zulong find_last_of(zunit c, zulong pos = npos, int ic = 0) const;
    zulong find_first_not_of(const ustring &set, zulong pos = 0, int ic = 0) const;
    zulong find_first_not_of(const zunit *set, zulong pos = 0, int ic = 0) const;
    zulong find_first_not_of(const zunit *set, zulong pos, zulong n, int ic) const;
    zulong find_first_not_of(zunit c, zulong pos = 0, int ic = 0) const;
    zulong find_last_not_of(const ustring &set, zulong pos = npos, int ic = 0) const;
    zulong find_last_not_of(const zunit *set, zulong pos = npos, int ic = 0) const;
    zulong find_last_not_of(const zunit *set, zulong pos, zulong n, int ic) const;
    zulong find_last_not_of(zunit c, zulong pos = npos, int ic = 0) const;

    // comparison
    int compare(const ustring &s, int ic = 0) const;
    int compare(zulong pos, zulong n, const ustring &s, int ic = 0) const;
    int compare(zulong pos, zulong n, const ustring &s, zulong pos2, zulong m, int ic = 0) const;
    int compare(const zunit *s, int ic = 0) const;
    int compare(zulong pos, zulong n, const zunit *s, int ic = 0) const;
    int compare(zulong pos, zulong n, const zunit *s, zulong m, int ic = 0) const;

    // patterns and edits from outside data
    int matches_pattern(const ustring &pattern, int ic = 0) const;
    ustring &change(const ustring &from, const ustring &to);
    ustring &change(const char *from, const char *to);
    int getline(FILE *f);

    // wire form
    int writeUTF(output_channel &out) const;
    // Texts of up to this many units have a wire form of at most 2 + 65535
    // bytes: a 2-byte length and the bytes.
    static constexpr zulong short_utf_units = 21845;
    // The wire form of a text of up to short_utf_units units, as writeUTF
    // writes it, into out (room for 2 + 3 * length() bytes); its size.
    zulong write_short_utf(unsigned char *out) const;
    int readUTF(input_channel &in);

private:
    // Texts of up to this many units live inside the string itself: most
    // texts of the system are short, and a string then costs no heap block.
    static constexpr zulong inline_units = 16;

    zulong cap_;
    zulong len_;
    zunit inline_[inline_units + 1];
    zunit *buf_;  // inline_, or a heap block of cap_ + 1 units
    // The last text handed out by mbcs_str; kept while the conversion gives
    // the same bytes, so two calls on an unchanged string share one text.
    mutable char *mbcs_;

    void init_empty() {
        cap_ = inline_units;
        len_ = 0;
        buf_ = inline_;
        buf_[0] = 0;
        mbcs_ = nullptr;
    }
    ustring &assign_long_ascii(const unsigned char *s, zulong n);
    // Eight bytes become eight units, all read before any is written (d and
    // s may overlap). Up to 16 take two steps, the second overlapping the
    // first.
    static void widen8(zunit *d, const unsigned char *s) {
#if defined(__SSE2__)
        __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_unpacklo_epi8(b, _mm_setzero_si128()));
#else
        unsigned char t[8];
        for (int k = 0; k < 8; ++k) t[k] = s[k];
        for (int k = 0; k < 8; ++k) d[k] = t[k];
#endif
    }

    // The common step of every edit: n units at pos become m units of s
    // (copies of c when s is null).
    ustring &splice(zulong pos, zulong n, const zunit *s, zulong m, zunit c);
    int unit_match(zunit a, zunit b, int ic) const;
};

ULVEX_EXPORT int operator==(const ustring &a, const char *b);

char *itoa(int v, char *buf, int radix);
char *_ltoa(zlong v, char *buf, int radix);
char *ultoa(zulong v, char *buf, int radix);
char *xtoa(zulong v, char *buf, unsigned radix, int negative);

extern "C" ULVEX_EXPORT codable *make_ustring();

#endif
