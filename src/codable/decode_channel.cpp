/*
 * Decodes big-endian values, straight from the inner channel's memory where it offers a window and
 * through copying reads otherwise. The byte and integer readers try take_in_place first, which
 * succeeds only when nothing is pushed back and the value lies there whole. While the window is
 * held, cur runs ahead of the inner channel; ignore, close and the destructor therefore settle
 * before they go on. A value cut short leaves its mark in error, which callers check after
 * reading.
 */
#include "codable/decode_channel.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/big_endian.h"
#include "codable/memory_window.h"
#include "text/traced.h"
#include "text/ustring.h"

namespace {

const int own_level = default_own_level;

}  // namespace

// An inner channel that is to be deleted starts with held at 1, so balanced hold and release calls
// never bring it to 0. held is computed from window, which must stay declared before it. A null
// inner channel gives a null window and is not dereferenced here.
decode_channel::decode_channel(input_channel *in, variable_list *t)
    : pushback_input_channel(in, pushback_size), table(t), window(dynamic_cast<memory_window *>(in)),
      error(0), bytes_read(0), ended(0),
      held(window != nullptr && in->is_to_be_deleted() == 1 ? 1 : 0), start(nullptr), cur(nullptr),
      end(nullptr) {}

int decode_channel::read_ascii_in_place(ustring &s) {
    const unsigned char *limit = nullptr;
    const unsigned char *p = held_bytes(limit);
    if (limit - p < 2) {
        // Spent or not held: refreshed, or the inner channel's window.
        int available = 0;
        p = peek_held(2);
        if (p != nullptr) {
            available = (int)(end - cur);
        } else {
            p = in_place(available);
            if (p == nullptr || available < 2) return 0;
        }
        limit = p + available;
    }
    // The count covers the length bytes too: 00 03 61 62 63 puts "abc" into s and takes 5.
    int n = ascii_string_at(p, limit, s);
    if (n == 0) return 0;
    take(n);
    return 1;
}

const unsigned char *decode_channel::take_in_place(int n) {
    int available = 0;
    const unsigned char *p = in_place(available);
    // All or nothing: with 3 bytes in place, a request for 4 takes none and the caller falls back
    // to read.
    if (p == nullptr || available < n) return nullptr;
    take(n);
    return p;
}

decode_channel::~decode_channel() {
    // A lent inner channel goes on exactly after the bytes read here.
    if (window != nullptr) settle();
}

zlong decode_channel::ignore(zlong n) {
    // Without this the inner channel would skip from where the window was lent, not from the next
    // unread byte. When nothing is pending settle changes nothing, so held needs no test.
    if (window != nullptr) settle();
    return pushback_input_channel::ignore(n);
}

void decode_channel::close() {
    if (window != nullptr) settle();
    pushback_input_channel::close();
}

int decode_channel::read(unsigned char *buf, int n) {
    if (window != nullptr && position == size && n >= 1 && buf != nullptr) {
        // What the inner read would give: as much of n as its memory holds.
        int available = 0;
        const unsigned char *p = in_place(available);
        if (p != nullptr) {
            int m = available < n ? available : n;
            std::memcpy(buf, p, (size_t)m);
            take(m);
            return m;
        }
        settle();
    }
    int r = pushback_input_channel::read(buf, n);
    if (r >= 1) {
        // Unsigned addition wraps, where a signed overflow would be undefined.
        bytes_read = (zlong)((zulong)bytes_read + (zulong)r);
    } else if (r == -1) {
        ended = 1;
    }
    return r;
}

int decode_channel::read() {
    if (const unsigned char *p = take_in_place(1)) return *p;
    // Through an unsigned byte, so a data byte FF gives 255 and cannot be mistaken for -1.
    unsigned char b = 0;
    return read(&b, 1) == 1 ? (int)b : -1;
}

int decode_channel::read_byte() {
    if (const unsigned char *p = take_in_place(1)) return *p;
    return read();
}

