// Memory blocks of the framework (stand-in). Blocks that framework functions
// hand over (for example the data of ioch_recv) are released with mg_free.
#ifndef ULVEX_PLATFORM_MG_MEM_H
#define ULVEX_PLATFORM_MG_MEM_H

#include <cstddef>

#include "base/ulvex_types.h"

extern "C" {

// A block of n bytes (at least one byte is reserved, so n of 0 gives a block
// too), or null when memory is short.
ULVEX_EXPORT void *mg_malloc(size_t n);

// Resizes p (null: a new block). Null when memory is short; p stays valid then.
ULVEX_EXPORT void *mg_realloc(void *p, size_t n);

// A copy of the zero-terminated s, or null (also for a null s).
ULVEX_EXPORT char *mg_strdup(const char *s);

// Releases a block of these functions; null is ignored.
ULVEX_EXPORT void mg_free(void *p);

// Test hook: the number of blocks handed out and not yet released.
ULVEX_EXPORT long mg_test_live_blocks();

}  // extern "C"

#endif
