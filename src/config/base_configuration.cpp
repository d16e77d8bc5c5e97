#include "config/base_configuration.h"

#include <cstdlib>

#include "config/variable_list.h"
#include "text/traced.h"

namespace {

const int own_level = 5;

// atoi of the setting's local text, with `fallback` for an absent value.
int setting_number(base_configuration &cfg, const char *key, const char *fallback) {
    ustring value = cfg.get_var(ustring(key));
    if (value.empty()) return std::atoi(fallback);
    const char *text = value.mbcs_str();
    return text ? std::atoi(text) : 0;
}

}  // namespace

variable_list *base_configuration::_variable_list = nullptr;

ustring base_configuration::get_var(const ustring &key) {
    TRACED("base_configuration::get_var", own_level);
    if (_variable_list == nullptr) return ustring();
    ustring *value = _variable_list->get_value(key);
    if (value == nullptr) return ustring();
    ustring result(*value);
    delete value;
    return result;
}

int base_configuration::get_trace_level() {
    TRACED("base_configuration::get_trace_level", own_level);
    return setting_number(*this, "trace_level", "0");
}

int base_configuration::get_trace_size() {
    TRACED("base_configuration::get_trace_size", own_level);
    return setting_number(*this, "trace_size", "1000000");
}

int base_configuration::get_trace_style() {
    TRACED("base_configuration::get_trace_style", own_level);
    return setting_number(*this, "trace_style", "0");
}

int base_configuration::get_profiler_buffer_size() {
    TRACED("base_configuration::get_profiler_buffer_size", own_level);
    return setting_number(*this, "profiler_buffer_size", "2");
}

int base_configuration::get_profiler_enabled() {
    TRACED("base_configuration::get_profiler_enabled", own_level);
    ustring value = get_var(ustring("profiler_enabled"));
    if (value.empty()) return 0;
    const char *text = value.mbcs_str();
    return (text && std::atoi(text) != 0) ? 1 : 0;
}
