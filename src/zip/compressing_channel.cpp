/*
 * Deflates the blocks written to it and gathers the result, so that the inner channel sees few,
 * large writes. write() lends the block to the engine and repeats compress_step() until the input
 * is used up and the flushed output drained; spill() then passes the gathered bytes on, unless
 * hold is set. finish() drives the engine to the end of its stream, and close() does so first when
 * write_end is set. An error recorded on the way stops further compression until init() clears it.
 */
#include "zip/compressing_channel.h"

#include <cstring>
#include <new>

#include "text/traced.h"

namespace {

const int own_level = default_own_level;
// What the engine's output may gather before it goes down.
const int gather_size = 65536;

}  // namespace

compressing_channel::compressing_channel(output_channel *out, compressor *c, int size)
    : filter_output_channel(out), write_end(1), engine(nullptr), buffer(nullptr), buffer_size(0),
      error(0), capacity(0), pending(0), hold(0) {
    // The pointers must be null by now, because init() frees the engine and buffer it finds.
    init(c, size);
}

compressing_channel::compressing_channel(output_channel *out, compressor *c)
    : filter_output_channel(out), write_end(1), engine(nullptr), buffer(nullptr), buffer_size(0),
      error(0), capacity(0), pending(0), hold(0) {
    init(c, 512);
}

compressing_channel::compressing_channel(output_channel *out)
    : filter_output_channel(out), write_end(1), engine(nullptr), buffer(nullptr), buffer_size(0),
      error(0), capacity(0), pending(0), hold(0) {
    // A failed allocation arrives in init() as null and becomes error_no_engine.
    init(new (std::nothrow) compressor(), 512);
}

// May be called again on a channel in use: bytes still pending are dropped, not written, write_end
// returns to 1 and hold keeps its value. Passing the engine already held keeps it alive.
void compressing_channel::init(compressor *c, int size) {
    TRACED("compressing_channel::init", own_level);
    // The engine is ours from here on, whatever else fails.
    if (engine != c) delete engine;
    engine = c;
    delete[] buffer;
    buffer = nullptr;
    buffer_size = 0;
    capacity = 0;
    pending = 0;
    write_end = 1;
    error = 0;
    if (c == nullptr) {
        error = error_no_engine;
        TLOG(2, "no compressor: the channel writes nothing");
        return;
    }
    // Whole steps of size bytes fit the gathering room.
    int room = size > 0 && size < gather_size ? gather_size / size * size : size;
    // A size of 512 gives 65536 bytes of room and 1000 gives 65000; from 65536 upwards the buffer
    // is just size bytes. A size of 0 or less allocates nothing and ends in error_no_memory.
    if (size > 0) buffer = new (std::nothrow) unsigned char[room]();
    if (buffer == nullptr) {
        error = error_no_memory;
        TLOG(2, "cannot allocate a deflate buffer of %d bytes", size);
        return;
    }
    buffer_size = size;
    capacity = room;
}

void compressing_channel::spill() {
    if (pending > 0 && inner != nullptr) inner->write(buffer, pending);
    pending = 0;
}

void compressing_channel::stage(const unsigned char *b, int n) {
    if (b == nullptr || n <= 0) return;
    // Spilling first keeps the order, since the new bytes must follow the output that already
    // waits.
    if (capacity - pending < n) spill();
    // A block larger than the whole buffer goes straight down; the spill above has already emptied
    // the buffer. Without a buffer capacity is 0, so the copy below is not reached.
    if (n > capacity) {
        if (inner != nullptr) inner->write(const_cast<unsigned char *>(b), n);
        return;
    }
    std::memcpy(buffer + pending, b, (size_t)n);
    pending += n;
}

void compressing_channel::flush() {
    spill();
    filter_output_channel::flush();
}

int compressing_channel::compress_step(int must_progress) {
    zulong in_before = engine->get_total_in();
    // Capacity is at least buffer_size, so after a spill the engine has its full room. With 65536
    // and 512 this happens once more than 65024 bytes wait.
    if (capacity - pending < buffer_size) spill();
    int k = engine->compress(buffer + pending, buffer_size);
    if (k > 0) pending += k;
    if (engine->get_status() < 0) {
        TRACED("compressing_channel::compress", own_level);
        error = error_deflate;
        TLOG(2, "deflate failed: %d", engine->get_status());
    } else if (must_progress && k == 0 && engine->get_total_in() == in_before &&
               !engine->finished()) {
        // zlib took nothing and gave nothing: calling again would spin.
        TRACED("compressing_channel::compress", own_level);
        error = error_deflate;
        TLOG(2, "deflate made no progress");
    }
    return k;
}

void compressing_channel::compress() {
    if (error != 0) return;
    // Progress is not demanded here, as a call without new input may rightly produce nothing.
    compress_step(0);
    if (!hold) spill();
}

int compressing_channel::write(int b) {
    unsigned char c = (unsigned char)b;
    return write(&c, 1);
}

int compressing_channel::write(unsigned char *buf, int n) {
    TRACED("compressing_channel::write", quiet_own_level);
    if (error != 0) return 0;
    if (n < 0 || (buf == nullptr && n > 0)) {
        TLOG(3, "block of %d bytes refused", n);
        return 0;
    }
    if (engine->get_status() < 0) {
        error = error_deflate;
        TLOG(2, "deflate failed: %d", engine->get_status());
        return 0;
    }
    if (engine->finished()) {
        // An empty write after the end is a buffered layer's last flush: harmless.
        if (n == 0) return 0;
        error = error_after_end;
        TLOG(2, "write of %d bytes after the end of the deflate stream refused", n);
        return 0;
    }
    engine->set_input(buf, n);
    // k is the output of the latest engine call. With 512 bytes of room, a result of 512 may mean
    // that more is waiting, while 100 shows that zlib had space left and the flush is complete.
    // The draining call may rightly return 0, so it does not demand progress.
    int k = 0;
    while (error == 0 && !engine->needs_input()) k = compress_step(1);
    // A full buffer may leave flushed output inside zlib: drain it so that
    // every write reaches the inner channel.
    while (error == 0 && k == buffer_size) k = compress_step(0);
    if (!hold) spill();
    return error == 0 ? n : 0;
}

void compressing_channel::finish() {
    TRACED("compressing_channel::finish", own_level);
    if (error != 0) return;
    if (engine->get_status() < 0) {
        error = error_deflate;
        TLOG(2, "deflate failed: %d", engine->get_status());
        return;
    }
    if (engine->finished()) return;
    // This only sets a flag in the engine; the calls in the loop below do the work.
    engine->finish();
    while (error == 0 && !engine->finished()) compress_step(1);
    if (!hold) spill();
}

void compressing_channel::close() {
    TRACED("compressing_channel::close", own_level);
    if (write_end) finish();
    // Needed even after finish(), which leaves its output waiting when hold is set or returns
    // early on an error.
    spill();
    if (inner != nullptr) inner->close();
}

void compressing_channel::set_write_end(int v) { write_end = v; }

int compressing_channel::get_error() {
    if (error != 0) return error;
    return filter_output_channel::get_error();
}

compressing_channel::~compressing_channel() {
    TRACED("compressing_channel::~compressing_channel", own_level);
    // After an explicit close() the deflate stream is not ended twice, but the inner channel is
    // closed again, so it must outlive this object.
    compressing_channel::close();
    delete[] buffer;
    delete engine;
}
