/*
 * Implements a string of 16-bit units that keeps short texts inside the object and longer ones in
 * a heap block. Most edits are reduced to splice, which clamps positions, makes room through
 * reserve and restores the terminating zero; a few assignments that write from the start of the
 * buffer bypass it. Throughout, buf_ has room for cap_ units plus the terminator, and buf_[len_]
 * is zero. Text from outside arrives either in the local code set, through the traits, or as
 * length-prefixed modified UTF-8, which writeUTF produces and readUTF takes apart in chunks.
 */
#include "text/ustring.h"

#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/big_endian.h"
#include "base/input_channel.h"
#include "base/output_channel.h"
#include "platform/wup.h"

typedef string_char_traits traits;

const char *const ustring::cod_name = "com.corvex.zq.cmObjects.ustring";

namespace {

// A received string is read this many bytes at a time, so that a length
// from the stream never allocates more than the data that came.
const zulong k_utf_chunk = 65536;

// Limits a count to what lies behind pos without ever adding pos and n, which could overflow when
// n is npos. With size 10 and pos 7, npos becomes 3; a pos at or past the end gives 0.
inline zulong clip(zulong n, zulong size, zulong pos) {
    zulong room = pos < size ? size - pos : 0;
    return n < room ? n : room;
}

}  // namespace

// ---- construction -------------------------------------------------------

ustring::ustring(const ustring &s) : codable(s) {
    // A copy takes the room that assign() would give it: inside, or exactly
    // the text's length.
    init_empty();
    zulong n = s.len_;
    if (n <= inline_units) {
        // A fixed copy of the inside's size: every buffer holds that many units.
        std::memcpy(inline_, s.buf_, sizeof inline_);
    } else {
        buf_ = new zunit[static_cast<size_t>(n) + 1];
        cap_ = n;
        traits::copy(buf_, s.buf_, n);
    }
    // The cached multibyte copy is not taken over: init_empty left mbcs_ null, so two strings
    // never delete the same block.
    len_ = n;
    buf_[n] = 0;
}

ustring::ustring(const ustring &s, zulong pos, zulong n) {
    init_empty();
    assign(s, pos, n);
}

ustring::ustring(const zunit *s) {
    init_empty();
    assign(s);
}

ustring::ustring(const zunit *s, zulong n) {
    init_empty();
    assign(s, n);
}

ustring::ustring(zulong n, zunit c) {
    init_empty();
    assign(n, c);
}

ustring::ustring(const char *s) {
    init_empty();
    assign(s);
}

ustring::ustring(const char *s, zulong n) {
    init_empty();
    assign(s, n);
}

ustring::ustring(zulong n, const char *c, zulong len) {
    init_empty();
    assign(n, c, len);
}

ustring::~ustring() {
    // Only a heap block may be deleted; for a short text buf_ points into the object itself.
    if (buf_ != inline_) delete[] buf_;
    delete[] mbcs_;
}

codable *ustring::build() { return new ustring(); }

extern "C" ULVEX_EXPORT codable *make_ustring() { return ustring::build(); }

// ---- codable ------------------------------------------------------------

zlong ustring::hash_code() const {
    // Each step doubles the hash and mixes in the next unit, so order matters: "ab" gives 97, then
    // 194 ^ 98 = 160. An empty text hashes to 0.
    zulong h = 0;
    for (zulong i = 0; i < len_; ++i) h = (h << 1) ^ buf_[i];
    return static_cast<zlong>(h);
}

codable *ustring::clone() const { return new ustring(*this); }

int ustring::operator==(const codable &o) const {
    // A codable of another type is unequal, not an error.
    const ustring *s = dynamic_cast<const ustring *>(&o);
    if (s == nullptr) return 0;
    return compare(*s, 0) == 0;
}

const char *ustring::codable_name() const { return cod_name; }

void ustring::import(importer &) {}

void ustring::export_(exporter &) {}

zlong ustring::codable_version() const { return 1; }

int operator==(const ustring &a, const char *b) { return a.compare(ustring(b), 0) == 0; }

// ---- storage and the common edit step -----------------------------------

ustring &ustring::reserve(zulong n) {
    // Capacity only grows, and never falls below inline_units; the copy constructor relies on this
    // when it copies a whole inline area from any short string.
    if (cap_ >= n) return *this;
    zunit *nb = new zunit[static_cast<size_t>(n) + 1];
    // The count includes the terminator. The old block is released only after the copy, and an
    // allocation that throws leaves the string as it was.
    traits::copy(nb, buf_, len_ + 1);
    if (buf_ != inline_) delete[] buf_;
    buf_ = nb;
    cap_ = n;
    return *this;
}

