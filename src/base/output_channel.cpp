/*
 * Sends a block byte by byte through the subclass's write(int); flush and close do nothing.
 */
#include "base/output_channel.h"

output_channel::~output_channel() {}

int output_channel::write(unsigned char *buf, int n) {
    if (n < 0 || (buf == nullptr && n > 0)) return 0;
    for (int i = 0; i < n; ++i) write(buf[i]);
    return n;
}

void output_channel::flush() {}

void output_channel::close() {}
