/*
 * Defines the virtual destructor through which trace::terminate deletes its streams.
 */
#include "text/trace_stream.h"

trace_stream::~trace_stream() {}
