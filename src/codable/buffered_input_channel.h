// Input filter that reads its inner channel in blocks of a fixed size.
#ifndef ULVEX_CODABLE_BUFFERED_INPUT_CHANNEL_H
#define ULVEX_CODABLE_BUFFERED_INPUT_CHANNEL_H

#include "codable/filter_input_channel.h"

class ULVEX_EXPORT buffered_input_channel : public filter_input_channel {
public:
    buffered_input_channel(input_channel *inner, int size);

    int read() override;
    // Never more than the buffer holds: a partial buffer gives a short count
    // and the next call refills.
    int read(unsigned char *buf, int n) override;
    zlong ignore(zlong n) override;
    ~buffered_input_channel() override;

    // One inner block read into the buffer; a negative result counts as none.
    void fill();

protected:
    unsigned char *buffer;
    int buffer_size;
    int count;     // valid bytes in buffer
    int position;  // next byte to deliver
};

#endif
