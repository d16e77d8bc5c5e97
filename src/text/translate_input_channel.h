// Input channel that reads UTF-8 from another channel and delivers it in the
// local code set. The inner channel is borrowed: never closed or deleted here.
#ifndef ULVEX_TEXT_TRANSLATE_INPUT_CHANNEL_H
#define ULVEX_TEXT_TRANSLATE_INPUT_CHANNEL_H

#include "base/input_channel.h"

class translate_input_channel : public input_channel {
public:
    // Error codes of the channel itself; otherwise get_error() is the inner one's.
    static constexpr int no_memory = 1;
    static constexpr int stuck_input = 2;  // a full raw buffer that converts to nothing

    static constexpr int raw_size = 4096;
    static constexpr int converted_size = 6 * raw_size;

    explicit translate_input_channel(input_channel *inner);

    int read() override;
    // Up to n converted bytes; 0 when the bytes read so far form no complete
    // character yet, -1 at the end of the inner channel or on a failure.
    int read(unsigned char *buf, int n) override;
    zlong ignore(zlong n) override;
    void close() override;
    ~translate_input_channel() override;
    int get_error() override;

private:
    translate_input_channel(const translate_input_channel &) = delete;
    translate_input_channel &operator=(const translate_input_channel &) = delete;

    unsigned char *raw;        // owned, raw_size bytes of UTF-8
    unsigned char *converted;  // owned, converted_size bytes
    zlong raw_count;           // UTF-8 bytes waiting (an incomplete character)
    zlong position;            // next converted byte to deliver
    zlong converted_count;
    input_channel *inner;
    zlong error;
};

#endif