ustring &ustring::splice(zulong pos, zulong n, const zunit *s, zulong m, zunit c) {
    if (pos > len_) pos = len_;
    n = clip(n, len_, pos);
    // Compares against the room left after the removed units are gone, so the sum is never formed
    // and cannot wrap. A text that would be too long leaves the string unchanged.
    if (m > max_size() - (len_ - n)) return *this;  // would not fit in a length
    // The source may lie inside this string's own buffer.
    std::unique_ptr<zunit[]> own;
    // Both steps below can spoil such a source: reserve may free the buffer it lies in, and moving
    // the tail may shift or overwrite it. A private copy makes s.append(s) work.
    if (s != nullptr && m > 0 && s >= buf_ && s <= buf_ + cap_) {
        own.reset(new zunit[m]);
        traits::copy(own.get(), s, m);
        s = own.get();
    }
    zulong new_len = len_ - n + m;
    // Reserves exactly the new length, with no slack, so repeated appends beyond the capacity copy
    // the text each time. Callers that build long texts piecemeal gain from calling reserve first.
    reserve(new_len);
    zulong tail = len_ - pos - n;
    // The tail must move before the new units are written, or they would overwrite it. Replacing 2
    // units at pos 1 of "abcdef" by 3 moves "def" from index 3 to 4 and gives length 7. The ranges
    // can overlap, so this is move and not copy.
    if (m != n) traits::move(buf_ + pos + m, buf_ + pos + n, tail);
    if (s != nullptr)
        traits::copy(buf_ + pos, s, m);
    else
        traits::assign(buf_ + pos, m, c);
    len_ = new_len;
    buf_[len_] = 0;
    return *this;
}

// ---- assignment ---------------------------------------------------------

ustring &ustring::assign(const ustring &s) {
    if (&s == this) return *this;
    return splice(0, len_, s.buf_, s.len_, 0);
}

ustring &ustring::assign(const ustring &s, zulong pos, zulong n) {
    if (pos > s.len_) pos = s.len_;
    return splice(0, len_, s.buf_ + pos, clip(n, s.len_, pos), 0);
}

ustring &ustring::assign(const zunit *s) { return splice(0, len_, s, traits::length(s), 0); }

ustring &ustring::assign(const zunit *s, zulong n) {
    // The usual case, a text from elsewhere that fits, without the general step.
    if (s != nullptr && n <= cap_ && (s + n <= buf_ || s > buf_ + cap_)) {
        traits::copy(buf_, s, n);
        len_ = n;
        buf_[n] = 0;
        return *this;
    }
    // A null source becomes a count of 0, so splice's fill branch writes nothing and the text ends
    // up empty.
    return splice(0, len_, s, s == nullptr ? 0 : n, 0);
}

ustring &ustring::assign_long_ascii(const unsigned char *s, zulong n) {
    if (s == nullptr) n = 0;
    if (n > cap_) {
        // Emptying the text first means reserve carries over only the terminator instead of old
        // units that are about to be replaced.
        len_ = 0;
        buf_[0] = 0;
        reserve(n);
    }
    zulong i = 0;
    // Whole groups of eight are widened together and the rest singly: 20 bytes take two groups and
    // four single steps.
    for (; i + 8 <= n; i += 8) widen8(buf_ + i, s + i);
    for (; i < n; ++i) buf_[i] = s[i];
    len_ = n;
    buf_[n] = 0;
    return *this;
}

ustring &ustring::assign(zulong n, zunit c) { return splice(0, len_, nullptr, n, c); }

ustring &ustring::assign(const char *s) { return assign(s, traits::mbcs_length(s)); }

ustring &ustring::assign(const char *s, zulong n) {
    if (s == nullptr) n = 0;
    if (n <= inline_units) {
        // Short texts are converted once, into room for the most units that
        // n bytes can give (a character of one byte or more gives at most a
        // surrogate pair).
        zunit units[2 * inline_units];
        zulong count = n == 0 ? 0 : traits::copy_mbcs(units, s, n);
        // The units can outnumber the bytes, so even a text of 16 bytes or fewer may need more
        // than the inline room.
        reserve(count);
        traits::copy(buf_, units, count);
        len_ = count;
        buf_[len_] = 0;
        return *this;
    }
    // Longer texts are converted twice: a null destination only counts the units, then the second
    // pass writes them into a buffer of exactly sufficient size.
    zulong count = n == 0 ? 0 : traits::copy_mbcs(nullptr, s, n);
    reserve(count);
    if (count > 0) traits::copy_mbcs(buf_, s, n);
    len_ = count;
    buf_[len_] = 0;
    return *this;
}

