/*
 * Converts text between 16-bit units, the process's local code set and UTF-8, for strings, single
 * characters and stdio streams. Work on local bytes centres on local_decode and local_encode,
 * which pick their path from the mode that local_mode reads afresh per call. A decoder result of 0
 * means that more bytes are needed, and the caller decides what follows: report -1, read another
 * byte, stop, or take the byte alone. An encoder result of 0 means no local form, and the callers
 * write k_no_form instead. No shift state survives a call, so an unfinished character must be
 * presented again from its first byte.
 */
#include "platform/wup.h"

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <langinfo.h>

// The C library's wide characters must be Unicode code points.
#ifndef __STDC_ISO_10646__
#error "wchar_t is not ISO 10646 on this platform"
#endif

namespace {

// mode_ascii never asks the C library, mode_utf8 skips it for values below 0x80, and mode_other
// relies on it for nearly everything.
enum cs_mode { mode_ascii, mode_utf8, mode_other };

const unsigned k_no_form = '?';

// Read on every call: the locale may be set at any time.
cs_mode local_mode() {
    const char *name = nl_langinfo(CODESET);
    // This is the name glibc gives the code set of the C/POSIX locale; a missing name is handled
    // the same way.
    if (name == nullptr || std::strcmp(name, "ANSI_X3.4-1968") == 0) return mode_ascii;
    if (std::strcmp(name, "UTF-8") == 0) return mode_utf8;
    return mode_other;
}

// In a single-byte locale, a byte that the C library cannot read stands for
// the unit of its own value.
int byte_unreadable(unsigned char b) {
    std::mbstate_t st;
    std::memset(&st, 0, sizeof st);
    wchar_t w;
    char c = static_cast<char>(b);
    return std::mbrtowc(&w, &c, 1, &st) == static_cast<size_t>(-1);
}

// Decodes one character of at most n bytes at s into *cp. Returns the bytes
// used (at least 1), or 0 when the n bytes are only the start of a character.
// A byte that starts no character is taken as the code point of its value.
size_t local_decode(cs_mode m, const unsigned char *s, size_t n, unsigned *cp) {
    if (n == 0) return 0;
    if (m == mode_ascii || s[0] < 0x80) {
        // In mode_other even a byte below 0x80 goes to the C library, since the code set may map
        // it to another code point; only the 0 byte is settled here.
        if (m != mode_other || s[0] == 0) {
            *cp = s[0];
            return 1;
        }
    }
    std::mbstate_t st;
    std::memset(&st, 0, sizeof st);
    wchar_t w = 0;
    size_t r = std::mbrtowc(&w, reinterpret_cast<const char *>(s), n, &st);
    // The partial state in st is dropped, so the caller must pass the same bytes again together
    // with the next one.
    if (r == static_cast<size_t>(-2)) return 0;
    if (r == static_cast<size_t>(-1)) {
        *cp = s[0];
        return 1;
    }
    *cp = static_cast<unsigned>(w);
    // mbrtowc gives 0 for a null character, but 0 means "incomplete" to our callers, so one byte
    // is reported.
    return r == 0 ? 1 : r;
}

// Writes the local form of cp into out (room for MB_LEN_MAX bytes).
// Returns the byte count, 0 when cp has no local form.
size_t local_encode(cs_mode m, unsigned cp, char *out) {
    if (m == mode_ascii) {
        if (cp > 0xFF) return 0;
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x80 && m == mode_utf8) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    // A surrogate that gets this far stands alone: unit_code_point has already joined the pairs.
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    std::mbstate_t st;
    std::memset(&st, 0, sizeof st);
    size_t r = std::wcrtomb(out, static_cast<wchar_t>(cp), &st);
    if (r != static_cast<size_t>(-1)) return r;
    // Mirrors the fallback of local_decode: a byte that was read as its own value is written back
    // as that byte. The check with byte_unreadable keeps out bytes that the locale reads as some
    // other character.
    if (MB_CUR_MAX == 1 && cp <= 0xFF && byte_unreadable(static_cast<unsigned char>(cp))) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    return 0;
}

int is_high(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
int is_low(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The code point of the unit at u[0], joining a surrogate pair; *used is 1 or 2.
unsigned unit_code_point(const zunit *u, int *used) {
    // u[1] is read only after a high surrogate, which is not 0, so a zero-terminated string is not
    // read past its end. Example: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (is_high(u[0]) && is_low(u[1])) {
        *used = 2;
        return 0x10000u + ((u[0] - 0xD800u) << 10) + (u[1] - 0xDC00u);
    }
    *used = 1;
    return u[0];
}

// Writes the shortest form, so out needs room for 4 bytes. Example: 0x20AC becomes E2 82 AC. The
// range of cp is not checked; larger values than 0x10FFFF must not be passed.
size_t utf8_encode(unsigned cp, unsigned char *out) {
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

// Strict UTF-8 decoding of one character of at most n bytes. Returns the bytes
// used, or 0 when the n bytes are a valid but incomplete start. An invalid
// byte is taken as the code point of its value.
size_t utf8_decode(const unsigned char *s, size_t n, unsigned *cp) {
    // The first byte is read without a look at n, so callers must pass at least one byte.
    unsigned b = s[0];
    size_t need;
    // lo and hi bound the second byte only and go back to 80..BF after it. The narrower bounds
    // refuse overlong forms (after E0 and F0), surrogates (after ED) and values above 0x10FFFF
    // (after F4).
    unsigned lo = 0x80, hi = 0xBF, v;
    if (b < 0x80) {
        *cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        need = 2;
        v = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 3;
        v = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 4;
        v = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        *cp = b;
        // Reached by 80..C1 and F5..FF: continuation bytes, and lead bytes that could only begin
        // an overlong or too large value.
        return 1;
    }
    for (size_t i = 1; i < need; ++i) {
        // Only bytes that fit so far count as incomplete: E2 82 gives 0, while E2 41 uses up E2
        // alone and leaves 41 for the next call.
        if (i >= n) return 0;
        unsigned c = s[i];
        if (c < lo || c > hi) {
            *cp = b;
            return 1;
        }
        lo = 0x80;
        hi = 0xBF;
        v = (v << 6) | (c & 0x3F);
    }
    *cp = v;
    return need;
}

// Pushes the last byte first, so that the next getc returns b[0]. The C standard promises room for
// one byte only; on failure the bytes already pushed stay in the stream.
int push_back_bytes(const unsigned char *b, size_t n, FILE *f) {
    while (n > 0) {
        if (std::ungetc(b[--n], f) == EOF) return 0;
    }
    return 1;
}

}  // namespace

extern "C" {

zulong wup_wcslen(const zunit *s) {
    zulong n = 0;
    while (s[n] != 0) ++n;
    return n;
}

int wup_wcsncmp(const zunit *a, const zunit *b, zulong n) {
    for (zulong i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
        if (a[i] == 0) return 0;
    }
    return 0;
}

int wup_wcsnicmp(void *cs, const zunit *a, const zunit *b, zulong n) {
    for (zulong i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            // Mapping is needed only for units that differ, which spares equal text the locale
            // lookup.
            int la = wup_towlower(cs, a[i]);
            int lb = wup_towlower(cs, b[i]);
            if (la != lb) return la - lb;
        }
        if (a[i] == 0) return 0;
    }
    return 0;
}

zunit wup_towupper(void *, zunit c) {
    // ASCII letters are mapped by hand, so the result does not depend on the locale, as it could
    // for "i" under Turkish rules. Surrogate halves, and results that do not fit one unit, leave c
    // unchanged.
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<zunit>(c - 0x20) : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    wint_t w = std::towupper(static_cast<wint_t>(c));
    return w <= 0xFFFF ? static_cast<zunit>(w) : c;
}

zunit wup_towlower(void *, zunit c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<zunit>(c + 0x20) : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    wint_t w = std::towlower(static_cast<wint_t>(c));
    return w <= 0xFFFF ? static_cast<zunit>(w) : c;
}

int wup_mbtowc(void *, zunit *u, const char *s, zulong n) {
    if (s == nullptr) return 0;
    unsigned cp;
    size_t r = local_decode(local_mode(), reinterpret_cast<const unsigned char *>(s), n, &cp);
    if (r == 0) return -1;
    // The unit is stored for a 0 byte too, although the result is then 0. A character replaced by
    // 0xFFFD still reports its full byte count, so the caller steps over all of it.
    if (u != nullptr) *u = static_cast<zunit>(cp > 0xFFFF ? 0xFFFD : cp);
    return cp == 0 ? 0 : static_cast<int>(r);
}

zlong wup_mbstowcs(void *, zunit *d, const char *s, zulong n) {
    if (s == nullptr) return 0;
    cs_mode m = local_mode();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    zulong pos = 0;
    zlong count = 0;
    while (pos < n && p[pos] != 0) {
        unsigned cp;
        size_t r = local_decode(m, p + pos, n - pos, &cp);
        if (r == 0) {
            // An incomplete character at the end: its bytes stand for themselves.
            cp = p[pos];
            // Only one byte is taken; the loop then decodes the rest anew. In UTF-8, a final E2 82
            // yields the units 0xE2 and 0x82.
            r = 1;
        }
        pos += static_cast<zulong>(r);
        if (cp > 0xFFFF) {
            if (d != nullptr) {
                // Leaves a 20-bit value, ten bits for each half: 0x1F600 becomes 0xF600, giving
                // 0xD83D and 0xDE00.
                cp -= 0x10000;
                d[count] = static_cast<zunit>(0xD800 + (cp >> 10));
                d[count + 1] = static_cast<zunit>(0xDC00 + (cp & 0x3FF));
            }
            count += 2;
        } else {
            if (d != nullptr) d[count] = static_cast<zunit>(cp);
            ++count;
        }
    }
    return count;
}

zlong wup_wcstombs(void *, char *d, const zunit *u, zulong n) {
    if (u == nullptr) return 0;
    cs_mode m = local_mode();
    zlong total = 0;
    char tmp[MB_LEN_MAX];
    for (zulong i = 0; u[i] != 0;) {
        size_t len;
        // Pairs are not joined in this mode, so a surrogate pair is written as two '?', while the
        // other modes treat it as one character.
        if (m == mode_ascii) {
            tmp[0] = static_cast<char>(u[i] <= 0xFF ? u[i] : k_no_form);
            len = 1;
            ++i;
        } else {
            int used;
            unsigned cp = unit_code_point(u + i, &used);
            i += static_cast<zulong>(used);
            len = local_encode(m, cp, tmp);
            if (len == 0) {
                tmp[0] = static_cast<char>(k_no_form);
                len = 1;
            }
        }
        if (d != nullptr) {
            // Stops before a character that does not fit whole. If the text fills exactly n bytes,
            // no 0 byte follows, so callers must use the returned count.
            if (static_cast<zulong>(total) + len > n) break;
            std::memcpy(d + total, tmp, len);
        }
        total += static_cast<zlong>(len);
    }
    if (d != nullptr && static_cast<zulong>(total) < n) d[total] = 0;
    return total;
}

zulong wup_fgetwc(void *, FILE *f) {
    int c = std::getc(f);
    // getc also returns EOF on a read error, so the two cases look alike here.
    if (c == EOF) return WUP_EOF;
    cs_mode m = local_mode();
    if (m == mode_ascii || (m == mode_utf8 && c < 0x80)) return static_cast<zulong>(c);
    unsigned char buf[MB_LEN_MAX];
    size_t n = 0;
    buf[n++] = static_cast<unsigned char>(c);
    for (;;) {
        unsigned cp;
        // Retried from the first byte after each byte added, because local_decode keeps no state.
        // In UTF-8, E2 then 41 returns 0xE2 and gives 41 back.
        size_t r = local_decode(m, buf, n, &cp);
        if (r > 0) {
            // Only the byte-for-itself case leaves bytes over: give them back.
            push_back_bytes(buf + r, n - r, f);
            return cp > 0xFFFF ? 0xFFFDu : cp;
        }
        int next = (n < sizeof buf) ? std::getc(f) : EOF;
        if (next == EOF) {
            // The character was cut off: its first byte stands for itself, and the others are
            // given back to be read by later calls.
            push_back_bytes(buf + 1, n - 1, f);
            return buf[0];
        }
        buf[n++] = static_cast<unsigned char>(next);
    }
}

zulong wup_ungetwc(void *, zulong c, FILE *f) {
    if (f == nullptr || c == WUP_EOF || c > 0xFFFF) return WUP_EOF;
    char tmp[MB_LEN_MAX];
    size_t len = local_encode(local_mode(), static_cast<unsigned>(c), tmp);
    if (len == 0) {
        tmp[0] = static_cast<char>(k_no_form);
        len = 1;
    }
    if (!push_back_bytes(reinterpret_cast<unsigned char *>(tmp), len, f)) return WUP_EOF;
    return c;
}

char *wup_strchr(void *, const char *s, int c) {
    if (s == nullptr) return nullptr;
    cs_mode m = local_mode();
    if (m == mode_ascii) return const_cast<char *>(std::strchr(s, c));
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    unsigned char want = static_cast<unsigned char>(c);
    for (;;) {
        // Tested before the end check, so a search for 0 finds the terminator, as strchr does.
        // Stepping by whole characters keeps a trailing byte equal to c from matching.
        if (*p == want) return const_cast<char *>(reinterpret_cast<const char *>(p));
        if (*p == 0) return nullptr;
        unsigned cp;
        // Keeps the decoder from looking past the terminator; the result is at least 1, since *p
        // is not 0 here.
        size_t avail = strnlen(reinterpret_cast<const char *>(p), MB_LEN_MAX);
        size_t r = local_decode(m, p, avail, &cp);
        p += (r == 0) ? 1 : r;
    }
}

int wup_to_utf8_r(void *, const char **in, size_t *in_left, char **out, size_t *out_left) {
    cs_mode m = local_mode();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(*in);
    size_t left = *in_left;
    int result = 0;
    while (left > 0) {
        unsigned cp;
        size_t r = local_decode(m, p, left, &cp);
        if (r == 0) {
            result = -1;
            break;
        }
        unsigned char tmp[4];
        size_t len = utf8_encode(cp, tmp);
        // Tested before anything moves, so *in stays at the first unconverted character and the
        // call can be repeated with more room.
        if (len > *out_left) {
            result = -1;
            break;
        }
        std::memcpy(*out, tmp, len);
        *out += len;
        *out_left -= len;
        p += r;
        left -= r;
    }
    *in = reinterpret_cast<const char *>(p);
    *in_left = left;
    return result;
}

int wup_from_utf8_r(void *, const char **in, size_t *in_left, char **out, size_t *out_left) {
    cs_mode m = local_mode();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(*in);
    size_t left = *in_left;
    int result = 0;
    while (left > 0) {
        unsigned cp;
        // An invalid byte comes back as its own value and is converted like any character, so it
        // does not stop the loop; only an unfinished end or a full output does.
        size_t r = utf8_decode(p, left, &cp);
        if (r == 0) {
            result = -1;
            break;
        }
        char tmp[MB_LEN_MAX];
        size_t len = local_encode(m, cp, tmp);
        if (len == 0) {
            tmp[0] = static_cast<char>(k_no_form);
            len = 1;
        }
        if (len > *out_left) {
            result = -1;
            break;
        }
        std::memcpy(*out, tmp, len);
        *out += len;
        *out_left -= len;
        p += r;
        left -= r;
    }
    *in = reinterpret_cast<const char *>(p);
    *in_left = left;
    return result;
}

}  // extern "C"
