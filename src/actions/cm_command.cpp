#include "actions/cm_command.h"

#include <new>

#include "text/traced.h"

namespace {

const int own_level = 5;

const char *const result_names[] = {
    "success",
    "success_reboot_now",
    "success_reboot_now_reexecute",
    "success_reboot_after",
    "success_reboot_after_reexecute",
    "success_in_a_reboot",
    "success_retry",
    "warning",
    "temporary_failure",
    "failure",
    "fatal_failure",
};
const int result_count = sizeof(result_names) / sizeof(result_names[0]);

}  // namespace

cm_command::cm_command()
    : newlink(), package(nullptr), executed(0), condition(), result_code(success), caption(),
      scope(1) {}

cm_command::cm_command(const cm_command &other)
    : newlink(other),
      package(other.package),
      executed(other.executed),
      condition(other.condition),
      result_code(other.result_code),
      caption(other.caption),
      scope(other.scope) {}

cm_command &cm_command::operator=(const cm_command &other) {
    if (this != &other) {
        package = other.package;
        executed = other.executed;
        condition = other.condition;
        result_code = other.result_code;
        caption = other.caption;
        scope = other.scope;
    }
    return *this;
}

codable *cm_command::clone() const { return new (std::nothrow) cm_command(*this); }

cm_command::~cm_command() {}

void cm_command::add(cm_command *, cm_command *) {}

void cm_command::remove(cm_command *) {}

void cm_command::do_execute(int, int) {}

void cm_command::set_package(cm_package *p) { package = p; }

cm_package *cm_command::get_package() { return package; }

void cm_command::set_executed(int e) { executed = e; }

int cm_command::get_executed() { return executed; }

void cm_command::set_name(const ustring &) {}

ustring cm_command::get_name() { return ustring(); }

ustring cm_command::get_log(int) {
    TRACED("cm_command::get_log", own_level);
    return get_name();
}

int cm_command::get_scope() const { return scope; }

ustring cm_command::map_result() {
    TRACED("cm_command::map_result", own_level);
    int r = (int)result_code;
    if (r < 0 || r >= result_count) return ustring();
    return ustring(result_names[r]);
}
