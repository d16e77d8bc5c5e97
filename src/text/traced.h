// Tracing convention of a method: TRACED("class::method", own level) on entry,
// then TLOG(level, format, ...) for each further line.
#ifndef ULVEX_TEXT_TRACED_H
#define ULVEX_TEXT_TRACED_H

#include <new>

#include "text/q_entrypoint.h"
#include "text/trace.h"

// Where a line is traced from: the method's name and its own level. A helper
// that traces on behalf of its caller takes one (the caller passes TRACE_SITE).
struct trace_site {
    const char *name;
    int own;
};

// Own levels: a method's info lines (level 4) and its entry and exit lines
// show at global level 5 for most methods; a method on a hot path is quiet:
// only its warnings and errors show below level 6.
const int default_own_level = 5;
const int quiet_own_level = 3;
// The level of the "return data" lines.
const int return_trace_level = 5;
// The levels of TLOG lines: a line shows at a global level of at least its own.
const int fatal_level = 1;
const int error_level = 2;
const int warning_level = 3;
const int info_level = 4;

// The scope of one traced method: its func_tracer, then its q_entrypoint.
// They are made only when tracing is at level 5 or more or the profiler is
// on as the method is entered; otherwise they would write and record
// nothing (the exit line follows the level captured on entry), and the
// scope costs one test on entry and one on exit.
class trace_scope {
public:
    trace_scope(const char *name, int own) : made(0) {
        if (__builtin_expect((trace::_level >= 5) | (q_entrypoint::_profiling != 0), 0)) open(name, own);
    }
    ~trace_scope() {
        if (__builtin_expect(made != 0, 0)) close();
    }
    // The method's profiler entry, for its bookmarks.
    q_entrypoint &entry() {
        if ((made & entry_made) == 0) {
            // What the method's entry would have been: nothing recorded.
            new (entry_room) q_entrypoint();
            made |= entry_made;
        }
        return *entry_of();
    }

    trace_scope(const trace_scope &) = delete;
    trace_scope &operator=(const trace_scope &) = delete;

private:
    enum { tracer_made = 1, entry_made = 2 };

    __attribute__((noinline, cold)) void open(const char *name, int own) {
        new (tracer_room) func_tracer(name, trace::level(), own);
        made = tracer_made;
        new (entry_room) q_entrypoint(name);
        made |= entry_made;
    }
    // In the reverse order of their making, as locals would go.
    __attribute__((noinline, cold)) void close() {
        if (made & entry_made) entry_of()->~q_entrypoint();
        if (made & tracer_made) tracer_of()->~func_tracer();
        made = 0;
    }
    func_tracer *tracer_of() { return std::launder(reinterpret_cast<func_tracer *>(tracer_room)); }
    q_entrypoint *entry_of() { return std::launder(reinterpret_cast<q_entrypoint *>(entry_room)); }

    alignas(func_tracer) unsigned char tracer_room[sizeof(func_tracer)];
    alignas(q_entrypoint) unsigned char entry_room[sizeof(q_entrypoint)];
    int made;  // which of the two exist
};

#define TRACED(method_name, own)                                   \
    const char *const ztr_name_ = (method_name);                   \
    const int ztr_own_ = (own);                                    \
    trace_scope ztr_scope_(ztr_name_, ztr_own_)

// The site of the enclosing TRACED method, to hand to a helper.
#define TRACE_SITE (trace_site{ztr_name_, ztr_own_})
// Opens a helper's lines (TLOG, TRETURN) as those of the site it was handed;
// unlike TRACED it traces no entry or exit of its own.
#define TRACE_FOR(site)                                            \
    const char *const ztr_name_ = (site).name;                     \
    const int ztr_own_ = (site).own

#define TLOG_AT(site, line_level, ...)                                  \
    do {                                                                \
        const trace_site ztr_at_ = (site);                              \
        if (trace::passes((line_level), ztr_at_.own)) {                 \
            trace::prepare_header(trace::tag_of(line_level), ztr_at_.name); \
            trace::prepare_text(__VA_ARGS__);                           \
            trace::write_trace_text();                                  \
        }                                                               \
    } while (0)

#define TLOG(line_level, ...) TLOG_AT(TRACE_SITE, line_level, __VA_ARGS__)

// Trace "return data = ..." and return the value, evaluated once.
#define ZTR_RETURN(format, cast, v)                                    \
    do {                                                                \
        const auto ztr_value_ = (v);                                    \
        TLOG(return_trace_level, "return data = " format, (cast)ztr_value_); \
        return ztr_value_;                                              \
    } while (0)
#define TRETURN(v) ZTR_RETURN("%d", int, v)
#define TRETURN_HEX(v) ZTR_RETURN("%x", unsigned, v)
#define TRETURN_LONG(v) ZTR_RETURN("%ld", long, v)
#define TRETURN_TEXT(v) ZTR_RETURN("%s", const char *, v)

#endif
