/*
 * Serves reads from a block that is fetched from the inner channel once the previous one is used
 * up. The undelivered bytes lie between position and count; both reads call fill only when none
 * are left, and ignore moves position without refilling. When there is no buffer, the calls go to
 * the base class instead.
 */
#include "codable/buffered_input_channel.h"

#include <cstring>
#include <new>

#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

buffered_input_channel::buffered_input_channel(input_channel *in, int size)
    : filter_input_channel(in), buffer(nullptr), buffer_size(0), count(0), position(0) {
    TRACED("buffered_input_channel::buffered_input_channel", own_level);
    if (size > 0) buffer = new (std::nothrow) unsigned char[size];
    if (buffer != nullptr) {
        buffer_size = size;
    } else {
        // Without a buffer every read goes straight through: slower, nothing lost.
        TLOG(3, "no buffer of %d bytes: reading unbuffered", size);
    }
}

void buffered_input_channel::fill() {
    // Drops whatever was still undelivered, so position must have reached count before a call that
    // is to lose nothing. A missing inner channel leaves count at 0, as a negative result does.
    position = 0;
    count = inner != nullptr ? inner->read(buffer, buffer_size) : -1;
    if (count < 0) count = 0;
    if (count > buffer_size) count = buffer_size;  // an inner channel that overreports
}

int buffered_input_channel::read() {
    if (buffer == nullptr) return filter_input_channel::read();
    if (position >= count) {
        fill();
        if (position >= count) return -1;
    }
    return buffer[position++];
}

int buffered_input_channel::read(unsigned char *buf, int n) {
    if (buffer == nullptr) return filter_input_channel::read(buf, n);
    if (n < 0) return 0;
    int avail = count - position;
    // Tested before n is looked at, so a read of 0 bytes can also refill, and returns -1 when
    // nothing comes.
    if (avail < 1) {
        fill();
        avail = count - position;
        if (avail < 1) return -1;
    }
    int k = avail < n ? avail : n;
    if (k > 0) {
        if (buf == nullptr) return 0;
        std::memcpy(buf, buffer + position, (size_t)k);
        position += k;
    }
    return k;
}

zlong buffered_input_channel::ignore(zlong n) {
    if (n < 0) return 0;
    if (buffer == nullptr) return filter_input_channel::ignore(n);
    zlong avail = count - position;
    if (n <= avail) {
        position += (int)n;
        return n;
    }
    // The buffer is used up without a refill; the rest is the inner channel's to skip.
    position = count;
    // With 5 bytes buffered and n = 12, the inner channel is asked for 7.
    zlong skipped = inner != nullptr ? inner->ignore(n - avail) : 0;
    return avail + skipped;
}

buffered_input_channel::~buffered_input_channel() { delete[] buffer; }
