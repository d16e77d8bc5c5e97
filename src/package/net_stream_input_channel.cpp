/*
 * Delivers a network stream's bytes out of the chunks the client library hands over, with no
 * buffer of its own. Both reads and ignore end in take, which fetches a chunk through guarded_read
 * when none is left and counts the unread rest in available. A failure there sets error, and from
 * then on take refuses every request. Writing uses the same stream, and begin_write first gives
 * back a chunk still held. close returns just the chunk; force_close also closes the stream and
 * clears the pointer.
 */
#include "package/net_stream_input_channel.h"

#include <cstring>

#include "platform/eh.h"
#include "text/traced.h"

namespace {

const int own_level = quiet_own_level;

// The one call that can raise a framework exception, inside its frame.
// Nothing with a destructor lives here: a raise jumps straight back into
// the frame. 1 when the call returned, 0 when an exception was caught.
int guarded_read(net_stream_t stream, char **buffer, zlong *count) {
    // The frame lives on this function's stack, so it has to be popped before either return; left
    // registered, a later raise would jump into a dead frame.
    eh_frame frame;
    eh_push_try(&frame);
    if (setjmp(frame.env) == 0) {
        *count = net_stream_read(stream, buffer);
        eh_pop_try(&frame);
        return 1;
    }
    // A raise skips the assignment above, so the caller's count keeps its initial value and must
    // not be taken as an answer.
    if (eh_catch_all(&frame)) {
        eh_pop_try(&frame);
        return 0;
    }
    eh_again(&frame);
    return 0;
}

}  // namespace

net_stream_input_channel::net_stream_input_channel(_sequence_octet *request)
    : stream(nullptr), buffer(nullptr), blen(0), available(0), error(0), end_of_stream(0) {
    TRACED("net_stream_input_channel::net_stream_input_channel", own_level);
    stream = net_stream_open(request);
    if (stream == nullptr) {
        TLOG(2, "the network stream cannot be opened");
        error = network_error;
    }
}

net_stream_input_channel::~net_stream_input_channel() { close(); }

int net_stream_input_channel::get_error() { return error; }

// The byte passes through an unsigned char, so 0xFF comes back as 255 and can't be mistaken for
// the -1 of a failure.
int net_stream_input_channel::read() {
    unsigned char b;
    return read(&b, 1) == 1 ? (int)b : -1;
}

int net_stream_input_channel::read(unsigned char *buf, int len) {
    // take reads a null destination as "pass over", so without this test a null buffer would
    // silently lose bytes.
    if (buf == nullptr && len > 0) return -1;
    return take(buf, len);
}

// Caps n because take counts in int. The result may be less than n, as one call stays within one
// chunk, and is -1 at the end of the stream or on failure.
zlong net_stream_input_channel::ignore(zlong n) {
    if (n <= 0) return 0;
    return take(nullptr, n > 0x7FFFFFFF ? 0x7FFFFFFF : (int)n);
}

// Serves one chunk at most. With a chunk of 10 bytes, a request for 4 copies from offset 0 and
// leaves available at 6; a request for 8 then copies from offset 4, returns 6 and gives the chunk
// back. Callers that need a full count have to loop.
int net_stream_input_channel::take(unsigned char *dst, int len) {
    TRACED("net_stream_input_channel::read", own_level);
    if (error != 0) {
        TLOG(3, "Stream in error. error = %d", (int)error);
        return -1;
    }
    if (len < 0) return -1;
    if (len == 0) return 0;
    if (stream == nullptr) {
        TLOG(3, "the stream is closed");
        return -1;
    }
    if (buffer == nullptr || available == 0) {
        char *chunk = nullptr;
        zlong count = 0;
        if (!guarded_read(stream, &chunk, &count)) {
            TLOG(2, "network error; exiting with -1 ... ");
            error = network_error;
            return -1;
        }
        buffer = chunk;
        blen = available = count;
        end_of_stream = 0;
        // The end of the stream also answers -1 but leaves error at 0, which is how a caller tells
        // it from a failure.
        if (available == 0) {
            TLOG(4, "End of stream reached...");
            end_of_stream = 1;
            buffer = nullptr;
            return -1;
        }
        // A negative count is a status, not a length. available goes back to 0 so that it never
        // holds a negative rest, while blen keeps the status for free_buffer.
        if (count < 0) {
            available = 0;
            if (count == net_stream_paused) {
                TLOG(4, "Distribution paused: setting network_error");
                error = network_error;
            } else if (count == net_stream_canceled) {
                TLOG(4, "Distribution canceled: setting fatal_error");
                error = fatal_error;
            } else if (count == net_stream_expired) {
                TLOG(4, "Distribution expired: setting fatal_error");
                error = fatal_error;
            } else {
                TLOG(2, "the distribution client answered %d: setting network_error", (int)count);
                error = network_error;
            }
            return -1;
        }
        if (buffer == nullptr) {
            TLOG(2, "the distribution client gave a count without a chunk: setting network_error");
            available = 0;
            error = network_error;
            return -1;
        }
    }
    const char *from = buffer + (blen - available);
    // The comparison is made in zlong; available is narrowed to int just when it is no larger than
    // len, so a huge chunk can't overflow.
    int n = (zlong)len < available ? len : (int)available;
    if (dst != nullptr) std::memcpy(dst, from, (size_t)n);
    available -= n;
    // The copy has to come first, since from points into the chunk that is given back here.
    if (available == 0) {
        net_stream_free_buffer(stream, buffer);
        buffer = nullptr;
    }
    return n;
}

