// Receiver of finished trace lines.
#ifndef ULVEX_TEXT_TRACE_STREAM_H
#define ULVEX_TEXT_TRACE_STREAM_H

#include "base/ulvex_types.h"

class trace_stream {
public:
    virtual ~trace_stream();
    virtual int writeline(const char *line) = 0;
    // The number of bytes the stream's file holds now (lines of other processes included).
    virtual zulong size() = 0;
};

#endif
