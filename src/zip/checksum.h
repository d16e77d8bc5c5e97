// Running checksum over bytes.
#ifndef ULVEX_ZIP_CHECKSUM_H
#define ULVEX_ZIP_CHECKSUM_H

#include "base/ulvex_types.h"

class ULVEX_EXPORT checksum {
public:
    virtual void update(int b) = 0;
    virtual void update(unsigned char *buf, int len) = 0;
    virtual zlong get_value() = 0;
    virtual void reset() = 0;

protected:
    // No virtual destructor: objects are deleted through their own class,
    // never through this interface.
    ~checksum() {}
};

#endif
