/*
 * Reads from a borrowed byte buffer that must outlive the channel. One position is shared: read()
 * copies bytes out, while window() exposes the unread rest and take() then moves past what was
 * used.
 */
#include "codable/array_input_channel.h"

#include <climits>
#include <cstring>
#include <typeinfo>

array_input_channel::array_input_channel(unsigned char *d, int len)
    : position(0), length(len < 0 || d == nullptr ? 0 : len), data(d) {}

int array_input_channel::read() {
    if (position >= length) return -1;
    return data[position++];
}

int array_input_channel::read(unsigned char *buf, int n) {
    if (position >= length) return -1;
    if (n < 1 || buf == nullptr) return 0;
    // With length 10 and position 7, a request for 5 copies 3.
    zlong m = length - position;
    if (n < m) m = n;
    std::memcpy(buf, data + position, (size_t)m);
    position += m;
    return (int)m;
}

zlong array_input_channel::ignore(zlong n) {
    if (n < 0) return 0;
    // Skipping past the end is allowed; it only must not wrap around.
    position = n > INT_MAX - position ? INT_MAX : position + n;
    return n;
}

void array_input_channel::close() {}

array_input_channel::~array_input_channel() {}

int array_input_channel::get_error() { return 0; }

const unsigned char *array_input_channel::window(int &available) {
    available = 0;
    // Tested once and cached; an object of a derived class gets no window.
    if (exact < 0) exact = typeid(*this) == typeid(array_input_channel);
    if (!exact || position >= length) return nullptr;
    available = (int)(length - position);
    return data + position;
}

// n must lie between 0 and the count window() last reported.
void array_input_channel::take(int n) { position += n; }
