// The endpoint's settings. All state is process-wide: callers make a
// temporary base_configuration only to call its getters.
#ifndef ULVEX_CONFIG_BASE_CONFIGURATION_H
#define ULVEX_CONFIG_BASE_CONFIGURATION_H

#include "fs/zq_pathname.h"
#include "text/ustring.h"

class variable_list;

class base_configuration {
public:
    base_configuration() {}
    ~base_configuration() {}

    // The setting's value with its $(name) references substituted, or the
    // empty text when the key has no value.
    ustring get_var(const ustring &key);

    int get_trace_level();
    int get_trace_size();
    int get_trace_style();
    int get_profiler_buffer_size();
    int get_profiler_enabled();

    zq_pathname get_prod_directory() { return zq_pathname(get_var(ustring("product_dir"))); }
    zq_pathname get_work_directory() { return zq_pathname(get_var(ustring("working_dir"))); }

private:
    // The loaded settings; null while nothing is loaded.
    static variable_list *_variable_list;
};

#endif
