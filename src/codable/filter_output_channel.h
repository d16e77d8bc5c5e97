// Output channel stacked on another one. It never deletes the inner channel;
// close() flushes and then closes it.
#ifndef ULVEX_CODABLE_FILTER_OUTPUT_CHANNEL_H
#define ULVEX_CODABLE_FILTER_OUTPUT_CHANNEL_H

#include "base/output_channel.h"

class ULVEX_EXPORT filter_output_channel : public output_channel {
public:
    explicit filter_output_channel(output_channel *inner);

    int write(int c) override;
    // Passes the bytes on one at a time; returns n.
    int write(unsigned char *buf, int n) override;
    void flush() override;
    void close() override;
    int get_error() override;
    ~filter_output_channel() override;

protected:
    output_channel *inner;

private:
    filter_output_channel(const filter_output_channel &) = delete;
    filter_output_channel &operator=(const filter_output_channel &) = delete;
};

#endif
