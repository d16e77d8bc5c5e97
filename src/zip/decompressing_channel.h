// Input filter that reads a raw deflate stream from its inner channel and
// delivers the inflated bytes. It owns its engine (also one the caller
// supplied) and its input buffer; the inner channel follows the input filter
// rule (owned unless inhibited).
#ifndef ULVEX_ZIP_DECOMPRESSING_CHANNEL_H
#define ULVEX_ZIP_DECOMPRESSING_CHANNEL_H

#include "codable/filter_input_channel.h"
#include "zip/decompressor.h"

class ULVEX_EXPORT decompressing_channel : public filter_input_channel {
public:
    // The channel's own errors, reported by get_error() before the inner
    // channel's. Inflate failures are not among them: they show as read()
    // giving -1 and as the engine's negative get_status().
    static constexpr int error_setup = 1;      // no engine or no inner channel
    static constexpr int error_no_memory = 2;  // no input buffer

    decompressing_channel(input_channel *in, decompressor *d, int size);
    decompressing_channel(input_channel *in, decompressor *d);
    // With a new decompressor and a 512-byte buffer.
    explicit decompressing_channel(input_channel *in);

    // One byte through this object's block read.
    int read() override;
    // Up to n inflated bytes (at least 1), 0 for n <= 0, -1 at the end of
    // the deflate stream or on any error.
    int read(unsigned char *buf, int n) override;
    // Skips by reading through the block read; returns the bytes skipped.
    zlong ignore(zlong n) override;
    ~decompressing_channel() override;
    int get_error() override;

    void init(input_channel *in, decompressor *d, int size);
    // Takes over d (null is refused with error_setup) and makes a buffer of
    // size bytes.
    void init(decompressor *d, int size);
    // One block read of the inner channel into buffer, given to the engine.
    void fill();

protected:
    decompressor *engine;
    unsigned char *buffer;
    // Bytes that the last fill() put into buffer (0 at the end of the inner
    // data, -1 after a failed inner read). The unconsumed ones are the last
    // engine->get_remaining() of them.
    int input_length;
    int buffer_size;
    int error;
};

#endif
