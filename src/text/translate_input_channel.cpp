/*
 * Converts a stream of UTF-8 into the local code set block by block. The block read hands out
 * converted bytes and refills only once they are used up: it appends new input behind the leftover
 * bytes in raw, converts what it can and keeps the unconverted tail for the next round. The
 * single-byte read and ignore both go through that block read, so all of them share one position
 * in the stream.
 */
#include "text/translate_input_channel.h"

#include <cstring>
#include <new>

#include "platform/wup.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

translate_input_channel::translate_input_channel(input_channel *in)
    : raw(new (std::nothrow) unsigned char[raw_size]),
      converted(new (std::nothrow) unsigned char[converted_size]),
      raw_count(0),
      position(0),
      converted_count(0),
      inner(in),
      error(0) {
    TRACED("translate_input_channel::translate_input_channel", own_level);
    // Allocation does not throw here; a failed one leaves a null pointer, which makes the block
    // read return -1 and get_error report no_memory.
    if (raw == nullptr || converted == nullptr) {
        error = no_memory;
        TLOG(2, "no memory for the buffers");
    }
}

translate_input_channel::~translate_input_channel() {
    TRACED("translate_input_channel::~translate_input_channel", own_level);
    delete[] raw;
    delete[] converted;
}

int translate_input_channel::read(unsigned char *buf, int n) {
    TRACED("translate_input_channel::read", own_level);
    if (buf == nullptr || n < 1) return 0;
    if (raw == nullptr || converted == nullptr || inner == nullptr) return -1;

    if (position >= converted_count) {
        // Leftover bytes occupy the front of raw, so only the rest may be filled. When no room is
        // left the inner channel is not asked, and conversion is simply tried again.
        int room = (int)(raw_size - raw_count);
        int got = room > 0 ? inner->read(raw + raw_count, room) : 0;
        if (got < 0) {
            error = inner->get_error();
            TRETURN(-1);
        }
        raw_count += got;
        const char *in = reinterpret_cast<const char *>(raw);
        size_t in_left = (size_t)raw_count;
        char *out = reinterpret_cast<char *>(converted);
        size_t out_left = converted_size;
        wup_from_utf8_r(nullptr, &in, &in_left, &out, &out_left);
        converted_count = (zlong)(converted_size - out_left);
        // The conversion has moved in to the first unused byte. If 4096 bytes end with two bytes
        // of a three-byte character, those two move to the front and the next read has room for
        // 4094. Source and target may overlap, hence memmove.
        std::memmove(raw, in, in_left);
        raw_count = (zlong)in_left;
        position = 0;
        // Nothing read and nothing converted: the raw buffer is full of bytes
        // that will never convert, and calling again would change nothing.
        if (got == 0 && converted_count == 0) {
            error = stuck_input;
            TLOG(2, "%d bytes of UTF-8 do not convert", (int)raw_count);
            return -1;
        }
    }
    zlong m = converted_count - position;
    if (m > n) m = n;
    std::memcpy(buf, converted + position, (size_t)m);
    position += m;
    TRETURN((int)m);
}

// Each call of the block read either makes progress or ends with -1, so the
// loops below end.
int translate_input_channel::read() {
    TRACED("translate_input_channel::read", own_level);
    unsigned char b;
    for (;;) {
        int got = read(&b, 1);
        if (got == 1) return b;
        if (got < 0) return -1;
    }
}

zlong translate_input_channel::ignore(zlong n) {
    TRACED("translate_input_channel::ignore", own_level);
    if (n <= 0) return 0;
    unsigned char scratch[512];
    zlong skipped = 0;
    while (skipped < n) {
        zlong ask = n - skipped;
        if (ask > (zlong)sizeof scratch) ask = sizeof scratch;
        // A result of 0 is not the end; the loop asks again until enough is skipped or a read
        // fails.
        int got = read(scratch, (int)ask);
        if (got < 0) break;
        skipped += got;
    }
    TLOG(5, "skipped %d", (int)skipped);
    return n;
}

void translate_input_channel::close() { TRACED("translate_input_channel::close", own_level); }

int translate_input_channel::get_error() {
    if (error != 0 || inner == nullptr) return (int)error;
    return inner->get_error();
}
