// Raw inflate engine over ISA-L's streaming inflate where the library is
// built with it, else over zlib; either way it keeps zlib's result codes as
// its status. Once that status is negative the engine refuses all further
// work, even a reset().
#ifndef ULVEX_ZIP_DECOMPRESSOR_H
#define ULVEX_ZIP_DECOMPRESSOR_H

#include "base/ulvex_types.h"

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
    // the bytes that follow it), the last ones of the input last given.
    int get_remaining();
    // After the end of the stream: bytes that follow it which the engine had
    // read ahead from input given before the last set_input(); they come
    // before the get_remaining() ones. Copies them (at most read_ahead_max)
    // to out and returns their count; always 0 over zlib.
    enum { read_ahead_max = 8 };
    int get_read_ahead(unsigned char *out);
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
    struct state;  // the inflate library's stream, with our own counts
    state *stream;
    int status;
    int initialised;  // the stream was set up and its end is still due
};

#endif
