/*
 * Computes the message queue directory once from the configured working directory, and remembers
 * whether that setting held anything.
 */
#include "report/queue_directory.h"

#include "config/base_configuration.h"
#include "text/traced.h"

namespace {

int g_setting_given = 0;  // of the computation that get_work_dir made

}  // namespace

zq_pathname &queue_directory::get_work_dir() {
    TRACED("queue_directory::get_work_dir", 5);
    // Destroyed at process exit.
    static zq_pathname work_dir;
    if (work_dir.empty()) {
        work_dir = base_configuration().get_work_directory();
        // Taken before the suffix is added: from then on work_dir is never empty, which also stops
        // a second computation.
        g_setting_given = !work_dir.empty();
        work_dir += "\\message\\";
        TLOG(4, "queue directory '%s'", work_dir.mbcs_str());
    }
    return work_dir;
}

int queue_directory::has_working_directory() {
    // Without this call g_setting_given could still hold its initial 0.
    get_work_dir();
    return g_setting_given;
}
