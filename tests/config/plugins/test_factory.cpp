// A plug-in library that only supplies a class factory, for the tests of the
// library loader.
#include "text/ustring.h"

extern "C" ULVEX_EXPORT codable *make_LoaderProbe() { return new ustring("made by the factory plug-in"); }

// Every test plug-in has this name, so that the first library in table order
// that is searched can be seen.
extern "C" ULVEX_EXPORT const char *test_plugin_name() { return "factory"; }
