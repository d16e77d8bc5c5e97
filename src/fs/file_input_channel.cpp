#include "fs/file_input_channel.h"

#include <fcntl.h>

#include "fs/zq_pathname.h"
#include "text/ustring.h"

// The channel writes no trace lines of its own: the handle traces its
// failures, and the transfers are the hot path.

file_input_channel::file_input_channel(const char *name) : input_channel(), fd(), error(0) {
    fd.open(ustring(name ? name : ""), O_RDONLY);
    error = fd.get_error();
}

file_input_channel::file_input_channel(const ustring &name) : input_channel(), fd(), error(0) {
    fd.open(name, O_RDONLY);
    error = fd.get_error();
}

file_input_channel::file_input_channel(const zq_pathname &path) : input_channel(), fd(), error(0) {
    fd.open(path, O_RDONLY);
    error = fd.get_error();
}

file_input_channel::file_input_channel(const zq_pathname &path, zlong offset)
    : input_channel(), fd(), error(0) {
    fd.open(path, O_RDONLY);
    fd.move_from_start((zulong)offset);
    error = fd.get_error();
}

file_input_channel::file_input_channel(file_handle &h) : input_channel(), fd(h), error(0) {}

int file_input_channel::read() {
    if (error != 0) return -1;
    char c;
    if (!fd.read(&c, 1)) {
        error = fd.get_error();
        return -1;
    }
    if (fd.get_bytes_read() == 0) return -1;
    return (unsigned char)c;
}

int file_input_channel::read(unsigned char *buf, int len) {
    if (error != 0) return -1;
    // A negative count would reach the handle as a huge one.
    if (len < 0) return -1;
    if (!fd.read(reinterpret_cast<char *>(buf), (zulong)len)) {
        error = fd.get_error();
        return -1;
    }
    int got = fd.get_bytes_read();
    return got == 0 ? -1 : got;
}

zlong file_input_channel::ignore(zlong n) {
    if (error != 0) return -1;
    // A failed move shows at the next read, through the handle's error.
    fd.move_from_current((zulong)n);
    return n;
}

void file_input_channel::close() {
    fd.close();
}

file_input_channel::~file_input_channel() {
    close();
}

int file_input_channel::get_error() {
    return error;
}
