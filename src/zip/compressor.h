// Raw deflate engine over zlib (no zlib header, no Adler-32 trailer, as zip
// members need). The caller hands in input and output buffers; every
// non-finishing compress() asks zlib for a partial flush.
#ifndef ULVEX_ZIP_COMPRESSOR_H
#define ULVEX_ZIP_COMPRESSOR_H

#include "base/ulvex_types.h"

struct z_stream_s;

class ULVEX_EXPORT compressor {
public:
    // Level -1 is zlib's default level; valid levels are -1 and 0..9.
    compressor();
    explicit compressor(int level);
    ~compressor();

    // (Re)starts a raw deflate stream (window bits -15, memory level 8,
    // default strategy). The second argument is not used.
    void init(int level, int unused);

    // buf/len become the next input, replacing any unconsumed input.
    void set_input(unsigned char *buf, int len);
    int set_dictionary(unsigned char *buf, int len);
    // 0..2 (default, filtered, Huffman only); the same value makes no zlib call.
    int set_strategy(int s);
    // -1 or 0..9; the current level makes no zlib call. Returns zlib's result:
    // 0 when taken, -5 when data of the old level still waits to be flushed
    // (between members and right after a compress that emptied the input it
    // is taken); the level is kept only when zlib took it.
    int set_level(int l);

    // True when all input was consumed, and also once the engine has failed,
    // so that a "compress until it needs input" loop always ends.
    int needs_input();
    void finish();
    int finished();
    // Deflates into buf (at most len bytes) and returns the number of bytes
    // written there; 0 once the engine has failed.
    int compress(unsigned char *buf, int len);

    zulong get_total_in();
    zulong get_total_out();

    // Starts a new stream with the same level and strategy.
    void reset();
    void end();

    // 0, or the zlib error that stopped the engine (negative; -4 when the
    // stream could not be allocated). A failed engine does no further work
    // until a reset() succeeds.
    int get_status() const { return status; }
    int get_level() const { return level; }

private:
    compressor(const compressor &) = delete;
    compressor &operator=(const compressor &) = delete;

    void fail(int zlib_result, const char *what);
    int params(int l, int s);

    int level;
    int strategy;
    int finish_called;
    int is_finished;
    z_stream_s *stream;
    int status;
    int initialised;  // deflateInit2_ succeeded and deflateEnd is still due
};

#endif