void net_stream_input_channel::close() { free_buffer(); }

// blen may hold a status instead of a length: after a paused answer the pointer is dropped without
// being handed back. Safe to repeat, as a null buffer is left alone.
void net_stream_input_channel::free_buffer() {
    if (buffer != nullptr) {
        if (blen != net_stream_paused) net_stream_free_buffer(stream, buffer);
        buffer = nullptr;
    }
    available = 0;
}

// Gives back the unread rest of the current chunk, then fetches and returns chunks until a count
// of 0 or less. Such a count ends the loop without touching error or end_of_stream.
void net_stream_input_channel::skip() {
    TRACED("net_stream_input_channel::skip", default_own_level);
    if (end_of_stream || stream == nullptr) return;
    free_buffer();
    for (;;) {
        char *chunk = nullptr;
        zlong count = 0;
        if (!guarded_read(stream, &chunk, &count)) {
            // A raise here would otherwise jump over the caller's frames.
            TLOG(2, "network error while skipping");
            error = network_error;
            return;
        }
        // Set before free_buffer runs, which tests blen to decide whether the chunk goes back.
        blen = count;
        if (count <= 0) return;
        buffer = chunk;
        available = count;
        TLOG(4, "skipping %ld bytes", (long)count);
        free_buffer();
    }
}

int net_stream_input_channel::begin_write() {
    TRACED("net_stream_input_channel::begin_write", default_own_level);
    if (!end_of_stream) free_buffer();
    TRETURN(net_stream_write_begin(stream));
}

int net_stream_input_channel::write(unsigned char *buf, int n) {
    TRACED("net_stream_input_channel::write", default_own_level);
    int r = net_stream_write(stream, buf, n);
    if (r < 0) TLOG(4, "write error...");
    TRETURN(r);
}

int net_stream_input_channel::end_write() {
    TRACED("net_stream_input_channel::end_write", default_own_level);
    int r = net_stream_write_end(stream);
    if (r < 0) TLOG(4, "end_write error...");
    TRETURN(r);
}

int net_stream_input_channel::change_offset(_sequence_sequence_BXQ_Vorn2_Property *properties) {
    TRACED("net_stream_input_channel::change_offset", default_own_level);
    TRETURN(net_stream_save_modified_toc(stream, properties));
}

// The chunk goes back first because returning it needs the open stream. Clearing the pointer makes
// a second call answer 0 and later reads fail with -1.
int net_stream_input_channel::force_close() {
    TRACED("net_stream_input_channel::force_close", default_own_level);
    if (stream == nullptr) TRETURN(0);
    free_buffer();
    int r = net_stream_close(stream);
    stream = nullptr;
    TRETURN(r);
}

// Traces the call and ignores its argument; no status reaches the stream.
void net_stream_input_channel::set_status(char *) {
    TRACED("net_stream_input_channel::set_status", default_own_level);
    TLOG(3, "DUMMY net_stream_set_status() !!");
}

void net_stream_input_channel::get_segments_size(_sequence_sequence_BXQ_Vorn2_Property *) {
    TRACED("net_stream_input_channel::get_segments_size", default_own_level);
    TLOG(3, "DUMMY net_stream_get_size() !!");
}
