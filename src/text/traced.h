// Tracing convention of a method: TRACED("class::method", own level) on entry,
// then TLOG(level, format, ...) for each further line.
#ifndef ULVEX_TEXT_TRACED_H
#define ULVEX_TEXT_TRACED_H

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

#define TRACED(method_name, own)                                   \
    const char *const ztr_name_ = (method_name);                   \
    const int ztr_own_ = (own);                                    \
    func_tracer ztr_tracer_(ztr_name_, trace::level(), ztr_own_);  \
    q_entrypoint ztr_entry_(ztr_name_)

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
