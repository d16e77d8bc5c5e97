#include "text/stdio_trace_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/sys_calls.h"
#include "text/trace.h"

stdio_trace_stream::stdio_trace_stream(const char *file_name) : fd(-1) {
    // O_APPEND keeps whole lines of processes that share the file apart.
    fd = sys::open(file_name, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) {
        fd = STDERR_FILENO;
        if (trace::level() > 0)
            fprintf(stderr, "Could not open trace file %s, logging on stderr\n", file_name);
    }
}

stdio_trace_stream::~stdio_trace_stream() {
    if (fd != -1 && fd != STDERR_FILENO) sys::close(fd);
}

int stdio_trace_stream::writeline(const char *line) {
    if (fd == -1) return 0;
    // A failed or partial write is not repeated: tracing never fails the caller.
    return (int)sys::write(fd, line, strlen(line));
}

zulong stdio_trace_stream::size() {
    struct stat st;
    if (sys::fstat(fd, &st) != 0) return 0;
    return (zulong)st.st_size;
}
