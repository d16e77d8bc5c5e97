// Per-method scope object of the entry-point profiler.
#ifndef ULVEX_TEXT_Q_ENTRYPOINT_H
#define ULVEX_TEXT_Q_ENTRYPOINT_H

#include "base/ulvex_types.h"

class ustring;

// What an entry point asks of the profiler, which lives above text/. The
// profiler's init installs its table; until then no entry is recorded.
struct profiler_calls {
    zulong (*thread_id)();
    int (*halted)(zulong thread);
    int (*is_entry_enabled)(ustring &name);
    void (*entry)(ustring &name, zulong thread);
    void (*exit)(zulong thread);
    void (*bookmark)(ustring &tag, zulong thread);
    int (*exists)();
    int (*enabled)();
};

// Opened by every traced method right after its func_tracer. Inline because
// it sits on the path of nearly every call: with profiling off it costs one
// test of a plain flag.
class ULVEX_EXPORT q_entrypoint {
public:
    explicit q_entrypoint(const char *name) : thread(0), entered(0) {
        if (_profiling) enter(name);
    }
    explicit q_entrypoint(ustring &name) : thread(0), entered(0) {
        if (_profiling) enter(name);
    }
    virtual ~q_entrypoint() {
        if (entered) leave();
    }
    // Records the entry when the name is one the profiler records.
    void init(ustring &name);
    void bookmark(ustring &tag);
    void bookmark(const char *tag);

    q_entrypoint(const q_entrypoint &) = delete;
    q_entrypoint &operator=(const q_entrypoint &) = delete;

private:
    friend class q_profiler;
    friend class trace_scope;

    // An entry that records nothing, as one made while profiling is off.
    q_entrypoint() : thread(0), entered(0) {}

    void enter(const char *name);
    void enter(ustring &name);
    void leave();

    // Set by q_profiler while an enabled profiler exists.
    static int _profiling;
    // Number of the current profiler; an entry keeps it in `entered`.
    static int _generation;
    // Installed by q_profiler::init; null before.
    static const profiler_calls *_calls;

    zulong thread;
    int entered;  // not 0: recorded by the profiler of that number, to be left
};

#endif
