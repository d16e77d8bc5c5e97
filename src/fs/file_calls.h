// What the file-system classes add over the system-call layer of
// base/sys_calls.h: whole-file lock descriptions and the trace lines of
// failed calls. Used by the sources of src/fs only.
#ifndef ULVEX_FS_FILE_CALLS_H
#define ULVEX_FS_FILE_CALLS_H

#include "fs/file_handle.h"  // before <fcntl.h>, see there

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "base/sys_calls.h"
#include "fs/zq_pathname.h"
#include "text/traced.h"

namespace file_calls {

// An open-file-description lock or query of `type` over the whole file.
inline void whole_file(struct flock &fl, short type) {
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    fl.l_pid = 0;
}

inline const char *error_text(int err) {
    const char *t = std::strerror(err);
    return t ? t : "UNKNOWN";
}

inline int is_dot_entry(const char *name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Keeps err as the saved error and traces it: the line `format` makes of err
// ("Stat failed with errno = %d") and the error's text, under the name and
// level of the calling method (the ztr_name_ and ztr_own_ of its TRACED).
inline void note_failure(int &saved_error, int err, const char *format, const char *method,
                         int own) {
    const char *const ztr_name_ = method;
    const int ztr_own_ = own;
    saved_error = err;
    TLOG(4, format, err);
    TLOG(4, "ERROR -- %s", error_text(err));
}

// stat of the path; a failure is kept and traced as note_failure does.
inline int stat_traced(const zq_pathname &path, struct stat &st, int &saved_error,
                       const char *method, int own) {
    if (sys::stat(path.mbcs_str(), &st) == 0) return 1;
    note_failure(saved_error, errno, "Stat failed with errno = %d", method, own);
    return 0;
}

}  // namespace file_calls

#endif
