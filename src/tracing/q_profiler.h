// The process-wide entry-point profiler: per thread the chain of open traced
// methods, and one profile line each time one of them is left. Created by
// init (from trace::initialize), freed by finalize; switched on by the
// setting profiler_enabled, optionally restricted to the names listed in
// "entries.txt" of the working directory.
#ifndef ULVEX_TRACING_Q_PROFILER_H
#define ULVEX_TRACING_Q_PROFILER_H

#include "fs/zq_pathname.h"
#include "tracing/q_hash.h"
#include "base/ulvex_types.h"

class Hashtable;
class ustring;

class q_profiler {
public:
    // Reads the settings; when enabled, makes the profiler directory and
    // reads the entries file.
    q_profiler();
    // Leaves one open entry point per thread and ends every profile file.
    virtual ~q_profiler();

    // Creates the profiler; one that already exists is ended first.
    static void init();
    static q_profiler *get_instance() { return instance; }
    static void finalize();
    static int profiler_enabled() { return instance != nullptr ? instance->_enabled : 0; }
    // The profiler directory; empty without a profiler.
    static zq_pathname get_work_directory();
    // In bytes; 0 (unbuffered) without a profiler.
    static int get_profiler_buffer_size();
    static int halted(zulong thread);
    static int is_entry_enabled(ustring &name);
    static void entry(ustring &name, zulong thread);
    static void exit(zulong thread);
    static void bookmark(ustring &tag, zulong thread);
    static void exit_all();

    void lock(zulong thread);
    void unlock(zulong thread);
    void set_halted(zlong thread);
    void unset_halted(zlong thread);
    int _is_entry_enabled(ustring &name);
    void start(zulong thread);
    void stop(zulong thread);

private:
    q_profiler(const q_profiler &) = delete;
    q_profiler &operator=(const q_profiler &) = delete;

    void read_entries(const zq_pathname &list);
    void exit_all_stacks();

    static q_profiler *instance;

    Hashtable *entries;  // null: every entry point is recorded
    int _halted;         // the profiler is at work: record nothing
    q_hash stacks;
    zlong _start;
    int _enabled;
    zq_pathname directory;
    int buffer_size;
};

// Milliseconds of the monotonic clock, wrapping at 32 bits; elapsed times are
// differences of two of these.
zlong now_msec();
// The number of the calling thread; the library runs in one thread, 0.
zulong get_thread_id();
// s becomes the number in decimal.
void ulong_to_string(zulong v, ustring &s);

#endif
