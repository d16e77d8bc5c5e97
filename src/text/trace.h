// Process-wide diagnostic log: levels, the line format, trace files.
#ifndef ULVEX_TEXT_TRACE_H
#define ULVEX_TEXT_TRACE_H

#include "base/ulvex_types.h"

class trace_stream;
class trace_style;
class variable_list;

#define TRACE_FATAL " [F] "
#define TRACE_ERROR " [E] "
#define TRACE_WARNING " [W] "
#define TRACE_INFO " [I] "

// All state is static plain data; nothing is set up before initialize.
class ULVEX_EXPORT trace {
public:
    // Set tracing up once per process; every later call only sets the locale
    // (defined in tracing/trace_setup.cpp, above the configuration it reads)
    // again. The directory may be null: the product directory is used then.
    // Level, size and style come from the configuration.
    static void initialize(const char *program, const char *directory);
    // The same with the level, size and style given; the configuration is
    // not read and the profiler is not started.
    static void initialize(const char *program, const char *directory, int level, zulong size,
                           int style);
    // Directory, level and size from the list ("product_dir", else DBDIR;
    // "trace_level"; "trace_size"), style 0, no profiler.
    static void initialize_webui(const char *program, const variable_list &list);
    static int level() { return _level; }
    // A line is built in three calls: header, text (exactly once), write.
    static void prepare_header(const char *tag, const char *name);
    static void prepare_text(const char *format, ...) __attribute__((format(printf, 1, 2)));
    static void write_trace_text();
    static void terminate();
    static zlong getThreadID() { return -1; }
    static char *system_error_to_string(zulong code);
    static char *last_system_error_to_string();

    // The gate of one line of level `line_level` in a method of own level `own_level`.
    static int passes(int line_level, int own_level) {
        if (_level < line_level) return 0;
        return line_level <= 1 || own_level >= line_level || _level >= 6;
    }
    static const char *tag_of(int line_level);

    static trace_style *get_trace_style(int style);
    static void get_trace_file(int reading);

    static int _level;
    static zulong _trace_size;
    static trace_style *_trace_style;
    static zlong _init_thread;
    static trace_stream *_stream[2];
    static int _curr_stream;
    static int _is_changing_phase;
    static zlong _process_pid;
    static int _curr_file_num;
    static int _tpc_file;
    static char _tprefix[1024];
    static char _tfile[1024];
    static char _line_buffer[1024];

private:
    // Steps every initialisation shares: the locale, and the one-time claim.
    // 0 when tracing was set up (or begun) before.
    static int begin_initialize();
    static void open_trace_files(const char *program, const char *directory, int style);
};

// Writes the entry and exit lines of one traced method. Inline so that a
// traced call costs a few stores and one test while tracing is off.
class ULVEX_EXPORT func_tracer {
public:
    func_tracer(const char *name, int level, int own_level)
        : name(name), level(level), own_level(own_level) {
        if (writes()) write_entry();
    }
    // The exit line follows the level captured on entry, not the current one.
    virtual ~func_tracer() {
        if (writes()) write_exit();
    }

    func_tracer(const func_tracer &) = delete;
    func_tracer &operator=(const func_tracer &) = delete;

private:
    int writes() const { return level >= 5 && (own_level >= 5 || level >= 6); }
    void write_entry() const;
    void write_exit() const;

    const char *name;
    int level;
    int own_level;
};

#endif
