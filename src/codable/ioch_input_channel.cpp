/*
 * Reads bytes through a platform i/o channel handle. Each constructor gets its handle from a
 * different source and passes it to take(), which records an error when there is none. The reads
 * then receive blocks, copy the bytes out and free each block. An error stays: once it is set,
 * both reads give -1 without another receive.
 */
#include "codable/ioch_input_channel.h"

#include <cstring>

#include "platform/mg_mem.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

ioch_input_channel::ioch_input_channel(char *data, zlong length) : handle(nullptr), error(0) {
    TRACED("ioch_input_channel::ioch_input_channel", own_level);
    take(ioch_mdata_init(data, length));
    if (error != 0) TLOG(2, "no i/o channel for %d bytes of memory", (int)length);
}

// The unnamed int only tells this overload from the memory one; its value is not used.
ioch_input_channel::ioch_input_channel(char *data, zlong length, int) : handle(nullptr), error(0) {
    TRACED("ioch_input_channel::ioch_input_channel", own_level);
    take(ioch_data_init(data, length));
    if (error != 0) TLOG(2, "no i/o channel for a data block of %d bytes", (int)length);
}

ioch_input_channel::ioch_input_channel(int fd) : handle(nullptr), error(0) {
    TRACED("ioch_input_channel::ioch_input_channel", own_level);
    take(ioch_fd_init(fd));
    if (error != 0) TLOG(2, "no i/o channel for the descriptor %d", fd);
}

void ioch_input_channel::take(ioch_handle h) {
    handle = h;
    if (handle == nullptr) error = no_handle;
}

int ioch_input_channel::read() {
    TRACED("ioch_input_channel::read", own_level);
    // A closed channel has no handle to give the framework.
    if (error != 0 || handle == nullptr) return -1;
    char *block = nullptr;
    zlong got = ioch_recv(handle, &block, 1);
    if (got < 0) {
        // block starts as null before each receive, so this frees what this receive stored or
        // null, not a block freed earlier.
        mg_free(block);
        error = receive_failed;
        TLOG(2, "receive failed");
        return -1;
    }
    int result = -1;
    // The cast keeps byte 0xFF as 255; as a signed char it would become -1, the end mark.
    if (got > 0 && block != nullptr) result = (unsigned char)block[0];
    mg_free(block);
    TRETURN(result);
}

int ioch_input_channel::read(unsigned char *buf, int n) {
    TRACED("ioch_input_channel::read", own_level);
    if (error != 0 || handle == nullptr || buf == nullptr || n < 1) return -1;
    int stored = 0;
    // A receive may give less than asked, so it is repeated. For n = 10, receives of 4 and 6 bytes
    // land at offsets 0 and 4 and the result is 10; if the second gives 0, the result is 4.
    while (stored < n) {
        char *block = nullptr;
        zlong wanted = n - stored;
        zlong got = ioch_recv(handle, &block, wanted);
        if (got < 0) {
            mg_free(block);
            error = receive_failed;
            TLOG(2, "receive failed after %d bytes", stored);
            // A failure gives -1 even when earlier rounds have already put bytes into buf.
            return -1;
        }
        if (got == 0 || block == nullptr) {
            mg_free(block);
            break;
        }
        // The framework may hand over more than was asked; buf holds only n.
        if (got > wanted) {
            TLOG(3, "receive gave %d bytes for %d asked: the rest is dropped", (int)got, (int)wanted);
            got = wanted;
        }
        std::memcpy(buf + stored, block, (size_t)got);
        mg_free(block);
        stored += (int)got;
    }
    int result = stored == 0 ? -1 : stored;
    TRETURN(result);
}

zlong ioch_input_channel::ignore(zlong n) {
    TRACED("ioch_input_channel::ignore", own_level);
    if (handle == nullptr) return -1;
    zlong result = ioch_skip(handle, n);
    TRETURN(result);
}

void ioch_input_channel::close() {
    TRACED("ioch_input_channel::close", own_level);
    if (handle == nullptr) return;
    ioch_dispose(handle);
    // Cleared so that a second close, such as the destructor's after an explicit one, does not
    // dispose the handle again.
    handle = nullptr;
}

ioch_input_channel::~ioch_input_channel() {
    TRACED("ioch_input_channel::~ioch_input_channel", own_level);
    close();
}

int ioch_input_channel::get_error() { return (int)error; }
