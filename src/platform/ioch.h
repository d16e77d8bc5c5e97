// I/O channel functions of the framework (stand-in): a handle reads a block of
// memory or an open file descriptor, and each receive hands over its bytes in
// a new block that the caller releases with mg_free (platform/mg_mem.h).
//
// - ioch_mdata_init reads the caller's memory in place: it must outlive the
//   handle.
// - ioch_data_init takes its own copy of the data.
// - ioch_fd_init reads the descriptor from its current offset; disposing of
//   the handle leaves the descriptor open (it stays the caller's).
#ifndef ULVEX_PLATFORM_IOCH_H
#define ULVEX_PLATFORM_IOCH_H

#include "base/ulvex_types.h"

typedef struct ioch_stream *ioch_handle;

extern "C" {

// Each init gives a handle, or null for null data, a negative length, a
// negative descriptor or a lack of memory.
ULVEX_EXPORT ioch_handle ioch_mdata_init(char *data, zlong length);
ULVEX_EXPORT ioch_handle ioch_data_init(char *data, zlong length);
ULVEX_EXPORT ioch_handle ioch_fd_init(int fd);

// Receives at most `max` bytes: *buf (which the caller sets to null) gets a
// new block holding them. Returns the number of bytes, 0 when no more data
// comes (no block then), -1 on failure. A failed receive may still have
// stored a block in *buf: the caller releases it too.
ULVEX_EXPORT zlong ioch_recv(ioch_handle h, char **buf, zlong max);

// Skips at most n bytes; returns the number skipped, -1 on failure.
ULVEX_EXPORT zlong ioch_skip(ioch_handle h, zlong n);

// Releases the handle; null is ignored.
ULVEX_EXPORT void ioch_dispose(ioch_handle h);

// Test hooks. They act on every handle of the process.
// Each receive delivers at most `size` bytes (0 or less: no limit).
ULVEX_EXPORT void ioch_test_set_chunk(zlong size);
// After n more successful receives every receive fails (n < 0: never).
ULVEX_EXPORT void ioch_test_fail_after(int n);
// A faulty framework: each receive hands over up to `extra` bytes more than
// asked (taken from the source, so they are gone from it).
ULVEX_EXPORT void ioch_test_set_surplus(zlong extra);
// Counters of the calls of ioch_recv and ioch_dispose since the last reset.
ULVEX_EXPORT int ioch_test_recv_calls();
ULVEX_EXPORT int ioch_test_dispose_calls();
// Back to the plain behaviour, counters at 0.
ULVEX_EXPORT void ioch_test_reset();

}  // extern "C"

#endif
