#include "text/q_entrypoint.h"

#include "text/ustring.h"

// No tracing here: these run inside every traced method.

int q_entrypoint::_profiling = 0;
int q_entrypoint::_generation = 0;
const profiler_calls *q_entrypoint::_calls = nullptr;

void q_entrypoint::enter(const char *name) {
    if (_calls == nullptr) return;
    thread = _calls->thread_id();
    if (_calls->halted(thread)) return;
    ustring text(name);
    init(text);
}

void q_entrypoint::enter(ustring &name) {
    if (_calls == nullptr) return;
    thread = _calls->thread_id();
    if (_calls->halted(thread)) return;
    init(name);
}

void q_entrypoint::init(ustring &name) {
    if (_calls == nullptr || !_calls->is_entry_enabled(name)) return;
    _calls->entry(name, thread);
    entered = _generation;
}

void q_entrypoint::leave() {
    // The profiler that recorded the entry may have ended since: then there
    // is nothing to leave.
    if (entered == _generation && _calls != nullptr && _calls->exists()) _calls->exit(thread);
    entered = 0;
}

void q_entrypoint::bookmark(ustring &tag) {
    if (_calls == nullptr || !_calls->enabled()) return;
    zulong t = _calls->thread_id();
    if (_calls->halted(t)) return;
    _calls->bookmark(tag, t);
}

void q_entrypoint::bookmark(const char *tag) {
    if (_calls == nullptr || !_calls->enabled() || tag == nullptr) return;
    ustring text(tag);
    bookmark(text);
}
