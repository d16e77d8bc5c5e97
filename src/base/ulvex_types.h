// Width types of the library. The wire and file formats were defined on a
// platform whose `long` is 32 bits; these names keep that width on every host.
#ifndef ULVEX_BASE_ULVEX_TYPES_H
#define ULVEX_BASE_ULVEX_TYPES_H

#include "base/ulvex_export.h"

#include <cstdint>

typedef int32_t zlong;    // a 32-bit "long" of the original platform
typedef uint32_t zulong;  // a 32-bit "unsigned long"
typedef unsigned short zunit;  // one 16-bit text unit

#endif
