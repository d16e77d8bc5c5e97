// Source of 16-bit characters, read one by one or in blocks.
#ifndef ULVEX_TEXT_READER_H
#define ULVEX_TEXT_READER_H

#include "base/ulvex_types.h"

class reader {
public:
    // Slot order is part of the plug-in interface: keep it.
    virtual ~reader();
    // The next unit (0 to 65535), or -1 at the end.
    virtual int read();
    // Stores up to len units at buf[off] onward; the number stored, or -1
    // when none was.
    virtual int read(zunit *buf, int off, int len) = 0;
    // Skips up to n units; the number skipped.
    virtual zlong skip(zlong n);
    virtual void close() = 0;

    // Largest block of units that the readers work in.
    static constexpr int block_units = 8192;
};

#endif
