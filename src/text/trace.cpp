#include "text/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "base/sys_calls.h"
#include "text/default_trace_style.h"
#include "text/enlarged_trace_style.h"
#include "text/process_trace_style.h"
#include "text/stdio_trace_stream.h"
#include "text/ten_trace_style.h"
#include "text/time_trace_style.h"
#include "text/unlimited_trace_style.h"

int trace::_level = 0;
zulong trace::_trace_size = 1000000;
trace_style *trace::_trace_style = nullptr;
zlong trace::_init_thread = 0;
trace_stream *trace::_stream[2] = {nullptr, nullptr};
int trace::_curr_stream = 0;
int trace::_is_changing_phase = 0;
zlong trace::_process_pid = 0;
int trace::_curr_file_num = 0;
int trace::_tpc_file = -1;
char trace::_tprefix[1024];
char trace::_tfile[1024];
char trace::_line_buffer[1024];

namespace {

const size_t name_size = sizeof trace::_tfile;
// Longest line text: the line end and the terminating NUL always fit after it.
const size_t line_text_max = sizeof trace::_line_buffer - 2;

char system_error_buffer[128];

// The prefix fitted its buffer; without it no trace or counter file is named.
int prefix_fits = 0;

// Set while a full file is being replaced: lines from code that the switch
// calls (the styles use ustring) would overwrite the pending line.
int in_switch = 0;

// Tracing never changes the error code that the traced method reports.
class errno_keeper {
public:
    errno_keeper() : saved(errno) {}
    ~errno_keeper() { errno = saved; }

private:
    int saved;
};

int stream_open() { return trace::_stream[trace::_curr_stream] != nullptr && !in_switch; }

// Appends as much of `s` as fits before the room kept for the line end.
void append_to_line(const char *s) {
    size_t used = strnlen(trace::_line_buffer, line_text_max);
    size_t n = strnlen(s, line_text_max - used);
    memcpy(trace::_line_buffer + used, s, n);
    trace::_line_buffer[used + n] = 0;
}

// The number at the start of the counter text, read as atoi does but kept in range.
int counter_number(const char *text) {
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

// prefix + part + ".trc" into `out`; 0 (and an empty name) when it does not fit.
int make_trace_file_name(char *out, const char *part) {
    out[0] = 0;
    if (!prefix_fits) return 0;
    int n = snprintf(out, name_size, "%s%s.trc", trace::_tprefix, part);
    if (n < 0 || (size_t)n >= name_size) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

}  // namespace

const char *trace::tag_of(int line_level) {
    switch (line_level) {
    case 1: return TRACE_FATAL;
    case 2: return TRACE_ERROR;
    case 3: return TRACE_WARNING;
    default: return line_level < 1 ? TRACE_FATAL : TRACE_INFO;
    }
}

int trace::begin_initialize() {
    setlocale(LC_ALL, "");
    if (_stream[_curr_stream] != nullptr || _init_thread != 0) return 0;
    // From here on initialisation has begun: it is never repeated in this process.
    _init_thread = getThreadID();
    _level = 0;
    return 1;
}

void trace::initialize(const char *program, const char *directory, int level, zulong size,
                       int style) {
    if (!begin_initialize()) return;
    // No profiler here: it takes its settings from the configuration, which
    // this form does not read.

    const char *dir = directory != nullptr ? directory : "";
    _trace_size = size;
    _level = level;
    if (_level == 0) return;
    if (getThreadID() != _init_thread) return;
    open_trace_files(program, dir, style);
}

void trace::open_trace_files(const char *program, const char *directory, int style) {
    // Base name: the program name up to its first digit or '.'.
    char base[1024];
    size_t b = 0;
    if (program != nullptr) {
        while (b < sizeof base - 1 && program[b] != 0 && program[b] != '.' &&
               !(program[b] >= '0' && program[b] <= '9')) {
            base[b] = program[b];
            ++b;
        }
    }
    base[b] = 0;

    size_t dlen = strlen(directory);
    const char *sep = (dlen == 0 || directory[dlen - 1] == '/') ? "" : "/";
    int n = snprintf(_tprefix, sizeof _tprefix, "%s%s%s", directory, sep, base);
    prefix_fits = n >= 0 && (size_t)n < sizeof _tprefix;
    if (!prefix_fits) _tprefix[0] = 0;

    int existed = 0;
    _tpc_file = -1;
    char counter[1024];
    if (prefix_fits) {
        n = snprintf(counter, sizeof counter, "%s.tpc", _tprefix);
        if (n >= 0 && (size_t)n < sizeof counter) {
            struct stat st;
            existed = sys::stat(counter, &st) == 0;
            _tpc_file = sys::open(counter, O_RDWR | O_CREAT, 0600);
        }
    }

    _process_pid = (zlong)getpid();
    _trace_style = get_trace_style(style);
    get_trace_file(existed ? 1 : 0);
    _stream[_curr_stream] = new (std::nothrow) stdio_trace_stream(_tfile);
}

trace_style *trace::get_trace_style(int style) {
    switch (style) {
    case 1: return new (std::nothrow) unlimited_trace_style;
    case 2: return new (std::nothrow) ten_trace_style;
    case 3: {
        process_trace_style *p = new (std::nothrow) process_trace_style;
        if (p != nullptr) p->set_process_pid((zulong)_process_pid);
        return p;
    }
    case 4:
    case 5: {
        time_trace_style *t = new (std::nothrow) time_trace_style;
        if (t != nullptr) t->set_fmt(ustring(style == 4 ? "%H" : "d%dh%H"));
        return t;
    }
    default:
        if (style >= 10) {
            enlarged_trace_style *e = new (std::nothrow) enlarged_trace_style;
            if (e != nullptr) e->set_limit((unsigned int)style);
            return e;
        }
        return new (std::nothrow) default_trace_style;
    }
}

void trace::get_trace_file(int reading) {
    int n = 1;
    if (reading && _tpc_file >= 0) {
        char buf[26];
        ssize_t r = sys::pread(_tpc_file, buf, 25, 0);
        if (r > 0) {
            buf[r] = 0;
            n = counter_number(buf);
        }
    }
    if (_trace_style == nullptr) {
        _tfile[0] = 0;
        return;
    }

    // Only the process still on the counter's file moves the counter on; the
    // others follow it.
    int advance = n == _curr_file_num;
    char part_buf[trace_style::part_size];
    char text_buf[trace_style::text_size];
    part_buf[0] = text_buf[0] = 0;
    char *part = part_buf;
    char *text = text_buf;
    _curr_file_num = _trace_style->get_next_file(n, &part, &text, advance);
    make_trace_file_name(_tfile, part);

    if (advance || !reading) {
        // Written in place and never truncated: readers take the number at the start.
        char line[trace_style::text_size + 2];
        int len = snprintf(line, sizeof line, "%s\n", text);
        if (_tpc_file >= 0 && len > 0 && sys::pwrite(_tpc_file, line, (size_t)len, 0) < 0) {
            // lost: processes no longer follow one another
        }
        // A cycle always starts on an empty file.
        _trace_style->get_next_file(_curr_file_num, &part, &text, 1);
        char next[name_size];
        if (make_trace_file_name(next, part)) sys::unlink(next);
    }
}

void trace::prepare_header(const char *tag, const char *name) {
    if (!stream_open()) return;
    errno_keeper keep;
    int n = snprintf(_line_buffer, sizeof _line_buffer, "[%ld] ", (long)_process_pid);
    size_t used = n > 0 ? (size_t)n : 0;
    _line_buffer[used] = 0;
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr ||
        strftime(_line_buffer + used, line_text_max + 1 - used, "%c", &local) == 0)
        _line_buffer[used] = 0;
    append_to_line(tag != nullptr ? tag : "");
    append_to_line(name != nullptr ? name : "");
}

void trace::prepare_text(const char *format, ...) {
    if (!stream_open()) return;
    errno_keeper keep;
    append_to_line(" ");
    size_t used = strnlen(_line_buffer, line_text_max);
    if (format != nullptr) {
        va_list ap;
        va_start(ap, format);
        // Bounded: a long text is cut and the line end still follows it.
        int r = vsnprintf(_line_buffer + used, line_text_max + 1 - used, format, ap);
        va_end(ap);
        if (r < 0) _line_buffer[used] = 0;
    }
    used = strnlen(_line_buffer, line_text_max);
    _line_buffer[used] = '\n';
    _line_buffer[used + 1] = 0;
}

void trace::write_trace_text() {
    errno_keeper keep;
    if (!stream_open()) return;

    int switched = 0;
    zulong len = (zulong)strlen(_line_buffer);
    if (!_is_changing_phase && (zulong)(_stream[_curr_stream]->size() + len) > _trace_size) {
        in_switch = 1;
        get_trace_file(1);
        trace_stream *next = new (std::nothrow) stdio_trace_stream(_tfile);
        in_switch = 0;
        if (next != nullptr) {
            _curr_stream = 1 - _curr_stream;
            _stream[_curr_stream] = next;
            _is_changing_phase = 1;
            switched = 1;
        }
    }

    _stream[_curr_stream]->writeline(_line_buffer);

    // The old file stays open until the line after the switch is written.
    if (_is_changing_phase && !switched) {
        int other = 1 - _curr_stream;
        delete _stream[other];
        _stream[other] = nullptr;
        _is_changing_phase = 0;
    }
}

void trace::terminate() {
    if (_stream[_curr_stream] == nullptr) return;
    delete _stream[0];
    delete _stream[1];
    _stream[0] = _stream[1] = nullptr;
    _is_changing_phase = 0;
    delete _trace_style;
    _trace_style = nullptr;
}

char *trace::system_error_to_string(zulong code) {
    snprintf(system_error_buffer, sizeof system_error_buffer, "System error %ld\n",
             (long)(zlong)code);
    return system_error_buffer;
}

char *trace::last_system_error_to_string() {
    return system_error_to_string((zulong)errno);
}