ustring &ustring::assign(zulong n, const char *c, zulong len) {
    zunit u = 0;
    if (c == nullptr || len == 0) {
        // With no character to repeat, the count drops to 0 and the string is emptied.
        n = 0;
    } else if (traits::assign_mbc(u, c, len) == -1) {
        // An incomplete character stands for its first byte, as elsewhere.
        u = static_cast<unsigned char>(c[0]);
    }
    return splice(0, len_, nullptr, n, u);
}

ustring &ustring::operator=(const ustring &s) {
    if (&s != this) codable::operator=(s);
    return assign(s);
}

ustring &ustring::operator=(const zunit *s) { return assign(s); }

ustring &ustring::operator=(zunit c) { return assign(1, c); }

ustring &ustring::operator=(const char *s) { return assign(s); }

// ---- editing ------------------------------------------------------------

ustring &ustring::append(const ustring &s) { return splice(len_, 0, s.buf_, s.len_, 0); }

ustring &ustring::append(const ustring &s, zulong pos, zulong n) {
    if (pos > s.len_) pos = s.len_;
    return splice(len_, 0, s.buf_ + pos, clip(n, s.len_, pos), 0);
}

ustring &ustring::append(const zunit *s) { return splice(len_, 0, s, traits::length(s), 0); }

ustring &ustring::append(const zunit *s, zulong n) {
    return splice(len_, 0, s, s == nullptr ? 0 : n, 0);
}

ustring &ustring::append(zulong n, zunit c) { return splice(len_, 0, nullptr, n, c); }

ustring &ustring::operator+=(const ustring &s) { return append(s); }

ustring &ustring::operator+=(const zunit *s) { return append(s); }

ustring &ustring::operator+=(zunit c) { return append(1, c); }

ustring &ustring::operator+=(const char *s) {
    // The bytes are converted from the local code set into a temporary first, since splice takes
    // only 16-bit units.
    ustring t(s);
    return append(t);
}

ustring &ustring::insert(zulong pos, const ustring &s) { return splice(pos, 0, s.buf_, s.len_, 0); }

ustring &ustring::insert(zulong pos, const ustring &s, zulong pos2, zulong n) {
    if (pos2 > s.len_) pos2 = s.len_;
    return splice(pos, 0, s.buf_ + pos2, clip(n, s.len_, pos2), 0);
}

ustring &ustring::insert(zulong pos, const zunit *s) {
    return splice(pos, 0, s, traits::length(s), 0);
}

ustring &ustring::insert(zulong pos, const zunit *s, zulong n) {
    return splice(pos, 0, s, s == nullptr ? 0 : n, 0);
}

ustring &ustring::insert(zulong pos, zulong n, zunit c) { return splice(pos, 0, nullptr, n, c); }

// A null source with a count of 0 makes splice do nothing but close the gap. The default arguments
// remove the whole text; the capacity stays.
ustring &ustring::remove(zulong pos, zulong n) { return splice(pos, n, nullptr, 0, 0); }

ustring &ustring::replace(zulong pos, zulong n, const ustring &s) {
    return splice(pos, n, s.buf_, s.len_, 0);
}

ustring &ustring::replace(zulong pos, zulong n, const ustring &s, zulong pos2, zulong m) {
    if (pos2 > s.len_) pos2 = s.len_;
    return splice(pos, n, s.buf_ + pos2, clip(m, s.len_, pos2), 0);
}

ustring &ustring::replace(zulong pos, zulong n, const zunit *s) {
    return splice(pos, n, s, traits::length(s), 0);
}

ustring &ustring::replace(zulong pos, zulong n, const zunit *s, zulong m) {
    return splice(pos, n, s, s == nullptr ? 0 : m, 0);
}

ustring &ustring::replace(zulong pos, zulong n, zulong m, zunit c) {
    return splice(pos, n, nullptr, m, c);
}

ustring &ustring::resize(zulong n, zunit c) {
    if (n > len_) return append(n - len_, c);
    // The count defaults to npos, so everything from n on goes; with n equal to the length nothing
    // changes.
    return remove(n);
}

ustring &ustring::resize(zulong n) { return resize(n, 0); }