int decode_channel::read_bytes(unsigned char *buf, int n) {
    if (n < 0 || (buf == nullptr && n > 0)) {
        TRACED("decode_channel::read_bytes", own_level);
        TLOG(2, "refused a block of %d bytes", n);
        return error_short_read;
    }
    // read may deliver less than asked, hence the loop. A block of 0 bytes succeeds without
    // reading.
    int done = 0;
    while (done < n) {
        int r = read(buf + done, n - done);
        if (r < 1) break;
        done += r;
    }
    if (done == n) return 1;
    error = error_short_read;
    return error_short_read;
}

namespace {

// The n bytes of one value, read as one block where the channel has them.
// Each position is tried once, as byte-wise reads would: a byte missing
// (read as 0xFF) does not stop the later ones from being taken.
void read_value(decode_channel &c, unsigned char *b, int n, zlong &error) {
    int i = 0;
    while (i < n) {
        int r = c.read(b + i, n - i);
        if (r >= 1) {
            i += r;
            continue;
        }
        // Two bytes 12 34 followed by the end make a 4-byte value 1234FFFF, with error 3. Each
        // turn moves i on, so the loop ends even when nothing arrives.
        b[i++] = 0xFF;
        error = decode_channel::error_short_read;
    }
}

}  // namespace

short decode_channel::read_short() {
    unsigned char v[2];
    const unsigned char *b = take_in_place(2);
    if (b == nullptr) {
        read_value(*this, v, 2, error);
        b = v;
    }
    // The 16-bit casts carry the sign: FF FE gives -2.
    return (short)(int16_t)(uint16_t)(((unsigned)b[0] << 8) | b[1]);
}

int decode_channel::read_integer() {
    unsigned char got[4];
    const unsigned char *b = take_in_place(4);
    if (b == nullptr) {
        read_value(*this, got, 4, error);
        b = got;
    }
    // Shifted as unsigned, since a first byte of 80 or more would not fit a signed int after the
    // shift by 24.
    zulong v = ((zulong)b[0] << 24) | ((zulong)b[1] << 16) | ((zulong)b[2] << 8) | (zulong)b[3];
    return (int)(int32_t)v;
}

zlong decode_channel::read_long() {
    // Cleared for the two reads so that a cut here can be told from an earlier error, which is put
    // back afterwards.
    zlong before = error;
    error = 0;
    int high = read_integer();
    int low = read_integer();
    int cut = error != 0;
    error = cut ? error_short_read : before;
    // The high word must repeat the sign of the low one. High 0 with low 80000000 is logged,
    // because the low word alone reads as negative; error is not touched.
    if (!cut && high != (low < 0 ? -1 : 0)) {
        TRACED("decode_channel::read_long", own_level);
        TLOG(3, "long %08x%08x does not fit in 32 bits: keeping the low word", (unsigned)high,
             (unsigned)low);
    }
    return low;
}

int decode_channel::read_string(ustring &s) { return s.readUTF(*this); }

char *decode_channel::read_string(char *buf, int size) {
    zlong before = error;
    error = 0;
    short len = read_short();
    if (error != 0) return nullptr;  // error stays 3
    error = before;
    // One byte is kept for the zero, so size 8 takes at most 7 bytes. Lengths from 32768 up arrive
    // as negative shorts and are refused.
    if (buf == nullptr || len < 0 || len > size - 1) return nullptr;
    int done = 0;
    while (done < len) {
        int r = read((unsigned char *)buf + done, len - done);
        if (r < 1) break;
        done += r;
    }
    // Terminated before the check, so buf holds a valid C string even when the text was cut.
    buf[done] = 0;
    if (done < len) {
        error = error_short_read;
        return nullptr;
    }
    return buf;
}

float decode_channel::read_float() {
    unsigned char b[4] = {0, 0, 0, 0};
    // Missing bytes stay 0 here, unlike the FF of the integer readers. The result can be ignored
    // because a short read also sets error.
    read_bytes(b, 4);
    zulong u = get_be32(b);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

