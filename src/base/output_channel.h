// Abstract byte sink. Failures are reported only through get_error().
#ifndef ULVEX_BASE_OUTPUT_CHANNEL_H
#define ULVEX_BASE_OUTPUT_CHANNEL_H

#include "base/ulvex_types.h"

class ULVEX_EXPORT output_channel {
public:
    // Slot order is part of the plug-in interface: keep it.
    virtual int write(int c) = 0;
    virtual int write(unsigned char *buf, int n) = 0;
    virtual void flush() = 0;
    virtual void close() = 0;
    virtual int get_error() = 0;
    virtual ~output_channel();
};

#endif