ustring &ustring::to_upper(zulong pos, zulong n) {
    n = clip(n, len_, pos);
    for (zulong i = 0; i < n; ++i) buf_[pos + i] = traits::to_upper(buf_[pos + i]);
    return *this;
}

ustring &ustring::to_lower(zulong pos, zulong n) {
    n = clip(n, len_, pos);
    for (zulong i = 0; i < n; ++i) buf_[pos + i] = traits::to_lower(buf_[pos + i]);
    return *this;
}

ustring &ustring::strip(strip_type t, zunit c) {
    if (t & strip_leading) {
        zulong i = find_first_not_of(c, 0, 0);
        remove(0, i);  // npos removes everything
    }
    if (t & strip_trailing) {
        // Runs on the text already stripped in front. For " ab " the first step leaves "ab ", the
        // last unit to keep is at index 1, and removal starts at 2.
        zulong i = find_last_not_of(c, npos, 0);
        remove(i == npos ? 0 : i + 1);
    }
    return *this;
}

// ---- access -------------------------------------------------------------

ustring ustring::substr(zulong pos, zulong n) const { return ustring(*this, pos, n); }

// Writes no terminator; the caller must use the returned count, which can be less than n.
zulong ustring::copy(zunit *d, zulong n, zulong pos) const {
    n = clip(n, len_, pos);
    if (d == nullptr) return 0;
    traits::copy(d, buf_ + pos, n);
    return n;
}

// ---- multibyte form -----------------------------------------------------

const char *ustring::mbcs_str() const {
    // The first call only measures. A negative result is treated as an empty text, so callers
    // always get a terminated string and never null.
    zlong count = wup_wcstombs(nullptr, nullptr, buf_, len_ * 2);
    if (count < 0) count = 0;
    size_t k = static_cast<size_t>(count) + 1;
    // Unchanged text: keep handing out the same copy, so that an earlier
    // result taken from this string stays valid.
    char *made;
    char small[256];
    if (k <= sizeof small) {
        // Clearing the area first guarantees a terminator for the strcmp below, whatever the
        // conversion writes short of it.
        std::memset(small, 0, k);
        wup_wcstombs(nullptr, small, buf_, static_cast<zulong>(k));
        if (mbcs_ != nullptr && std::strcmp(mbcs_, small) == 0) return mbcs_;
        made = new char[k];
        std::memcpy(made, small, k);
    } else {
        made = new char[k]();
        wup_wcstombs(nullptr, made, buf_, static_cast<zulong>(k));
        if (mbcs_ != nullptr && std::strcmp(mbcs_, made) == 0) {
            delete[] made;
            return mbcs_;
        }
    }
    // The old copy is deleted only once the new text is known to differ, which ends the life of
    // pointers handed out earlier. Although the method is const, it changes the object here.
    delete[] mbcs_;
    mbcs_ = made;
    return mbcs_;
}

// ---- number to text -----------------------------------------------------

char *xtoa(zulong v, char *buf, unsigned radix, int negative) {
    char *p = buf;
    if (radix < 2 || radix > 36) {
        *p = 0;
        return buf;
    }
    if (negative) {
        *p++ = '-';
        // The caller passes the bit pattern of a negative number; unsigned subtraction from zero
        // yields its magnitude, even for the lowest value, which has no positive counterpart.
        v = 0u - v;
    }
    char *first = p;
    // Digits come out lowest first and are reversed below: 26 in radix 16 gives 'a', '1', then
    // "1a". Testing at the end makes 0 produce one digit.
    do {
        unsigned d = static_cast<unsigned>(v % radix);
        v /= radix;
        *p++ = static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
    } while (v != 0);
    *p-- = 0;
    while (first < p) {
        char t = *first;
        *first++ = *p;
        *p-- = t;
    }
    return buf;
}

char *itoa(int v, char *buf, int radix) {
    // Only radix 10 shows a sign; in other radices a negative value appears as its unsigned bit
    // pattern.
    return xtoa(static_cast<zulong>(v), buf, static_cast<unsigned>(radix), radix == 10 && v < 0);
}

char *_ltoa(zlong v, char *buf, int radix) {
    return xtoa(static_cast<zulong>(v), buf, static_cast<unsigned>(radix), radix == 10 && v < 0);
}

char *ultoa(zulong v, char *buf, int radix) {
    return xtoa(v, buf, static_cast<unsigned>(radix), 0);
}

// ---- UTF form -----------------------------------------------------------

