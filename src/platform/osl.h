// Portability calls of the management framework (stand-in): environment
// variables and the time of day.
#ifndef ULVEX_PLATFORM_OSL_H
#define ULVEX_PLATFORM_OSL_H

#include <sys/time.h>

#include "base/ulvex_types.h"

extern "C" {

// The value of an environment variable, or null (also for a null name).
// The text stays the environment's.
ULVEX_EXPORT const char *osl_getenv(const char *name);

// The current time into *tv (tz is ignored); 0 on success, -1 for a null tv.
ULVEX_EXPORT int osl_gettimeofday(struct timeval *tv, void *tz);

// Test hooks. A source other than null answers osl_getenv in place of the
// process environment; null restores getenv.
typedef const char *(*osl_env_source)(const char *name);
ULVEX_EXPORT void osl_test_set_env_source(osl_env_source source);
// A non-null tv fixes the time that osl_gettimeofday gives; null restores
// the clock.
ULVEX_EXPORT void osl_test_set_time(const struct timeval *tv);

}  // extern "C"

#endif
