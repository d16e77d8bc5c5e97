#include "report/queue_directory.h"

#include "config/base_configuration.h"
#include "text/traced.h"

zq_pathname &queue_directory::get_work_dir() {
    TRACED("queue_directory::get_work_dir", 5);
    // Destroyed at process exit.
    static zq_pathname work_dir;
    if (work_dir.empty()) {
        work_dir = base_configuration().get_work_directory();
        work_dir += "\\message\\";
        TLOG(4, "queue directory '%s'", work_dir.mbcs_str());
    }
    return work_dir;
}
