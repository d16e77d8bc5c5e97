#include "codable/encode_channel.h"

#include <cstdio>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/big_endian.h"
#include "text/traced.h"
#include "text/ustring.h"

encode_channel::encode_channel(output_channel *out)
    : buffered_output_channel(out, buffer_size), bytes_written(0), memory(nullptr), memory_failed(0) {}

encode_channel::encode_channel(std::vector<unsigned char> &out)
    : buffered_output_channel(nullptr, 0), bytes_written(0), memory(&out), memory_failed(0) {
    count = (int)out.size();
    // A reused vector lends its whole capacity at once; resizing within it
    // allocates nothing.
    if (out.capacity() > out.size() && out.capacity() <= 0x7FFFFFFF) out.resize(out.capacity());
    buffered_output_channel::buffer_size = (int)out.size();
    buffer = out.data();
}

int encode_channel::grow(int n) {
    if (memory_failed) return 0;
    size_t need = (size_t)count + (size_t)n;
    size_t size = memory->size() * 2;
    if (size < need) size = need;
    if (size < 256) size = 256;
    if (size > 0x7FFFFFFF) size = need;
    if (need > 0x7FFFFFFF) {
        memory_failed = 1;
        return 0;
    }
    try {
        memory->resize(size);
    } catch (const std::bad_alloc &) {
        memory_failed = 1;
        return 0;
    }
    buffer = memory->data();
    buffered_output_channel::buffer_size = (int)size;
    return 1;
}

void encode_channel::put_slow(const unsigned char *b, int n) {
    if (memory != nullptr) {
        if (n > 0 && grow(n)) {
            std::memcpy(buffer + count, b, (size_t)n);
            count += n;
        }
        return;
    }
    for (int i = 0; i < n; ++i) buffered_output_channel::write((int)b[i]);
}

void encode_channel::end_memory() {
    // Shrinking keeps the storage: buffer stays valid, and the next byte
    // grows the vector again.
    memory->resize((size_t)count);
    buffered_output_channel::buffer_size = count;
}

int encode_channel::write(int c) {
    if (memory != nullptr) {
        unsigned char b = (unsigned char)c;
        put(&b, 1);
        return 0;
    }
    bytes_written = (zlong)((zulong)bytes_written + 1u);
    return buffered_output_channel::write(c);
}

int encode_channel::write(unsigned char *buf, int n) {
    if (n < 0 || (buf == nullptr && n > 0)) return 0;
    if (memory != nullptr) {
        if (n > 0) put(buf, n);
        return n;
    }
    bytes_written = (zlong)((zulong)bytes_written + (zulong)n);
    return buffered_output_channel::write(buf, n);
}

void encode_channel::flush() {
    if (memory != nullptr)
        end_memory();
    else
        buffered_output_channel::flush();
}

int encode_channel::get_error() {
    return memory != nullptr ? memory_failed : buffered_output_channel::get_error();
}

// The buffered channel's destructor flushes and closes the inner channel; in
// memory mode it must find neither a buffer of its own nor bytes waiting.
encode_channel::~encode_channel() {
    if (memory != nullptr) {
        end_memory();
        buffer = nullptr;
        buffered_output_channel::buffer_size = 0;
        count = 0;
    }
}

void encode_channel::write_byte(unsigned char b) { put(&b, 1); }

void encode_channel::write_bytes(unsigned char *buf, int n) { write(buf, n); }

void encode_channel::write_short(short v) {
    unsigned char b[2];
    put_be16(b, (unsigned short)v);
    put(b, 2);
}

void encode_channel::write_integer(int v) {
    unsigned char b[4];
    put_be32(b, (zulong)v);
    put(b, 4);
}

void encode_channel::write_long(zlong v) {
    unsigned char b[8];
    std::memset(b, v < 0 ? 0xFF : 0x00, 4);
    put_be32(b + 4, (zulong)v);
    put(b, 8);
}

void encode_channel::write_string(const ustring &s) { s.writeUTF(*this); }

namespace {

// 1 for each byte that stands for the same unit in every local code set.
struct name_bytes {
    unsigned char plain[256];
    constexpr name_bytes() : plain() {
        for (int c = 0; c < 256; ++c)
            plain[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_';
    }
};
constexpr name_bytes name_table;

#if defined(__SSE2__)
// Whether the 16 bytes at b are all plain; bytes from 0x80 on are negative
// and fall in no range.
inline bool plain16(const unsigned char *b) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
    __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));  // A-Z to a-z
    __m128i letter =
        _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
    __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    __m128i mark = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
    return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), mark)) == 0xFFFF;
}
#endif

}  // namespace

int encode_channel::plain_name_length(const char *s) {
    if (s == nullptr) return -1;
    size_t n = std::strlen(s);
    if (n >= 65536) return -1;
    const unsigned char *b = reinterpret_cast<const unsigned char *>(s);
    const unsigned char *t = name_table.plain;
    unsigned ok = 1;
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time; the last ones in a step that overlaps the one before.
    for (; i + 16 <= n; i += 16)
        if (!plain16(b + i)) return -1;
    if (i < n && n >= 16) {
        if (!plain16(b + n - 16)) return -1;
        i = n;
    }
#endif
    for (; i + 8 <= n; i += 8)
        ok &= t[b[i]] & t[b[i + 1]] & t[b[i + 2]] & t[b[i + 3]] & t[b[i + 4]] & t[b[i + 5]] & t[b[i + 6]] &
              t[b[i + 7]];
    for (; i < n; ++i) ok &= t[b[i]];
    return ok ? (int)n : -1;
}

void encode_channel::write_string(const char *s) {
    if (s == nullptr) s = "";
    int n = plain_name_length(s);
    if (n >= 0) {
        // A class name: no conversion needed.
        unsigned char h[2];
        put_be16(h, (unsigned)n);
        put(h, 2);
        if (n > 0) put(reinterpret_cast<const unsigned char *>(s), n);
        return;
    }
    ustring u(s);
    write_string(u);
}

void encode_channel::write_float(float f) {
    zulong u;
    std::memcpy(&u, &f, sizeof u);
    unsigned char b[4];
    put_be32(b, u);
    write(b, 4);
}
