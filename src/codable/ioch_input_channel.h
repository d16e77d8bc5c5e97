// Input channel over the framework's i/o channel functions: a block of
// memory, a data block or an open file descriptor that the host hands over.
#ifndef ULVEX_CODABLE_IOCH_INPUT_CHANNEL_H
#define ULVEX_CODABLE_IOCH_INPUT_CHANNEL_H

#include "base/input_channel.h"
#include "platform/ioch.h"

class ULVEX_EXPORT ioch_input_channel : public input_channel {
public:
    // Error codes of get_error().
    static constexpr int no_handle = 2;
    static constexpr int receive_failed = 11;

    ioch_input_channel(char *data, zlong length);
    ioch_input_channel(char *data, zlong length, int);
    explicit ioch_input_channel(int fd);

    int read() override;
    // Unlike most channels, n below 1 gives -1 (and no receive).
    int read(unsigned char *buf, int n) override;
    zlong ignore(zlong n) override;
    void close() override;
    ~ioch_input_channel() override;
    int get_error() override;

private:
    ioch_input_channel(const ioch_input_channel &) = delete;
    ioch_input_channel &operator=(const ioch_input_channel &) = delete;

    void take(ioch_handle h);

    ioch_handle handle;  // owned; null when none was given and after close()
    zlong error;
};

#endif
