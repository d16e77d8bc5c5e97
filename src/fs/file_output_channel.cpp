#include "fs/file_output_channel.h"

#include <fcntl.h>

#include "fs/zq_pathname.h"

// The channel writes no trace lines of its own: the handle traces its
// failures, and the transfers are the hot path.

file_output_channel::file_output_channel(const zq_pathname &path, int append)
    : output_channel(), fd(), error(0) {
    _init(path, append ? (O_WRONLY | O_APPEND) : (O_WRONLY | O_CREAT | O_TRUNC));
}

file_output_channel::file_output_channel(file_handle &h) : output_channel(), fd(h), error(0) {}

file_output_channel::file_output_channel() : output_channel(), fd(), error(0) {}

void file_output_channel::init(const zq_pathname &path, int append, int create) {
    int flags = O_WRONLY;
    if (create) flags |= O_CREAT;
    flags |= append ? O_APPEND : O_TRUNC;
    _init(path, flags);
}

void file_output_channel::_init(const zq_pathname &path, int flags) {
    fd.open(path, flags);
    error = fd.get_error();
}

int file_output_channel::write(int c) {
    if (error != 0) return 0;
    char b = (char)(unsigned char)(c & 0xFF);
    if (!fd.write(&b, 1)) {
        error = fd.get_error();
        return 0;
    }
    return 1;
}

int file_output_channel::write(unsigned char *buf, int len) {
    // No gate here: a failed handle refuses the transfer itself.
    if (!fd.write(reinterpret_cast<const char *>(buf), (zulong)len)) {
        error = fd.get_error();
        return 0;
    }
    return len < 0 ? 0 : len;
}

void file_output_channel::flush() {
    if (error != 0) return;
    // A failing fsync records nothing in the handle.
    fd.flush();
}

void file_output_channel::close() {
    int h = fd.get_handle();
    if (h == -1) return;
    // Standard output and standard error stay open for the rest of the process.
    if (h == 1 || h == 2) {
        flush();
        return;
    }
    fd.close();
}

int file_output_channel::get_error() {
    return error;
}

file_output_channel::~file_output_channel() {
    close();
}
