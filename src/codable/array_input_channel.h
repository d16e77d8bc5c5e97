// Input channel over a byte array that it borrows.
#ifndef ULVEX_CODABLE_ARRAY_INPUT_CHANNEL_H
#define ULVEX_CODABLE_ARRAY_INPUT_CHANNEL_H

#include "base/input_channel.h"
#include "codable/memory_window.h"

class ULVEX_EXPORT array_input_channel : public input_channel, public memory_window {
public:
    array_input_channel(unsigned char *data, int length);

    int read() override;
    int read(unsigned char *buf, int n) override;
    zlong ignore(zlong n) override;
    void close() override;
    ~array_input_channel() override;
    int get_error() override;

    // The rest of the array, for this exact class only (a derived one may
    // read otherwise).
    const unsigned char *window(int &available) override;
    void take(int n) override;

protected:
    zlong position;
    zlong length;
    unsigned char *data;

private:
    int exact = -1;  // this object is a plain array_input_channel; -1: not asked yet
};

#endif
