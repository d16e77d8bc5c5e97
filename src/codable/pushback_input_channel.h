// Input filter that can be given bytes back; they are read again before the
// inner channel. A give-back beyond the room is refused and recorded as error 4.
#ifndef ULVEX_CODABLE_PUSHBACK_INPUT_CHANNEL_H
#define ULVEX_CODABLE_PUSHBACK_INPUT_CHANNEL_H

#include "codable/filter_input_channel.h"

class ULVEX_EXPORT pushback_input_channel : public filter_input_channel {
public:
    // The channel's own error: a refused give-back or a buffer that could not be made.
    static constexpr int error_pushback = 4;

    pushback_input_channel(input_channel *inner, int size);

    int read() override;
    int read(unsigned char *buf, int n) override;
    ~pushback_input_channel() override;
    // Its own error when it has one, else the inner channel's.
    int get_error() override;

    // c becomes the next byte read.
    void unread(int c);
    // buf[offset] .. buf[offset + len - 1] become the next bytes read, in that order.
    void unread(const unsigned char *buf, int len, int offset);

protected:
    unsigned char *buffer;
    zlong size;
    zlong position;  // pushed-back bytes are buffer[position] .. buffer[size - 1]

private:
    zlong pushback_error;
};

#endif