namespace {

// The modified UTF-8 bytes of n units into p (room for 3 n); the end.
unsigned char *utf_bytes(const zunit *u, zulong n, unsigned char *p) {
    zulong i = 0;
#if defined(__SSE2__)
    // Eight 7-bit units at a time (units 1 to 0x7F as signed 16-bit words,
    // packed to their low bytes).
    const __m128i zero = _mm_setzero_si128(), above = _mm_set1_epi16(0x80);
    while (n - i >= 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + i));
        // The comparison is signed, so units from 0x8000 up count as negative and fail along with
        // 0, which has a two-byte form here.
        __m128i seven_bit = _mm_and_si128(_mm_cmpgt_epi16(v, zero), _mm_cmplt_epi16(v, above));
        // One unit outside the range ends the fast path for good; the loop below handles this
        // group and all that follows.
        if (_mm_movemask_epi8(seven_bit) != 0xFFFF) break;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(v, v));
        p += 8;
        i += 8;
    }
#endif
    // Subtracting 1 wraps a zero unit to 0xFFFF, so it leaves the one-byte run and is written as
    // C0 80. Unit 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC. Surrogates are not joined; each
    // half takes three bytes.
    for (;;) {
        // Runs of 7-bit units, the usual text, one byte each.
        while (i < n && (zunit)(u[i] - 1) < 0x7F) *p++ = static_cast<unsigned char>(u[i++]);
        if (i == n) return p;
        zunit c = u[i++];
        if (c <= 0x07FF) {
            *p++ = static_cast<unsigned char>(0xC0 | ((c >> 6) & 0x1F));
            *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            *p++ = static_cast<unsigned char>(0xE0 | ((c >> 12) & 0x0F));
            *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
    }
}

}  // namespace

zulong ustring::write_short_utf(unsigned char *out) const {
    // The bytes go behind two reserved places because their count is known only afterwards. A text
    // of 'A' and a zero unit becomes 00 03 41 C0 80, and the result is 5.
    zulong n = (zulong)(utf_bytes(buf_, len_, out + 2) - (out + 2));
    put_be16(out, (unsigned)n);
    return n + 2;
}

int ustring::writeUTF(output_channel &out) const {
    // Most texts are short: their form is made on the stack in one pass (a
    // unit takes at most 3 bytes); only longer ones are measured first.
    unsigned char small[256];
    std::unique_ptr<unsigned char[]> large;
    unsigned char *start = small;
    // The limit is (256 - 2) / 3 = 84 units, which need at most 254 bytes with the header.
    if (len_ <= (sizeof small - 2) / 3) {
        out.write(small, static_cast<int>(write_short_utf(small)));
        return 1;
    }
    size_t n = 0;
    size_t header = 2;
    for (zulong i = 0; i < len_; ++i) {
        zunit u = buf_[i];
        // Must agree with utf_bytes unit for unit, because this sum sizes the buffer and is
        // written as the length.
        n += (u >= 0x0001 && u <= 0x007F) ? 1 : (u <= 0x07FF ? 2 : 3);
    }
    // A longer form starts with three FF bytes and a four-byte length. Exactly 65535 bytes still
    // use the short header FF FF; the reader can tell them apart because no encoded text begins
    // with FF.
    if (n > 65535) header = 7;
    if (header + n > sizeof small) {
        large.reset(new unsigned char[header + n]);
        start = large.get();
    }
    utf_bytes(buf_, len_, start + header);
    if (header == 2) {
        put_be16(start, (unsigned)n);
    } else {
        start[0] = start[1] = start[2] = 0xFF;
        put_be32(start + 3, (zulong)n);
    }
    // One write; only a text beyond what one call can take goes in pieces.
    size_t total = header + n;
    const size_t k_max_write = 0x40000000;
    for (size_t done = 0; done < total;) {
        size_t part = total - done < k_max_write ? total - done : k_max_write;
        out.write(start + done, static_cast<int>(part));
        done += part;
    }
    return 1;
}

