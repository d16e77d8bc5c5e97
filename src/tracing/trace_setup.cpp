// The start-up of tracing that reads the configuration and starts the
// profiler: above config/, so that text/ reads no settings.
#include <climits>
#include <cstdlib>

#include "config/base_configuration.h"
#include "config/variable_list.h"
#include "fs/file.h"
#include "fs/zq_pathname.h"
#include "text/trace.h"
#include "text/ustring.h"
#include "tracing/q_profiler.h"

void trace::initialize(const char *program, const char *directory) {
    if (!begin_initialize()) return;
    // The profiler is started whatever the level.
    q_profiler::init();

    base_configuration cfg;
    ustring dir;
    if (directory != nullptr) {
        dir = directory;
    } else {
        dir = cfg.get_prod_directory().to_string();
    }
    _trace_size = (zulong)cfg.get_trace_size();
    int style = cfg.get_trace_style();
    _level = cfg.get_trace_level();
    if (_level == 0) return;
    if (getThreadID() != _init_thread) return;
    const char *dir_text = dir.mbcs_str();
    open_trace_files(program, dir_text != nullptr ? dir_text : "", style);
}

namespace {

// atoi of a list value: absent leaves `current`, empty counts as `empty_text`.
long long list_number(const variable_list &list, const char *key, const char *empty_text, long long current) {
    ustring *v = list.get_value(ustring(key));
    if (v == nullptr) return current;
    const char *text = v->empty() ? empty_text : v->mbcs_str();
    long long n = text != nullptr ? strtol(text, nullptr, 10) : 0;
    delete v;
    if (n > INT_MAX) n = INT_MAX;
    if (n < INT_MIN) n = INT_MIN;
    return n;
}

}  // namespace

void trace::initialize_webui(const char *program, const variable_list &list) {
    if (!begin_initialize()) return;

    // Without a usable product directory, DBDIR; without both, the current directory.
    ustring dir;
    int have_dir = 0;
    ustring *pd = list.get_value(ustring("product_dir"));
    if (pd != nullptr) {
        zq_pathname path(*pd);
        if (path.is_valid() && file(path).exists()) {
            dir = path.to_string();
            have_dir = 1;
        }
        delete pd;
    }
    if (!have_dir) {
        const char *db = getenv("DBDIR");
        if (db != nullptr) dir = db;
    }

    _level = (int)list_number(list, "trace_level", "0", 0);
    _trace_size = (zulong)list_number(list, "trace_size", "1000000", (long long)_trace_size);
    if (_level == 0) return;
    if (getThreadID() != _init_thread) return;
    const char *dir_text = dir.mbcs_str();
    open_trace_files(program, dir_text != nullptr ? dir_text : "", 0);
}

