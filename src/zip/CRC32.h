// CRC-32 of the zip format, as zlib's crc32 computes it (with ISA-L's where
// the library is built with it).
#ifndef ULVEX_ZIP_CRC32_H
#define ULVEX_ZIP_CRC32_H

#include "zip/checksum.h"

class ULVEX_EXPORT CRC32 final : public checksum {
public:
    CRC32();
    ~CRC32() {}

    // The low 8 bits of b.
    void update(int b) override;
    void update(unsigned char *buf, int len) override;
    // The 32 bits of the CRC; compare with the 32-bit CRC fields of the records.
    zlong get_value() override;
    void reset() override;

private:
    zulong value;
};

#endif
