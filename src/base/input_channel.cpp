/*
 * Builds bulk reads and skips on the one-byte read() that a subclass supplies.
 */
#include "base/input_channel.h"

input_channel::input_channel() : inhibit_flag(0) {}

input_channel::~input_channel() {}

int input_channel::read(unsigned char *buf, int n) {
    if (n < 1 || buf == nullptr) return 0;
    int stored = 0;
    while (stored < n) {
        int c = read();
        if (c == -1) break;
        buf[stored++] = (unsigned char)c;
    }
    // A short count means the source ended or failed midway; -1 comes only when not one byte was
    // stored.
    return stored == 0 ? -1 : stored;
}

zlong input_channel::ignore(zlong n) {
    if (n < 0) return 0;
    for (zlong i = 0; i < n; ++i) read();
    return n;
}

void input_channel::close() {}

void input_channel::inhibit(int flag) { inhibit_flag = flag; }

int input_channel::is_to_be_deleted() const { return inhibit_flag == 0 ? 1 : 0; }
