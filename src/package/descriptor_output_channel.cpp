/*
 * Hands bytes to sys::write_all() until a write fails, after which every write returns 0 untried.
 */
#include "package/descriptor_output_channel.h"

#include <cerrno>

#include "base/sys_calls.h"

int descriptor_output_channel::write(int c) {
    unsigned char b = (unsigned char)c;
    return write(&b, 1);
}

int descriptor_output_channel::write(unsigned char *buf, int n) {
    if (error != 0 || n < 0 || (buf == nullptr && n > 0)) return 0;
    if (n > 0 && !sys::write_all(fd, buf, (size_t)n)) {
        // EIO replaces an errno of 0, which would read as no error.
        error = errno != 0 ? errno : EIO;
        return 0;
    }
    return n;
}
