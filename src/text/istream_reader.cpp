/*
 * Turns the bytes of a channel into 16-bit units a block at a time and hands them out in the
 * amounts callers ask for. read copies from the unit buffer and calls fill when it runs dry; fill
 * takes single bytes into pending and moves each decoded character to the buffer. Bytes left in
 * pending wait for the next fill.
 */
#include "text/istream_reader.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/wup.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

istream_reader::istream_reader(input_channel *ch, int close_ch)
    : channel(ch),
      buffer(new (std::nothrow) zunit[block_units]),
      count(0),
      position(0),
      close_channel(close_ch),
      pending_count(0) {
    TRACED("istream_reader::istream_reader", own_level);
    if (buffer == nullptr) TLOG(2, "no memory for the unit buffer");
}

istream_reader::~istream_reader() {
    TRACED("istream_reader::~istream_reader", own_level);
    // After an earlier close the channel is null, so nothing is closed twice.
    if (close_channel != 0) close();
    delete[] buffer;
}

void istream_reader::reset_stream(input_channel *ch) {
    TRACED("istream_reader::reset_stream", own_level);
    if (channel != nullptr && close_channel != 0) channel->close();
    channel = ch;
    // Dropping the units and bytes read ahead keeps the old channel's text out of the new one's.
    count = 0;
    position = 0;
    pending_count = 0;
}

void istream_reader::close() {
    TRACED("istream_reader::close", own_level);
    reset_stream(nullptr);
}

int istream_reader::fill() {
    TRACED("istream_reader::fill", own_level);
    position = 0;
    // Stands unless units are decoded below. read then finds -1 units held, copies nothing, and a
    // later read tries to fill again.
    count = -1;
    if (channel == nullptr || buffer == nullptr) return -1;

    int longest = (int)MB_CUR_MAX;
    if (longest < 1) longest = 1;
    // Bounded by the size of pending, since up to this many bytes are gathered there before the
    // first is given up.
    if (longest > MB_LEN_MAX) longest = MB_LEN_MAX;

    int decoded = 0;
    int ended = 0;
    while (decoded < block_units) {
        if (pending_count > 0) {
            zunit u = 0;
            int r = wup_mbtowc(nullptr, &u, reinterpret_cast<const char *>(pending),
                               (zulong)pending_count);
            int used = 0;
            if (r != -1) {
                // 0 stands for the 0 byte; the bytes after the character stay pending.
                used = r < 1 ? 1 : (r > pending_count ? pending_count : r);
            } else if (pending_count >= longest || ended) {
                // No character can start here: the first byte stands for itself.
                u = pending[0];
                used = 1;
            }
            if (used > 0) {
                buffer[decoded++] = u;
                pending_count -= used;
                std::memmove(pending, pending + used, (size_t)pending_count);
                continue;
            }
        }
        if (ended) break;
        // A read of nothing is no end: the translating channel gives 0 when
        // its inner read held no whole character yet. Only -1 ends the text.
        unsigned char b;
        int r;
        do {
            r = channel->read(&b, 1);
        } while (r == 0);
        if (r != 1) {
            // The loop goes round again to drain pending, where a byte that starts no character
            // now becomes a unit of its own.
            ended = 1;
            continue;
        }
        // There is room: once longest bytes are pending, the step above takes at least one before
        // control gets here.
        pending[pending_count++] = b;
    }
    if (decoded > 0) count = decoded;
    TRETURN(count);
}

int istream_reader::read(zunit *buf, int off, int len) {
    TRACED("istream_reader::read", own_level);
    if (buf == nullptr || off < 0 || len < 1) return -1;
    int delivered = 0;
    for (;;) {
        int held = count - position;
        if (held > 0) {
            // With len 10 and 4 units held, this round copies 4 and the next, after a fill, at
            // most 6.
            int m = len - delivered < held ? len - delivered : held;
            std::memcpy(buf + off + delivered, buffer + position, (size_t)m * sizeof(zunit));
            position += m;
            delivered += m;
        }
        if (delivered >= len) break;
        if (fill() == -1) break;
    }
    int result = delivered == 0 ? -1 : delivered;
    TRETURN(result);
}
