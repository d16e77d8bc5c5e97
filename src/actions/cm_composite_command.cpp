#include "actions/cm_composite_command.h"

#include <new>

#include "actions/list_iterator.h"
#include "package/cm_package.h"
#include "store/log_object_list.h"
#include "text/traced.h"

namespace {

const int own_level = 5;

// The phases in which nothing is written to the operation log: verify and
// the cleanups.
int is_logged_phase(int phase) { return phase < 7 || phase > 10; }

}  // namespace

cm_composite_command::cm_composite_command(int stop)
    : cm_command(), stop_on_failure(stop), children(), reverse_walk(1) {}

cm_composite_command::cm_composite_command(const cm_composite_command &other)
    : cm_command(other), stop_on_failure(0), children(), reverse_walk(1) {
    for (list_iterator it(&other.children, 0); it; it++) {
        cm_command *child = static_cast<cm_command *>(*it);
        codable *copy = child->clone();
        cm_command *c = dynamic_cast<cm_command *>(copy);
        if (c == nullptr) {
            delete copy;
            continue;
        }
        add(c, nullptr);
    }
    stop_on_failure = other.stop_on_failure;
    reverse_walk = other.reverse_walk;
}

codable *cm_composite_command::clone() const {
    return new (std::nothrow) cm_composite_command(*this);
}

cm_composite_command::~cm_composite_command() {}

void cm_composite_command::add(cm_command *cmd, cm_command *after) {
    TRACED("cm_composite_command::add", own_level);
    set_result(success);
    if (cmd == nullptr) return;
    cmd->set_package(package);
    if (after == nullptr)
        children.append(cmd);
    else
        children.append(cmd, after);
}

void cm_composite_command::remove(cm_command *cmd) {
    TRACED("cm_composite_command::remove", own_level);
    if (cmd == nullptr) return;
    children.remove(cmd);
    delete cmd;
}

void cm_composite_command::do_execute(int action, int phase) {
    TRACED("cm_composite_command::do_execute", own_level);
    set_result(success);
    cm_package *pkg = package;
    log_object_list *log = pkg != nullptr ? pkg->get_log_object_list() : nullptr;
    int logging = log != nullptr && is_logged_phase(phase);
    if (logging && static_cast<cm_composite_command *>(pkg) == this) log->log_package(pkg);

    int forward = action == a_execute || action == a_verify_execute ||
                  action == a_verify_reverse || reverse_walk == 0;
    if (!forward) TLOG(4, "do_execute applies on a_reverse");
    int package_stops = pkg != nullptr && pkg->get_stop_on_failure();

    list_iterator it(&children, forward ? 0 : 1);
    while (it) {
        cm_command *child = static_cast<cm_command *>(*it);
        child->do_execute(action, phase);
        if (logging) log->log_command(child, action);
        if (pkg != nullptr) pkg->set_operation_result(child->map_result());

        int r = (int)child->get_result();
        switch (r) {
        case success:
        case success_reboot_after:
        case success_in_a_reboot:
        case warning:
            child->set_executed(1);
            break;
        case success_reboot_after_reexecute:
            child->set_executed(0);
            break;
        case success_reboot_now:
            child->set_executed(1);
            set_result(success_reboot_now);
            return;
        case success_reboot_now_reexecute:
        case success_retry:
            child->set_executed(0);
            set_result((result)r);
            return;
        case temporary_failure:
        case failure:
            child->set_executed(1);
            if (package_stops || stop_on_failure) {
                TLOG(4, "we stop on failure");
                set_result(failure);
                return;
            }
            if (pkg != nullptr)
                pkg->set_operation_result(
                    ustring(r == failure ? "permanent_failure" : "temporary_failure"));
            break;
        default:
            child->set_executed(0);
            set_result(fatal_failure);
            if (pkg != nullptr) pkg->set_operation_result(ustring("fatal_failure"));
            return;
        }
        if (phase == 11) child->set_executed(0);
        if (forward)
            it++;
        else
            it--;
    }
}

void cm_composite_command::set_package(cm_package *p) {
    package = p;
    for (list_iterator it(&children, 0); it; it++) static_cast<cm_command *>(*it)->set_package(p);
}

int cm_composite_command::get_stop_on_failure() { return stop_on_failure; }

void cm_composite_command::set_stop_on_failure(int s) { stop_on_failure = s; }
