// Writes the primitive values of the object wire format, big-endian, through
// an 8192-byte buffer, and counts every byte handed to it.
#ifndef ULVEX_CODABLE_ENCODE_CHANNEL_H
#define ULVEX_CODABLE_ENCODE_CHANNEL_H

#include <cstddef>
#include <cstring>
#include <vector>

#include "codable/buffered_output_channel.h"

class ustring;
class zq_pathname;

class ULVEX_EXPORT encode_channel : public buffered_output_channel {
public:
    static constexpr int buffer_size = 8192;

    explicit encode_channel(output_channel *inner);
    // Encodes into memory: the bytes are appended to out, which holds them
    // after each flush and when the channel is gone. No inner channel; a
    // failed allocation is the channel's error.
    explicit encode_channel(std::vector<unsigned char> &out);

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

    void flush() override;
    int get_error() override;

    zlong get_bytes_write() const { return bytes_written; }

    // For the encoder's fields in place: where the next n bytes go when the
    // buffer has room for them all (took(n) then counts them), else null.
    // Bytes written there are those the primitives above would write.
    unsigned char *room_for(int n) {
        return buffered_output_channel::buffer_size - count >= n ? buffer + count : nullptr;
    }
    void took(int n) {
        count += n;
        bytes_written = (zlong)((zulong)bytes_written + (zulong)n);
    }
    // The length of a name made only of bytes that stand for the same units
    // in every local code set ([A-Za-z0-9._]), whose UTF form is its 2-byte
    // length and its bytes; -1 for any other text or a null one.
    static int plain_name_length(const char *s);

private:
    // The primitives' path: into the buffer when it has room (in memory
    // mode the buffer is the vector's own storage); put_slow() when not.
    void put(const unsigned char *b, int n) {
        bytes_written = (zlong)((zulong)bytes_written + (zulong)n);
        if (buffered_output_channel::buffer_size - count >= n) {
            std::memcpy(buffer + count, b, (std::size_t)n);
            count += n;
        } else {
            put_slow(b, n);
        }
    }
    void put_slow(const unsigned char *b, int n);
    // Memory mode: gives the vector room for n more bytes behind count.
    int grow(int n);
    // Memory mode: the vector ends behind the last byte written.
    void end_memory();

    zlong bytes_written;
    std::vector<unsigned char> *memory;  // borrowed; null when writing to inner
    int memory_failed;
};

#endif
