/*
 * Inflates on demand: a block read asks the engine for output and fetches another block from the
 * inner channel when the engine has used up its input. The single-byte read and the skip go
 * through the virtual block read, so an override of it sees their bytes too. A setup failure stays
 * in error and makes later block reads give -1. The engine keeps a pointer into buffer, not a
 * copy, so buffer must stay unchanged while input is pending.
 */
#include "zip/decompressing_channel.h"

#include <memory>
#include <new>

#include "base/owned_buffer.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

decompressing_channel::decompressing_channel(input_channel *in, decompressor *d, int size)
    : filter_input_channel(in), engine(nullptr), buffer(nullptr), input_length(0), buffer_size(0),
      error(0) {
    init(in, d, size);
}

decompressing_channel::decompressing_channel(input_channel *in, decompressor *d)
    : filter_input_channel(in), engine(nullptr), buffer(nullptr), input_length(0), buffer_size(0),
      error(0) {
    init(in, d, 512);
}

decompressing_channel::decompressing_channel(input_channel *in)
    : filter_input_channel(in), engine(nullptr), buffer(nullptr), input_length(0), buffer_size(0),
      error(0) {
    init(in, new (std::nothrow) decompressor(), 512);
}

void decompressing_channel::init(input_channel *in, decompressor *d, int size) {
    TRACED("decompressing_channel::init", own_level);
    // Must come first: it clears error, which would wipe out an error_setup recorded for a null
    // channel.
    init(d, size);
    if (in == nullptr && error == 0) {
        error = error_setup;
        TLOG(2, "no input channel: the channel reads nothing");
    }
}

void decompressing_channel::init(decompressor *d, int size) {
    TRACED("decompressing_channel::init", own_level);
    // The engine is ours from here on, whatever else fails.
    if (engine != d) delete engine;
    engine = d;
    delete[] buffer;
    buffer = nullptr;
    buffer_size = 0;
    input_length = 0;
    error = 0;
    if (d == nullptr) {
        error = error_setup;
        TLOG(2, "no decompressor: the channel reads nothing");
        return;
    }
    // A size of 0 or less leaves buffer null and so ends as error_no_memory too.
    if (size > 0) buffer = new (std::nothrow) unsigned char[size]();
    if (buffer == nullptr) {
        error = error_no_memory;
        TLOG(2, "cannot allocate an inflate buffer of %d bytes", size);
        return;
    }
    buffer_size = size;
}

void decompressing_channel::fill() {
    if (buffer == nullptr || engine == nullptr || inner == nullptr) {
        input_length = -1;
        return;
    }
    input_length = inner->read(buffer, buffer_size);
    if (input_length < 0) {
        input_length = -1;
        if (get_error() != 0) return;
        // A plain end of the inner data becomes empty input: the engine can still deliver output
        // it holds, and once it has none its status turns negative, which ends read().
        input_length = 0;
    } else if (input_length > buffer_size) {
        input_length = buffer_size;  // never hand zlib more than the buffer holds
    }
    engine->set_input(buffer, input_length);
}

int decompressing_channel::read(unsigned char *buf, int n) {
    TRACED("decompressing_channel::read", quiet_own_level);
    if (n <= 0) return 0;
    if (error != 0 || engine == nullptr || buf == nullptr) return -1;
    if (engine->get_status() < 0) return -1;
    if (engine->needs_input()) {
        fill();
        if (get_error() != 0) return -1;
    }
    for (;;) {
        // 0 with a good status means the input gave no output yet, so the loop refills and
        // retries. Bytes produced together with the end or a failure are returned first; the next
        // call gives -1.
        int k = engine->decompress(buf, n);
        if (k != 0) return k;
        // A failed inflate ends the data here; calling it again would only fail again.
        if (engine->get_status() < 0) return -1;
        // A stream that wants a preset dictionary reads as ended.
        if (engine->finished() || engine->needs_dictionary()) return -1;
        if (engine->needs_input()) {
            fill();
            if (get_error() != 0) return -1;
        }
    }
}

int decompressing_channel::read() {
    unsigned char c = 0;
    // The unsigned type keeps a 0xFF byte at 255, distinct from -1.
    return read(&c, 1) == 1 ? c : -1;
}

zlong decompressing_channel::ignore(zlong n) {
    TRACED("decompressing_channel::ignore", own_level);
    if (n <= 0) return 0;
    int scratch_size = buffer_size > 0 ? buffer_size : 512;
    std::unique_ptr<unsigned char[]> scratch = base::try_buffer<unsigned char>((size_t)scratch_size);
    if (scratch == nullptr) {
        TLOG(2, "cannot allocate a scratch buffer of %d bytes: nothing skipped", scratch_size);
        return 0;
    }
    zlong skipped = 0;
    while (skipped < n) {
        zlong want = n - skipped;
        // Compared as zlong before narrowing: skipping 1300 with a 512-byte scratch asks for at
        // most 512, 512, then 276.
        int r = read(scratch.get(), want < scratch_size ? (int)want : scratch_size);
        if (r <= 0) break;
        skipped += r;
    }
    TRETURN_LONG(skipped);
}

int decompressing_channel::get_error() {
    if (error != 0) return error;
    return filter_input_channel::get_error();
}

decompressing_channel::~decompressing_channel() {
    // Either pointer may be null after a failed init, which delete accepts.
    delete[] buffer;
    delete engine;
}
