#include "text/q_entrypoint.h"

#include "text/q_profiler.h"
#include "text/ustring.h"

// No tracing here: these run inside every traced method.

int q_entrypoint::_profiling = 0;
int q_entrypoint::_generation = 0;

void q_entrypoint::enter(const char *name) {
    thread = get_thread_id();
    if (q_profiler::halted(thread)) return;
    ustring text(name);
    init(text);
}

void q_entrypoint::enter(ustring &name) {
    thread = get_thread_id();
    if (q_profiler::halted(thread)) return;
    init(name);
}

void q_entrypoint::init(ustring &name) {
    if (!q_profiler::is_entry_enabled(name)) return;
    q_profiler::entry(name, thread);
    entered = _generation;
}

void q_entrypoint::leave() {
    // The profiler that recorded the entry may have ended since: then there
    // is nothing to leave.
    if (entered == _generation && q_profiler::get_instance() != nullptr) q_profiler::exit(thread);
    entered = 0;
}

void q_entrypoint::bookmark(ustring &tag) {
    if (!q_profiler::profiler_enabled()) return;
    zulong t = get_thread_id();
    if (q_profiler::halted(t)) return;
    q_profiler::bookmark(tag, t);
}

void q_entrypoint::bookmark(const char *tag) {
    if (!q_profiler::profiler_enabled() || tag == nullptr) return;
    ustring text(tag);
    bookmark(text);
}