int ustring::readUTF(input_channel &in) {
    // If the input ends anywhere within the header, the result is 0 and the previous text is still
    // in place; it is cleared only once the length is known.
    int b1 = in.read();
    if (b1 < 0) return 0;
    int b2 = in.read();
    if (b2 < 0) return 0;
    zulong n = static_cast<zulong>(b1) * 256 + static_cast<zulong>(b2);
    int first = -1;  // a data byte already taken while reading the header
    if (n == 65535) {
        int b = in.read();
        if (b < 0) return 0;
        if (b == 0xFF) {
            n = 0;
            for (int i = 0; i < 4; ++i) {
                b = in.read();
                if (b < 0) return 0;
                n = (n << 8) | static_cast<zulong>(b);
            }
        } else {
            // The length really was 65535, and this byte is the first of the data. It is put at
            // the front of the area below and counted as received.
            first = b;
        }
    }
    len_ = 0;
    buf_[0] = 0;
    if (n == 0) return 1;

    zulong chunk = n < k_utf_chunk ? n : k_utf_chunk;
    // Short strings, the usual ones, need no allocation for their bytes.
    unsigned char small[256 + 2];
    std::unique_ptr<unsigned char[]> bytes;
    unsigned char *area = small;
    if (chunk > 256) {
        // The two extra bytes hold the start of a split sequence: the longest has three bytes, so
        // at most two are carried in front of a full chunk.
        bytes.reset(new unsigned char[static_cast<size_t>(chunk) + 2]);
        area = bytes.get();
    }
    zulong carry = 0;     // bytes of a sequence split by the chunk end
    zulong received = 0;  // data bytes that arrived so far
    int fault = 0;
    if (first >= 0) {
        area[carry++] = static_cast<unsigned char>(first);
        received = 1;
    }
    while (received < n || carry > 0) {
        zulong want = n - received;
        if (want > chunk) want = chunk;
        zulong got = 0;
        // The channel may deliver less than asked for, so reading goes on until the chunk is
        // complete. A result of 0 counts as the end of the data, just like a failure.
        while (got < want) {
            int r = in.read(area + carry + got, static_cast<int>(want - got));
            if (r <= 0) {
                // The data ends early: nothing of this string counts.
                len_ = 0;
                buf_[0] = 0;
                return 0;
            }
            got += static_cast<zulong>(r);
        }
        received += got;
        zulong avail = carry + got;
        carry = 0;
        // Reading on after a malformed byte leaves the channel at the end of this string, so
        // whatever follows can still be read.
        if (fault) continue;  // consume the rest of the string's bytes

        // Units never outnumber bytes; grow with the data, never past n.
        zulong need = len_ + avail;
        if (need > cap_) {
            // Doubles the capacity but stops at n. With n = 100000 the first chunk makes room for
            // 65536 units; the next growth goes straight to 100000, since 65536 is over half of n.
            zulong grown = cap_ > n / 2 ? n : cap_ * 2;
            reserve(need > grown ? need : grown);
        }
        int last = received == n;
        zulong i = 0;
        while (i < avail) {
            unsigned c = area[i];
            // The lead byte gives the sequence length. Continuation bytes (0x80 to 0xBF) and lead
            // bytes from 0xF0 up get 0 and count as malformed, as this form has no four-byte
            // sequences.
            zulong seq = c < 0x80 ? 1 : ((c & 0xE0) == 0xC0 ? 2 : ((c & 0xF0) == 0xE0 ? 3 : 0));
            if (seq == 0) {
                fault = 1;
                break;
            }
            if (i + seq > avail) {
                if (last) {
                    fault = 1;
                    break;
                }
                // The incomplete sequence moves to the front and the next chunk is read in behind
                // it: E2 82 at the end of one chunk is completed by AC from the next and gives
                // 0x20AC.
                carry = avail - i;
                std::memmove(area, area + i, carry);
                break;
            }
            unsigned u;
            if (seq == 1) {
                u = c;
            } else if (seq == 2) {
                unsigned c2 = area[i + 1];
                if ((c2 & 0xC0) != 0x80) {
                    fault = 1;
                    break;
                }
                u = ((c & 0x1F) << 6) | (c2 & 0x3F);
            } else {
                unsigned c2 = area[i + 1], c3 = area[i + 2];
                if ((c2 & 0xC0) != 0x80 || (c3 & 0xC0) != 0x80) {
                    fault = 1;
                    break;
                }
                u = ((c & 0x0F) << 12) | ((c2 & 0x3F) << 6) | (c3 & 0x3F);
            }
            buf_[len_++] = static_cast<zunit>(u);
            i += seq;
        }
        buf_[len_] = 0;
        if (last && carry > 0) fault = 1;  // cannot happen: guarded above
        if (fault) carry = 0;
    }
    buf_[len_] = 0;
    // After malformed data the units decoded before the bad byte remain in the text, unlike after
    // an early end, so callers must go by the result.
    return fault ? 0 : 1;
}
