// Distribution client of the framework (stand-in): the network data stream
// of one distribution, handed out chunk by chunk.
//
// Here the stream serves a block from memory (net_stream_test_serve_buffer)
// or, when no buffer is set, the file that the request's octets name. Each
// read hands out a new block of at most the chunk size (65536 unless a test
// sets it), which the caller gives back with net_stream_free_buffer. Tests
// script failures of the open and of any read, and count every call.
#ifndef ULVEX_PLATFORM_NET_STREAM_H
#define ULVEX_PLATFORM_NET_STREAM_H

#include "base/ulvex_types.h"

extern "C" {

// The framework's sequence of octets.
struct _sequence_octet {
    zulong _maximum;
    zulong _length;
    unsigned char *_buffer;
};

// The framework's sequence of property sequences; opaque here.
struct _sequence_sequence_BXQ_Vorn2_Property;

typedef struct net_stream_state *net_stream_t;

// Read statuses besides a chunk's length and 0 at the end.
enum {
    net_stream_canceled = -2,
    net_stream_paused = -3,
    net_stream_expired = -4
};

// A handle on the distribution's stream, or null when it cannot be opened.
ULVEX_EXPORT net_stream_t net_stream_open(_sequence_octet *request);
// *buffer gets the next chunk; its length, 0 at the end, or a negative
// status (then *buffer is left alone). May raise a framework exception.
ULVEX_EXPORT zlong net_stream_read(net_stream_t s, char **buffer);
// Gives back a chunk that net_stream_read handed out.
ULVEX_EXPORT void net_stream_free_buffer(net_stream_t s, char *buffer);
// Closes the stream and frees the handle; 0, or -1 for a null handle.
ULVEX_EXPORT int net_stream_close(net_stream_t s);
// Writes back to the distribution: counted and dropped here. 0 or the count;
// negative on a null handle or when the test scripts a write failure.
ULVEX_EXPORT int net_stream_write_begin(net_stream_t s);
ULVEX_EXPORT int net_stream_write(net_stream_t s, unsigned char *buffer, int n);
ULVEX_EXPORT int net_stream_write_end(net_stream_t s);
// Stores a changed table of contents; 0 here.
ULVEX_EXPORT int net_stream_save_modified_toc(net_stream_t s, _sequence_sequence_BXQ_Vorn2_Property *p);

// ---- test controls (process-wide) ------------------------------------------
// Status a scripted read gives to raise a framework exception instead.
const zlong net_stream_test_raise = 1;

// Serves a copy of the bytes at the next opens (null: serve files again).
ULVEX_EXPORT void net_stream_test_serve_buffer(const unsigned char *data, zlong length);
// The chunk size of the next reads (below 1: 65536).
ULVEX_EXPORT void net_stream_test_set_chunk(zlong size);
// Makes the next opens fail (1) or succeed again (0).
ULVEX_EXPORT void net_stream_test_fail_open(int on);
// The nth read from now (1 the next) gives `status` (a negative status, or
// net_stream_test_raise) instead of a chunk; later reads serve normally.
ULVEX_EXPORT void net_stream_test_fail_read(int nth, zlong status);
// Makes writes (and write_begin, write_end) fail with -1 (1) or not (0).
ULVEX_EXPORT void net_stream_test_fail_write(int on);
// Counters since the last reset.
ULVEX_EXPORT int net_stream_test_calls();        // every call of the client
ULVEX_EXPORT int net_stream_test_reads();        // net_stream_read
ULVEX_EXPORT int net_stream_test_chunks();       // chunks handed out
ULVEX_EXPORT int net_stream_test_frees();        // chunks given back
ULVEX_EXPORT int net_stream_test_bad_frees();    // give-backs of no chunk held out
ULVEX_EXPORT int net_stream_test_outstanding();  // chunks out, not given back
ULVEX_EXPORT int net_stream_test_closes();
ULVEX_EXPORT zlong net_stream_test_bytes_written();
// Serving files again, default chunk, no failures, counters at 0. Chunks
// still out are freed and streams still open closed (their handles are gone).
ULVEX_EXPORT void net_stream_test_reset();

}  // extern "C"

#endif
