// Tracing convention of a method: TRACED("class::method", own level) on entry,
// then TLOG(level, format, ...) for each further line.
#ifndef ULVEX_TEXT_TRACED_H
#define ULVEX_TEXT_TRACED_H

#include "text/q_entrypoint.h"
#include "text/trace.h"

#define TRACED(method_name, own)                                   \
    const char *const ztr_name_ = (method_name);                   \
    const int ztr_own_ = (own);                                    \
    func_tracer ztr_tracer_(ztr_name_, trace::level(), ztr_own_);  \
    q_entrypoint ztr_entry_(ztr_name_)

#define TLOG(line_level, ...)                                      \
    do {                                                           \
        if (trace::passes((line_level), ztr_own_)) {               \
            trace::prepare_header(trace::tag_of(line_level), ztr_name_); \
            trace::prepare_text(__VA_ARGS__);                      \
            trace::write_trace_text();                             \
        }                                                          \
    } while (0)

#define TRETURN_INT(v) TLOG(5, "return data = %d", (int)(v))

#endif
