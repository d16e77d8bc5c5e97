#include "codable/encode_channel.h"

#include <cstdio>
#include <cstring>

#include "base/big_endian.h"
#include "text/traced.h"
#include "text/ustring.h"

encode_channel::encode_channel(output_channel *out)
    : buffered_output_channel(out, buffer_size), bytes_written(0) {}

int encode_channel::write(int c) {
    bytes_written = (zlong)((zulong)bytes_written + 1u);
    return buffered_output_channel::write(c);
}

int encode_channel::write(unsigned char *buf, int n) {
    if (n < 0 || (buf == nullptr && n > 0)) return 0;
    bytes_written = (zlong)((zulong)bytes_written + (zulong)n);
    return buffered_output_channel::write(buf, n);
}

// The buffered channel's destructor flushes and closes the inner channel.
encode_channel::~encode_channel() {}

void encode_channel::write_byte(unsigned char b) { write((int)b); }

void encode_channel::write_bytes(unsigned char *buf, int n) { write(buf, n); }

void encode_channel::write_short(short v) {
    unsigned char b[2];
    put_be16(b, (unsigned short)v);
    for (unsigned char c : b) write((int)c);
}

void encode_channel::write_integer(int v) {
    unsigned char b[4];
    put_be32(b, (zulong)v);
    for (unsigned char c : b) write((int)c);
}

void encode_channel::write_long(zlong v) {
    int sign = v < 0 ? 0xFF : 0x00;
    for (int i = 0; i < 4; ++i) write(sign);
    write_integer(v);
}

void encode_channel::write_string(const ustring &s) { s.writeUTF(*this); }

void encode_channel::write_string(const char *s) {
    ustring u(s != nullptr ? s : "");
    write_string(u);
}

void encode_channel::write_float(float f) {
    zulong u;
    std::memcpy(&u, &f, sizeof u);
    unsigned char b[4];
    put_be32(b, u);
    write(b, 4);
}

