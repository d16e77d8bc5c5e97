// Input channel stacked on another one. It owns the inner channel unless that
// channel was inhibited: then it neither closes nor deletes it.
#ifndef ULVEX_CODABLE_FILTER_INPUT_CHANNEL_H
#define ULVEX_CODABLE_FILTER_INPUT_CHANNEL_H

#include "base/input_channel.h"

class ULVEX_EXPORT filter_input_channel : public input_channel {
public:
    explicit filter_input_channel(input_channel *inner);

    int read() override;
    int read(unsigned char *buf, int n) override;
    zlong ignore(zlong n) override;
    void close() override;
    ~filter_input_channel() override;
    int get_error() override;

protected:
    input_channel *inner;

private:
    filter_input_channel(const filter_input_channel &) = delete;
    filter_input_channel &operator=(const filter_input_channel &) = delete;
};

#endif
