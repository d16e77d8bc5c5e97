#include "codable/buffered_output_channel.h"

#include <cstring>
#include <new>

#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

buffered_output_channel::buffered_output_channel(output_channel *out, int sz)
    : filter_output_channel(out), buffer(nullptr), buffer_size(0), count(0) {
    TRACED("buffered_output_channel::buffered_output_channel", own_level);
    if (sz > 0) buffer = new (std::nothrow) unsigned char[sz];
    if (buffer != nullptr) {
        buffer_size = sz;
    } else if (sz > 0) {
        // Without a buffer every byte goes straight through: slower, nothing lost.
        TLOG(3, "no buffer of %d bytes: writing unbuffered", sz);
    }
}

void buffered_output_channel::spill() {
    if (count > 0 && inner != nullptr) inner->write(buffer, count);
    count = 0;
}

int buffered_output_channel::write(int c) {
    if (buffer == nullptr) return inner != nullptr ? inner->write(c) : 0;
    if (count == buffer_size) spill();
    buffer[count++] = (unsigned char)c;
    return 0;
}

int buffered_output_channel::write(unsigned char *buf, int n) {
    if (n < 0 || (buf == nullptr && n > 0)) return 0;
    if (buffer_size - count < n) {
        // A block larger than the free room bypasses the buffer.
        spill();
        if (inner != nullptr) inner->write(buf, n);
    } else if (n > 0) {
        std::memcpy(buffer + count, buf, (size_t)n);
        count += n;
    }
    return n;
}

void buffered_output_channel::flush() {
    if (inner != nullptr) {
        // Also with nothing waiting: the inner channel sees every flush as a block.
        if (buffer != nullptr) inner->write(buffer, count);
        inner->flush();
    }
    count = 0;
}

buffered_output_channel::~buffered_output_channel() {
    buffered_output_channel::flush();
    if (inner != nullptr) inner->close();
    delete[] buffer;
}
