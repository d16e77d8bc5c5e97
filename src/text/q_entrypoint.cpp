#include "text/q_entrypoint.h"

// The profiler is not part of the library yet: nothing is ever entered, so
// these have nothing to record.

void q_entrypoint::init(ustring &) {
    // PROFILER: when q_profiler::is_entry_enabled(name), q_profiler::entry(name, thread)
    // and entered = 1.
}

void q_entrypoint::bookmark(ustring &) {
    // PROFILER: when enabled and not halted, q_profiler::bookmark(tag, thread).
}

void q_entrypoint::bookmark(const char *) {
    // PROFILER: as bookmark(ustring &) with the tag made into a ustring.
}

void q_entrypoint::leave() {
    // PROFILER: q_profiler::exit(thread).
    (void)thread;
}
