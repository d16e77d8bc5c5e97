// Abstract byte source. read() gives 0..255, or -1 at the end or after a failure.
#ifndef ULVEX_BASE_INPUT_CHANNEL_H
#define ULVEX_BASE_INPUT_CHANNEL_H

#include "base/ulvex_types.h"

class ULVEX_EXPORT input_channel {
public:
    input_channel();
    // Slot order is part of the plug-in interface: keep it.
    virtual int read() = 0;
    virtual int read(unsigned char *buf, int n) = 0;
    virtual zlong ignore(zlong n) = 0;
    virtual void close() = 0;
    virtual ~input_channel();
    virtual int get_error() = 0;
    virtual void inhibit(int flag);
    virtual int is_to_be_deleted() const;

protected:
    zlong inhibit_flag;
};

#endif
