// Input channel over a byte array that it borrows.
#ifndef ULVEX_CODABLE_ARRAY_INPUT_CHANNEL_H
#define ULVEX_CODABLE_ARRAY_INPUT_CHANNEL_H

#include "base/input_channel.h"

class array_input_channel : public input_channel {
public:
    array_input_channel(unsigned char *data, int length);

    int read() override;
    int read(unsigned char *buf, int n) override;
    zlong ignore(zlong n) override;
    void close() override;
    ~array_input_channel() override;
    int get_error() override;

protected:
    zlong position;
    zlong length;
    unsigned char *data;
};

#endif
