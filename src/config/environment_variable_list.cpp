#include "config/environment_variable_list.h"

#include "platform/osl.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

environment_variable_list *environment_variable_list::_vl = nullptr;

environment_variable_list::environment_variable_list() : variable_list(nullptr) {}

environment_variable_list::~environment_variable_list() {}

environment_variable_list *environment_variable_list::get_list() {
    if (_vl == nullptr) {
        TRACED("environment_variable_list::get_list", own_level);
        _vl = new environment_variable_list();
    }
    return _vl;
}

void environment_variable_list::terminate() {
    TRACED("environment_variable_list::terminate", own_level);
    if (_vl != nullptr) {
        delete _vl;
        _vl = nullptr;
    }
}

ustring *environment_variable_list::get_value(const ustring &name) const {
    TRACED("environment_variable_list::get_value", own_level);
    const char *text = osl_getenv(name.mbcs_str());
    if (text == nullptr) return variable_list::get_value(name);
    // Substituted the way a list substitutes its own values, so that values
    // naming each other read as undefined instead of recursing.
    // The stand-in borrows this list as its defaults, so that without a
    // process-wide chain names still resolve through the environment.
    variable_list one(const_cast<environment_variable_list *>(this));
    one.put(name, ustring(text));
    ustring *result = one.get_value(name);
    one.set_defaults(nullptr);
    return result;
}
