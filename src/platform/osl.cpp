/*
 * Passes environment and clock queries on to the C library unless a test has set a source or fixed
 * the time; each override is process-wide and lasts until it is replaced or cleared with null.
 */
#include "platform/osl.h"

#include <cstdlib>

namespace {

osl_env_source env_source = nullptr;
int time_fixed = 0;
struct timeval fixed_time;

}  // namespace

extern "C" {

const char *osl_getenv(const char *name) {
    if (name == nullptr) return nullptr;
    if (env_source != nullptr) return env_source(name);
    return getenv(name);
}

int osl_gettimeofday(struct timeval *tv, void *) {
    if (tv == nullptr) return -1;
    if (time_fixed) {
        *tv = fixed_time;
        return 0;
    }
    return gettimeofday(tv, nullptr);
}

void osl_test_set_env_source(osl_env_source source) { env_source = source; }

void osl_test_set_time(const struct timeval *tv) {
    time_fixed = tv != nullptr;
    if (tv != nullptr) fixed_time = *tv;
}

}  // extern "C"
