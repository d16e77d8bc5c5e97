// Output filter that deflates what is written to it and passes the raw
// deflate stream to its inner channel. It owns its engine and buffer (also an
// engine that the caller supplied); the inner channel stays the caller's.
#ifndef ULVEX_ZIP_COMPRESSING_CHANNEL_H
#define ULVEX_ZIP_COMPRESSING_CHANNEL_H

#include "codable/filter_output_channel.h"
#include "zip/compressor.h"

class ULVEX_EXPORT compressing_channel : public filter_output_channel {
public:
    // The channel's own errors; get_error() reports them before the inner
    // channel's error. Each one is final: the channel writes nothing more.
    static constexpr int error_no_engine = 1;   // built without a compressor
    static constexpr int error_no_memory = 2;   // no output buffer
    static constexpr int error_after_end = 3;   // written after the deflate stream ended
    static constexpr int error_deflate = 4;     // zlib failed

    compressing_channel(output_channel *out, compressor *c, int size);
    compressing_channel(output_channel *out, compressor *c);
    // With a new compressor at the default level and 512 bytes of room per
    // engine call.
    explicit compressing_channel(output_channel *out);

    // One byte through this object's block write.
    int write(int b) override;
    // Deflates all n bytes and pushes the output (partially flushed) down,
    // in one block write.
    int write(unsigned char *buf, int n) override;
    // Hands down what waits, then flushes the inner channel.
    void flush() override;
    // Finishes the deflate stream when write_end is set, then closes the
    // inner channel (which is neither flushed first nor deleted).
    void close() override;
    int get_error() override;
    // close(), then frees the buffer and the engine.
    ~compressing_channel() override;

    // Takes over c (null is refused with error_no_engine); each engine call
    // is given size bytes of room.
    void init(compressor *c, int size);
    // Drains the engine to the end of the deflate stream; nothing when it
    // has ended already.
    void finish();
    // One engine call into the buffer; what it produced goes to the inner channel.
    void compress();
    void set_write_end(int v);

protected:
    // Bytes of the archive's own records, placed after the output that
    // waits; they go down with it.
    void stage(const unsigned char *b, int n);
    // Hands what waits to the inner channel in one block write.
    void spill();

    int write_end;
    compressor *engine;
    // The engine's output gathers here: each engine call is given
    // buffer_size bytes of room after the `pending` bytes that wait, and
    // the buffer holds `capacity` bytes. How much room a call has decides
    // the deflate bytes, so it stays buffer_size however much is gathered.
    unsigned char *buffer;
    int buffer_size;
    int error;
    int capacity;
    int pending;
    // Output waits past the end of a write or finish() until the buffer
    // fills or spill() is called: the zip writer spills once per member.
    int hold;

private:
    // One engine call; returns the bytes produced. Records a failed engine,
    // and with must_progress also a call that took and gave nothing.
    int compress_step(int must_progress);
};

#endif
