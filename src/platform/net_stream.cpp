/*
 * Hands out a memory buffer or a file as a run of heap chunks, with scripted failures and counters
 * kept in process-wide variables. An open picks the source once: the served buffer when one is
 * set, else the file that the request names. A successful read then builds one chunk, moves the
 * stream's position on and notes the pointer in out; a give-back is accepted only for a pointer
 * noted there. Open streams are listed in open_streams, so that a reset can close and free those
 * left over.
 */
#include "platform/net_stream.h"

#include "base/sys_calls.h"

#include <fcntl.h>

#include <cstdlib>
#include <cstring>

#include "platform/eh.h"

// The memory is borrowed from served and is not freed with the stream; the descriptor is the
// stream's own and is closed with it.
struct net_stream_state {
    int fd;                       // the served file, or -1
    const unsigned char *memory;  // the served buffer (the stand-in's copy), or null
    zlong memory_length;
    zlong position;
};

namespace {

const zlong default_chunk = 65536;
// Chunks handed out and not yet given back, to tell a good give-back.
const int max_out = 64;

unsigned char *served = nullptr;
zlong served_length = 0;
// A flag apart from served_length, so that an empty buffer is still served: its first read gives
// 0, and no file is opened.
int serve_memory = 0;
zlong chunk_size = default_chunk;
int open_fails = 0;
// Reads left until the scripted one: 3 lets two reads through and makes the third give
// read_status. 0 means that none is scripted.
int read_countdown = 0;
zlong read_status = 0;
int write_fails = 0;

int calls = 0;
int reads = 0;
int chunks = 0;
int frees = 0;
int bad_frees = 0;
int closes = 0;
zlong written = 0;
char *out[max_out];
int out_count = 0;
// Streams open now: a stream is closed only by net_stream_close, so a test
// reset closes those left open.
const int max_open = 64;
net_stream_state *open_streams[max_open];
int open_count = 0;

int track(net_stream_state *s) {
    // A full table makes the open fail, so a stream that was handed out is sure to be listed.
    if (open_count >= max_open) return 0;
    open_streams[open_count++] = s;
    return 1;
}

void untrack(net_stream_state *s) {
    for (int i = 0; i < open_count; ++i) {
        if (open_streams[i] == s) {
            // The last entry fills the gap, as the order of the table has no meaning.
            open_streams[i] = open_streams[--open_count];
            return;
        }
    }
}

void remember(char *b) {
    if (out_count < max_out) out[out_count++] = b;
}

int forget(char *b) {
    for (int i = 0; i < out_count; ++i) {
        if (out[i] == b) {
            out[i] = out[--out_count];
            return 1;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

net_stream_t net_stream_open(_sequence_octet *request) {
    ++calls;
    if (open_fails) return nullptr;
    net_stream_state *s = static_cast<net_stream_state *>(std::calloc(1, sizeof(net_stream_state)));
    if (s == nullptr) return nullptr;
    // calloc left 0 here, which is a valid descriptor; -1 keeps close and reset from closing it
    // for a memory stream.
    s->fd = -1;
    if (!track(s)) {
        std::free(s);
        return nullptr;
    }
    if (serve_memory) {
        s->memory = served;
        s->memory_length = served_length;
        return s;
    }
    if (request == nullptr || request->_buffer == nullptr || request->_length == 0 ||
        request->_length > 4096) {
        // Taken off the list before the free, or a reset would free the same stream again.
        untrack(s);
        std::free(s);
        return nullptr;
    }
    // The octets come with a length and no terminator; the limit of 4096 leaves the last byte for
    // the zero.
    char path[4097];
    std::memcpy(path, request->_buffer, request->_length);
    path[request->_length] = 0;
    s->fd = sys::open(path, O_RDONLY);
    if (s->fd < 0) {
        untrack(s);
        std::free(s);
        return nullptr;
    }
    return s;
}

zlong net_stream_read(net_stream_t s, char **buffer) {
    ++calls;
    ++reads;
    if (s == nullptr || buffer == nullptr) return net_stream_canceled;
    // Runs before a block is allocated, so a raise leaves nothing behind. Reads with a null
    // argument have returned already and do not use up the countdown.
    if (read_countdown > 0 && --read_countdown == 0) {
        if (read_status == net_stream_test_raise) eh_raise(12, "net_stream_read: raised by the test");
        return read_status;
    }
    zlong want = chunk_size;
    // A buffer of 150000 bytes with the default chunk gives 65536, 65536 and 18928 bytes, then 0.
    if (s->memory != nullptr || s->fd < 0) {
        zlong left = s->memory_length - s->position;
        if (left <= 0) return 0;
        if (want > left) want = left;
    }
    char *b = static_cast<char *>(std::malloc((size_t)want));
    if (b == nullptr) return net_stream_canceled;
    zlong got = 0;
    if (s->fd >= 0) {
        // Short reads are joined, so a file's chunk is smaller than chunk_size only where the file
        // ends. A failure drops the bytes gathered so far for this chunk.
        while (got < want) {
            ssize_t r = sys::read(s->fd, b + got, (size_t)(want - got));
            if (r < 0) {
                std::free(b);
                return net_stream_canceled;
            }
            if (r == 0) break;
            got += r;
        }
        if (got == 0) {
            std::free(b);
            return 0;
        }
    } else {
        std::memcpy(b, s->memory + s->position, (size_t)want);
        got = want;
    }
    s->position += got;
    ++chunks;
    remember(b);
    *buffer = b;
    return got;
}

void net_stream_free_buffer(net_stream_t, char *buffer) {
    ++calls;
    // Looked up before the free, so a second give-back of one chunk is counted as bad and does not
    // reach free.
    if (buffer == nullptr || !forget(buffer)) {
        ++bad_frees;
        return;
    }
    ++frees;
    std::free(buffer);
}

int net_stream_close(net_stream_t s) {
    ++calls;
    if (s == nullptr) return -1;
    ++closes;
    untrack(s);
    if (s->fd >= 0) sys::close(s->fd);
    std::free(s);
    return 0;
}

int net_stream_write_begin(net_stream_t s) {
    ++calls;
    return s == nullptr || write_fails ? -1 : 0;
}

int net_stream_write(net_stream_t s, unsigned char *buffer, int n) {
    ++calls;
    if (s == nullptr || write_fails || (buffer == nullptr && n > 0) || n < 0) return -1;
    written += n;
    return n;
}

int net_stream_write_end(net_stream_t s) {
    ++calls;
    return s == nullptr || write_fails ? -1 : 0;
}

// The write failure switch does not act here; only a null handle fails.
int net_stream_save_modified_toc(net_stream_t s, _sequence_sequence_BXQ_Vorn2_Property *) {
    ++calls;
    return s == nullptr ? -1 : 0;
}

void net_stream_test_serve_buffer(const unsigned char *data, zlong length) {
    std::free(served);
    served = nullptr;
    served_length = 0;
    serve_memory = 0;
    if (data == nullptr || length < 0) return;
    served = static_cast<unsigned char *>(std::malloc(length > 0 ? (size_t)length : 1));
    if (served == nullptr) return;
    if (length > 0) std::memcpy(served, data, (size_t)length);
    served_length = length;
    serve_memory = 1;
}

void net_stream_test_set_chunk(zlong size) { chunk_size = size < 1 ? default_chunk : size; }
void net_stream_test_fail_open(int on) { open_fails = on; }

void net_stream_test_fail_read(int nth, zlong status) {
    read_countdown = nth > 0 ? nth : 0;
    read_status = status;
}

void net_stream_test_fail_write(int on) { write_fails = on; }
int net_stream_test_calls() { return calls; }
int net_stream_test_reads() { return reads; }
int net_stream_test_chunks() { return chunks; }
int net_stream_test_frees() { return frees; }
int net_stream_test_bad_frees() { return bad_frees; }
int net_stream_test_outstanding() { return out_count; }
int net_stream_test_closes() { return closes; }
zlong net_stream_test_bytes_written() { return written; }

void net_stream_test_reset() {
    // Closed directly and not through net_stream_close, which would reorder open_streams during
    // this walk.
    for (int i = 0; i < open_count; ++i) {
        if (open_streams[i]->fd >= 0) sys::close(open_streams[i]->fd);
        std::free(open_streams[i]);
    }
    open_count = 0;
    net_stream_test_serve_buffer(nullptr, 0);
    chunk_size = default_chunk;
    open_fails = 0;
    read_countdown = 0;
    read_status = 0;
    write_fails = 0;
    calls = reads = chunks = frees = bad_frees = closes = 0;
    written = 0;
    for (int i = 0; i < out_count; ++i) std::free(out[i]);
    out_count = 0;
}

}  // extern "C"
