// The distribution's network data stream as an input channel: reads are
// served straight from the chunk that the distribution client handed out
// last, and a chunk goes back to the client as soon as its last byte is
// delivered. A network break, a paused, canceled or expired distribution
// leaves the channel in a lasting error state.
#ifndef ULVEX_PACKAGE_NET_STREAM_INPUT_CHANNEL_H
#define ULVEX_PACKAGE_NET_STREAM_INPUT_CHANNEL_H

#include "base/input_channel.h"
#include "base/ulvex_types.h"
#include "platform/net_stream.h"

class net_stream_input_channel : public input_channel {
public:
    // Codes of get_error().
    enum { no_memory = 2, fatal_error = 11, network_error = 12 };

    // Opens the stream that the request names; a failed open leaves the
    // channel in error 12.
    explicit net_stream_input_channel(_sequence_octet *request);

    // input_channel slots, in order
    int read() override;
    // At most len bytes and never more than the rest of the current chunk;
    // -1 at the end of the stream or on failure (get_error() tells which).
    int read(unsigned char *buf, int len) override;
    // Passes over at most n bytes of the current chunk (no copy).
    zlong ignore(zlong n) override;
    // Gives the chunk back; the stream stays open.
    void close() override;
    ~net_stream_input_channel() override;
    int get_error() override;

    // Own slots, in order.
    virtual void free_buffer();
    virtual int begin_write();
    virtual int end_write();
    virtual int write(unsigned char *buf, int n);
    virtual void set_status(char *status);
    // Closes the stream once; the client's result, or 0 when it was closed.
    virtual int force_close();
    virtual int change_offset(_sequence_sequence_BXQ_Vorn2_Property *properties);

    // Passes over the rest of the stream, chunk by chunk.
    void skip();
    void get_segments_size(_sequence_sequence_BXQ_Vorn2_Property *properties);

    int is_end_of_stream() const { return end_of_stream; }

private:
    net_stream_input_channel(const net_stream_input_channel &) = delete;
    net_stream_input_channel &operator=(const net_stream_input_channel &) = delete;
    // Copies (dst null: passes over) at most len bytes of the current
    // chunk, fetching the next one when none is left.
    int take(unsigned char *dst, int len);

    net_stream_t stream;
    char *buffer;
    zlong blen;
    zlong available;
    zlong error;
    zlong end_of_stream;
};

#endif
