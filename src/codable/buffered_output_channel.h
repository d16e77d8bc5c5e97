// Gathers single bytes into blocks for the inner channel. Its destructor
// flushes and closes the inner channel (but does not delete it).
#ifndef ULVEX_CODABLE_BUFFERED_OUTPUT_CHANNEL_H
#define ULVEX_CODABLE_BUFFERED_OUTPUT_CHANNEL_H

#include "codable/filter_output_channel.h"

class ULVEX_EXPORT buffered_output_channel : public filter_output_channel {
public:
    buffered_output_channel(output_channel *inner, int size);

    // A full buffer spills to the inner channel's block write first.
    int write(int c) override;
    // A block larger than the free room spills what waits and then goes to
    // the inner channel as it is, unbuffered.
    int write(unsigned char *buf, int n) override;
    // Writes what waits (also nothing) and flushes the inner channel.
    void flush() override;
    ~buffered_output_channel() override;

protected:
    unsigned char *buffer;
    int buffer_size;
    int count;

private:
    // Hands the waiting bytes to the inner channel without flushing it: only
    // an explicit flush asks the layers below to make the data durable.
    void spill();
};

#endif
