// Method run time of the management framework (stand-in): the endpoint's
// label, its cache directory, framework variables and the interpreter type.
//
// On a plain machine no framework is present: there is no label, no cache
// directory and no framework variable until a test sets them, and the
// interpreter type is "linux-" followed by the machine name that uname gives.
#ifndef ULVEX_PLATFORM_HRN_H
#define ULVEX_PLATFORM_HRN_H

#include "base/ulvex_types.h"

extern "C" {

// The endpoint's label, or null. The text stays the framework's.
ULVEX_EXPORT const char *hrn_get_label();

// The endpoint's cache directory, or null when the method run time is not
// available. The text stays the framework's.
ULVEX_EXPORT const char *hrn_get_cache_base();

// A copy of the framework variable's value that the caller releases with
// mg_free, or null when the variable is unknown (also for a null name).
ULVEX_EXPORT char *hrn_expand_variable(const char *name);

// The interpreter type text; the arguments select the form and are ignored
// here. The text stays the framework's.
ULVEX_EXPORT const char *get_interp(int which, int form);

// Test hooks. Each copies its texts; null removes the value again (for
// hrn_test_set_interp: back to the machine's own type).
ULVEX_EXPORT void hrn_test_set_label(const char *label);
ULVEX_EXPORT void hrn_test_set_cache_base(const char *dir);
// 1 when set, 0 when no room is left (a fixed number of variables) or the
// name is null.
ULVEX_EXPORT int hrn_test_set_variable(const char *name, const char *value);
ULVEX_EXPORT void hrn_test_set_interp(const char *type);
// Everything back to the plain-machine answers.
ULVEX_EXPORT void hrn_test_reset();

}  // extern "C"

#endif
