#include "zip/CRC32.h"

#include <zlib.h>

CRC32::CRC32() : value((zulong)crc32(0L, Z_NULL, 0)) {}

void CRC32::update(int b) {
    unsigned char byte = (unsigned char)b;
    value = (zulong)crc32(value, &byte, 1);
}

void CRC32::update(unsigned char *buf, int len) {
    if (buf == nullptr || len <= 0) return;
    value = (zulong)crc32(value, buf, (uInt)len);
}

zlong CRC32::get_value() { return (zlong)value; }

void CRC32::reset() { value = (zulong)crc32(0L, Z_NULL, 0); }
