// Whole writes through the system-call layer to a descriptor that its
// opener keeps and closes (the temporary file of an atomic replacement):
// close() leaves it open. The first failure stays in get_error() (errno).
#ifndef ULVEX_PACKAGE_DESCRIPTOR_OUTPUT_CHANNEL_H
#define ULVEX_PACKAGE_DESCRIPTOR_OUTPUT_CHANNEL_H

#include "base/output_channel.h"

class ULVEX_EXPORT descriptor_output_channel : public output_channel {
public:
    explicit descriptor_output_channel(int fd) : fd(fd), error(0) {}
    int write(int c) override;
    int write(unsigned char *buf, int n) override;
    void flush() override {}
    void close() override {}
    int get_error() override { return error; }
    ~descriptor_output_channel() override {}

private:
    int fd;
    int error;
};

#endif
