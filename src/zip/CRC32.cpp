/*
 * Keeps a running CRC-32: each update passes the previous result back in as the seed, so the way
 * data is split into blocks does not matter.
 */
#include "zip/CRC32.h"

#include <zlib.h>

#if ULVEX_HAVE_ISAL
#include <isa-l/crc.h>
#endif

namespace {

// The same CRC either way; ISA-L's runs several times as fast.
zulong crc_of(zulong crc, const unsigned char *buf, unsigned len) {
#if ULVEX_HAVE_ISAL
    return (zulong)crc32_gzip_refl((uint32_t)crc, buf, (uint64_t)len);
#else
    return (zulong)crc32((uLong)crc, buf, (uInt)len);
#endif
}

}  // namespace

CRC32::CRC32() : value(0) {}

void CRC32::update(int b) {
    unsigned char byte = (unsigned char)b;
    value = crc_of(value, &byte, 1);
}

void CRC32::update(unsigned char *buf, int len) {
    // zlib's crc32 returns 0 for a null buffer, which would wipe out the running value.
    if (buf == nullptr || len <= 0) return;
    value = crc_of(value, buf, (unsigned)len);
}

zlong CRC32::get_value() { return (zlong)value; }

void CRC32::reset() { value = 0; }
