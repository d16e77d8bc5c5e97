// Byte source over a file: each read is one unbuffered transfer of the
// channel's own file_handle. End of file gives -1 with get_error() 0.
#ifndef ULVEX_FS_FILE_INPUT_CHANNEL_H
#define ULVEX_FS_FILE_INPUT_CHANNEL_H

#include "base/input_channel.h"
#include "fs/file_handle.h"
#include "base/ulvex_types.h"

class ustring;
class zq_pathname;

class ULVEX_EXPORT file_input_channel : public input_channel {
public:
    explicit file_input_channel(const char *name);
    explicit file_input_channel(const ustring &name);
    explicit file_input_channel(const zq_pathname &path);
    file_input_channel(const zq_pathname &path, zlong offset);
    // Reads through a duplicate of h's descriptor: same file offset, but
    // closing the channel leaves h open.
    explicit file_input_channel(file_handle &h);

    int read() override;
    int read(unsigned char *buf, int len) override;
    zlong ignore(zlong n) override;
    void close() override;
    ~file_input_channel() override;
    int get_error() override;

    file_handle *get_fd() { return &fd; }

private:
    file_input_channel(const file_input_channel &) = delete;
    file_input_channel &operator=(const file_input_channel &) = delete;

    file_handle fd;
    zlong error;
};

#endif
