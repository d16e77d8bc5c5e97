/*
 * Keeps returned bytes in a fixed buffer that fills from its end towards the front, and delivers
 * them before the inner channel's. position is both the index of the next byte to read and the
 * number of free places. Reading moves it up to size, where the inner channel takes over; unread()
 * moves it down towards 0. A refused give-back leaves the buffer unchanged, and its error stays
 * set.
 */
#include "codable/pushback_input_channel.h"

#include <cstring>
#include <new>

#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

pushback_input_channel::pushback_input_channel(input_channel *in, int sz)
    : filter_input_channel(in), buffer(nullptr), size(0), position(0), pushback_error(0) {
    TRACED("pushback_input_channel::pushback_input_channel", own_level);
    // Size 0 is allowed and sets no error here; a negative size is recorded like a failed
    // allocation.
    if (sz > 0) buffer = new (std::nothrow) unsigned char[sz];
    if (buffer != nullptr) {
        size = sz;
    } else if (sz != 0) {
        // No room at all: every give-back will be refused.
        pushback_error = error_pushback;
        TLOG(2, "cannot allocate a pushback buffer of %d bytes", sz);
    }
    // Empty means position at the end: with size 4 there are four free places and nothing to read.
    position = size;
}

int pushback_input_channel::read() {
    if (position < size) return buffer[position++];
    return filter_input_channel::read();
}

int pushback_input_channel::read(unsigned char *buf, int n) {
    if (n < 1 || buf == nullptr) return 0;
    zlong k = size - position;
    if (k > 0) {
        // Pushed-back bytes only; the inner channel waits for the next call.
        int m = k < n ? (int)k : n;
        std::memcpy(buf, buffer + position, (size_t)m);
        position += m;
        // A short count is not the end of input: with 2 bytes waiting and n = 10 this gives 2.
        return m;
    }
    return filter_input_channel::read(buf, n);
}

pushback_input_channel::~pushback_input_channel() { delete[] buffer; }

int pushback_input_channel::get_error() {
    if (pushback_error != 0) return pushback_error;
    return filter_input_channel::get_error();
}

void pushback_input_channel::unread(int c) {
    // Position is also 0 when there is no buffer, so this test keeps the store below off a null
    // pointer.
    if (position <= 0) {
        TRACED("pushback_input_channel::unread", own_level);
        pushback_error = error_pushback;
        TLOG(2, "pushback buffer full (%d bytes): byte refused", (int)size);
        return;
    }
    buffer[--position] = (unsigned char)c;
}

void pushback_input_channel::unread(const unsigned char *buf, int len, int offset) {
    // Tested before the arguments, so giving back nothing is no error even with a null buf.
    if (len == 0) return;
    if (len < 0 || len > position || offset < 0 || buf == nullptr) {
        TRACED("pushback_input_channel::unread", own_level);
        pushback_error = error_pushback;
        TLOG(2, "cannot give back %d bytes with room for %d: refused", len, (int)position);
        return;
    }
    // With size 8 and an empty buffer, 3 bytes go to 5..7 and a further 2 to 3..4. The later
    // give-back is therefore read first.
    position -= len;
    std::memcpy(buffer + position, buf + offset, (size_t)len);
}
