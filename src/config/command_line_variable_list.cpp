/*
 * Turns the host's name=value arguments into a variable_list, once per singleton. get_list passes
 * its arguments to build only while _vl is null, and terminate makes room for a new set.
 */
#include "config/command_line_variable_list.h"

#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

command_line_variable_list *command_line_variable_list::_vl = nullptr;

command_line_variable_list::command_line_variable_list() : variable_list(nullptr) {}

command_line_variable_list::~command_line_variable_list() {}

command_line_variable_list *command_line_variable_list::get_list(_sequence_string *arguments) {
    if (_vl == nullptr) build(arguments);
    return _vl;
}

void command_line_variable_list::build(_sequence_string *arguments) {
    TRACED("command_line_variable_list::build", own_level);
    _vl = new command_line_variable_list();
    // The empty list already exists at this point, so a first call without arguments also uses up
    // the one build.
    if (arguments == nullptr || arguments->_buffer == nullptr) return;
    for (zulong i = 0; i < arguments->_length; ++i) {
        const char *text = arguments->_buffer[i];
        if (text == nullptr) continue;
        ustring arg(text);
        // Only the first '=' separates: "opt = a=b" gives the name "opt" and the value "a=b", both
        // without outer blanks.
        zulong eq = arg.find(static_cast<zunit>('='));
        if (eq == ustring::npos) {
            TLOG(3, "Invalid variable specification. Command line variable skipped\n%s", text);
            continue;
        }
        ustring name = arg.substr(0, eq);
        name.strip(strip_both, ' ');
        ustring value = arg.substr(eq + 1);
        value.strip(strip_both, ' ');
        TLOG(4, "%s : %s", name.mbcs_str(), value.mbcs_str());
        _vl->put(name, value);
    }
}

void command_line_variable_list::terminate() {
    TRACED("command_line_variable_list::terminate", own_level);
    if (_vl != nullptr) {
        delete _vl;
        _vl = nullptr;
    }
}
