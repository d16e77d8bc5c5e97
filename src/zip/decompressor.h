// Raw inflate engine over zlib. It keeps zlib's last result as its status;
// once that status is negative the engine refuses all further work, even a
// reset().
#ifndef ULVEX_ZIP_DECOMPRESSOR_H
#define ULVEX_ZIP_DECOMPRESSOR_H

#include "base/ulvex_types.h"

struct z_stream_s;

class ULVEX_EXPORT decompressor {
public:
    decompressor();
    ~decompressor();

    // Starts a raw inflate stream (window bits -15) and returns the status.
    // The argument is not used.
    int init(int unused);

    int set_input(unsigned char *buf, int len);
    int set_dictionary(unsigned char *buf, int len);
    // Inflates into buf and returns the number of bytes written there, or -1
    // when the status was already negative or the arguments are bad. A call
    // without input that can make no progress fails for good (-5): give
    // input whenever needs_input() is true.
    int decompress(unsigned char *buf, int len);

    int needs_input();
    int needs_dictionary() const { return dictionary_needed; }
    int finished() const { return is_finished; }
    // 0 ok, 1 end of stream, 2 dictionary wanted, negative: failed for good.
    int get_status() const { return status; }

    // Input bytes given but not consumed yet (after the end of the stream:
    // the bytes that follow it).
    int get_remaining();
    zulong get_total_in();
    zulong get_total_out();

    // A new stream; unconsumed input is dropped. A failed engine keeps its
    // negative status.
    int reset();
    int end();

private:
    decompressor(const decompressor &) = delete;
    decompressor &operator=(const decompressor &) = delete;

    int check_buf_len(unsigned char *buf, int len);

    int is_finished;
    int dictionary_needed;
    z_stream_s *stream;
    int status;
    int initialised;  // inflateInit2_ succeeded and inflateEnd is still due
};

#endif
