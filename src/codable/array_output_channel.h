// Output channel into a growing memory buffer. The data is always followed by
// a zero byte, so written text can be used as a C string.
#ifndef ULVEX_CODABLE_ARRAY_OUTPUT_CHANNEL_H
#define ULVEX_CODABLE_ARRAY_OUTPUT_CHANNEL_H

#include "base/output_channel.h"

class ULVEX_EXPORT array_output_channel : public output_channel {
public:
    explicit array_output_channel(zlong size);

    // Both return 0, or 1 when the buffer could not grow (nothing stored, error 1).
    int write(int c) override;
    int write(unsigned char *buf, int n) override;
    void flush() override;
    void close() override;
    int get_error() override;
    ~array_output_channel() override;

    unsigned char *get_buffer() const { return buffer; }  // stays owned by the channel
    zlong get_index() const { return index; }       // bytes written
    zlong get_buffer_len() const { return capacity; }

private:
    int grow(zlong needed);

    array_output_channel(const array_output_channel &) = delete;
    array_output_channel &operator=(const array_output_channel &) = delete;

    zlong index;
    zlong capacity;
    unsigned char *buffer;  // capacity + 1 bytes
    zlong error;
};

#endif
