// Puts bytes on an output channel that it borrows.
#ifndef ULVEX_TEXT_WRITER_H
#define ULVEX_TEXT_WRITER_H

#include "base/output_channel.h"

class writer {
public:
    explicit writer(output_channel *ch);
    // Slot order is part of the plug-in interface: keep it.
    virtual ~writer();
    virtual int write(int b);
    virtual int write(unsigned char *buf, int n);
    virtual void flush();
    virtual int get_error();

protected:
    output_channel *channel;  // not owned

private:
    writer(const writer &) = delete;
    writer &operator=(const writer &) = delete;
};

#endif
