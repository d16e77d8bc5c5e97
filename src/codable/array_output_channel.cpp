/*
 * Collects written bytes in one heap block and moves them to a larger one when room runs out. Both
 * writes make room through grow before they store and advance index, so a failed write leaves the
 * earlier bytes as they were. Blocks are allocated zeroed and only bytes below index are ever
 * stored, which keeps the zero after the data without writing it.
 */
#include "codable/array_output_channel.h"

#include <climits>
#include <cstring>
#include <new>

#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

array_output_channel::array_output_channel(zlong size)
    : index(0), capacity(0), buffer(nullptr), error(0) {
    TRACED("array_output_channel::array_output_channel", own_level);
    if (size >= 0 && size < INT_MAX) buffer = new (std::nothrow) unsigned char[(size_t)size + 1]();
    if (buffer != nullptr) {
        capacity = size;
    } else {
        error = 1;
        TLOG(2, "cannot allocate a buffer of %d bytes", (int)size);
    }
}

// Makes room for `needed` bytes; 0 on success, 1 (error 1) when it cannot.
int array_output_channel::grow(zlong needed) {
    // Doubled in 64 bits, so the clamp below sees the true value. From capacity 100, needed 101
    // gives 200 and needed 350 gives 350.
    int64_t target = 2 * (int64_t)capacity;
    if (target < needed) target = needed;
    // The buffer keeps one byte past its capacity, so the capacity stays below INT_MAX.
    if (target > INT_MAX - 1) target = INT_MAX - 1;
    unsigned char *fresh = nullptr;
    if (needed >= 0 && target >= needed) fresh = new (std::nothrow) unsigned char[(size_t)target + 1]();
    if (fresh == nullptr) {
        TRACED("array_output_channel::grow", own_level);
        error = 1;
        TLOG(2, "cannot grow the buffer to %lld bytes", (long long)target);
        return 1;
    }
    // The extra byte is the zero after the data.
    if (buffer != nullptr) std::memcpy(fresh, buffer, (size_t)index + 1);
    delete[] buffer;
    buffer = fresh;
    capacity = (zlong)target;
    return 0;
}

int array_output_channel::write(int c) {
    // At the largest capacity index + 1 is INT_MAX, which grow refuses.
    if (index >= capacity && grow(index + 1) != 0) return 1;
    buffer[index++] = (unsigned char)c;
    return 0;
}

int array_output_channel::write(unsigned char *buf, int n) {
    if (n < 0 || (buf == nullptr && n > 0)) return 1;
    // An exact fit grows too: capacity 10, index 4 and n 6 lead to capacity 20.
    if ((int64_t)index + n >= capacity) {
        if ((int64_t)index + n > INT_MAX - 1) {
            TRACED("array_output_channel::write", own_level);
            error = 1;
            TLOG(2, "a block of %d bytes after %d would pass the size limit", n, (int)index);
            return 1;
        }
        if (grow(index + n) != 0) return 1;
    }
    if (n > 0) std::memcpy(buffer + index, buf, (size_t)n);
    index += n;
    return 0;
}

void array_output_channel::flush() {}

void array_output_channel::close() {}

int array_output_channel::get_error() { return error; }

array_output_channel::~array_output_channel() { delete[] buffer; }
