// A trace file opened for appending, or standard error when it cannot be opened.
#ifndef ULVEX_TEXT_STDIO_TRACE_STREAM_H
#define ULVEX_TEXT_STDIO_TRACE_STREAM_H

#include "text/trace_stream.h"

class stdio_trace_stream : public trace_stream {
public:
    explicit stdio_trace_stream(const char *file_name);
    ~stdio_trace_stream() override;
    int writeline(const char *line) override;
    zulong size() override;

    stdio_trace_stream(const stdio_trace_stream &) = delete;
    stdio_trace_stream &operator=(const stdio_trace_stream &) = delete;

private:
    int fd;
};

#endif
