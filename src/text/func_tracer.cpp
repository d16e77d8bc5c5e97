/*
 * Writes the entry and exit lines of a traced method: header first, then the text, then the
 * output.
 */
#include "text/trace.h"

void func_tracer::write_entry() const {
    trace::prepare_header(TRACE_INFO, name);
    trace::prepare_text("%s", ">>>> ENTRY >>>>> ");
    trace::write_trace_text();
}

void func_tracer::write_exit() const {
    trace::prepare_header(TRACE_INFO, name);
    trace::prepare_text("%s", "<<<<< EXIT <<<<<");
    trace::write_trace_text();
}
