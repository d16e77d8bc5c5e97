// Gathers single bytes into blocks for the inner channel. Its destructor
// flushes and closes the inner channel (but does not delete it).
#ifndef ULVEX_CODABLE_BUFFERED_OUTPUT_CHANNEL_H
#define ULVEX_CODABLE_BUFFERED_OUTPUT_CHANNEL_H

#include "codable/filter_output_channel.h"

class buffered_output_channel : public filter_output_channel {
public:
    buffered_output_channel(output_channel *inner, int size);

    int write(int c) override;
    int write(unsigned char *buf, int n) override;
    void flush() override;
    ~buffered_output_channel() override;

protected:
    unsigned char *buffer;
    zlong size;
    zlong count;
};

#endif
