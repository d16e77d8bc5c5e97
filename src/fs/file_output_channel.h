// Byte sink over a file: each write is one unbuffered transfer of the
// channel's own file_handle; failures show only through get_error().
#ifndef ULVEX_FS_FILE_OUTPUT_CHANNEL_H
#define ULVEX_FS_FILE_OUTPUT_CHANNEL_H

#include "base/output_channel.h"
#include "fs/file_handle.h"
#include "base/ulvex_types.h"

class zq_pathname;

class ULVEX_EXPORT file_output_channel : public output_channel {
public:
    // append 0 creates or empties the file; otherwise it must exist and is
    // written at its end.
    file_output_channel(const zq_pathname &path, int append);
    // Writes through a duplicate of h's descriptor, sharing its file offset.
    explicit file_output_channel(file_handle &h);
    file_output_channel();

    void init(const zq_pathname &path, int append, int create);
    void _init(const zq_pathname &path, int flags);

    int write(int c) override;
    int write(unsigned char *buf, int len) override;
    void flush() override;
    void close() override;
    int get_error() override;
    ~file_output_channel() override;

    file_handle *get_fd() { return &fd; }

private:
    file_output_channel(const file_output_channel &) = delete;
    file_output_channel &operator=(const file_output_channel &) = delete;

    file_handle fd;
    zlong error;
};

#endif
