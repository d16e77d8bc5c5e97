// Writes the primitive values of the object wire format, big-endian, through
// an 8192-byte buffer, and counts every byte handed to it.
#ifndef ULVEX_CODABLE_ENCODE_CHANNEL_H
#define ULVEX_CODABLE_ENCODE_CHANNEL_H

#include "codable/buffered_output_channel.h"

class ustring;
class zq_pathname;

class ULVEX_EXPORT encode_channel : public buffered_output_channel {
public:
    static constexpr int buffer_size = 8192;

    explicit encode_channel(output_channel *inner);

    int write(int c) override;
    int write(unsigned char *buf, int n) override;
    ~encode_channel() override;

    virtual void write_byte(unsigned char b);
    virtual void write_bytes(unsigned char *buf, int n);
    virtual void write_short(short v);
    virtual void write_integer(int v);
    // 8 bytes: the 64-bit two's complement of the 32-bit value.
    virtual void write_long(zlong v);
    virtual void write_string(const ustring &s);
    // Text in the local code set; null writes the empty string.
    virtual void write_string(const char *s);
    virtual void write_float(float f);
    // The lines of the file, the end marker, then the line count.
    virtual void write_bulk_string(const zq_pathname &p);

    zlong get_bytes_write() const { return bytes_written; }

private:
    zlong bytes_written;
};

#endif
