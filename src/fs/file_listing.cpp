// Directory listings of file: names, or file_info records, of the entries
// whose names match a pattern, in directory order.
#include "fs/file_handle.h"  // before <fcntl.h>, see there

#include "base/sys_calls.h"
#include "fs/file.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "codable/vector.h"
#include "fs/file_calls.h"
#include "fs/file_info.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

using file_calls::note_failure;
using file_calls::stat_traced;

// Calls take(entry, name) for each entry of the open directory whose name
// matches the pattern, in directory order; "." and ".." never.
template <class Take>
void for_each_match(DIR *d, const ustring &pattern, Take take) {
    while (struct dirent *e = sys::readdir(d)) {
        if (file_calls::is_dot_entry(e->d_name)) continue;
        ustring name(e->d_name);
        if (name.matches_pattern(pattern, 0)) take(e, name);
    }
}

}  // namespace

int file::list(vector &names, const ustring &pattern) const {
    TRACED("file::list", own_level);
    TLOG(4, "listing directory %s with filter %s", path.mbcs_str(), pattern.mbcs_str());
    TLOG(4, "directory path is %s ", path.mbcs_str());
    struct stat st;
    if (!stat_traced(path, st, saved_error, ztr_name_, ztr_own_)) {
        TRETURN(0);
    }
    if ((st.st_mode & 0xF000) != 0x4000) {
        TLOG(2, "Not a directory..");
        TRETURN(0);
    }
    DIR *d = sys::opendir(path.mbcs_str());
    if (d == nullptr) {
        note_failure(saved_error, errno, "Opendir failed with errno = %d", ztr_name_, ztr_own_);
        TRETURN(0);
    }
    for_each_match(d, pattern, [&](struct dirent *, const ustring &name) {
        codable *copy = new (std::nothrow) ustring(name);
        if (copy != nullptr) names.push_back(copy);
    });
    if (sys::closedir(d) != 0) {
        note_failure(saved_error, errno, "Closedir failed with errno = %d", ztr_name_, ztr_own_);
        TRETURN(0);
    }
    TRETURN(1);
}

int file::list_file_info(vector &infos, const ustring &pattern) const {
    TRACED("file::list_file_info", own_level);
    struct stat st;
    if (!stat_traced(path, st, saved_error, ztr_name_, ztr_own_)) {
        TRETURN(0);
    }
    if ((st.st_mode & 0xF000) != 0x4000) {
        TLOG(3, "%s is not a directory", path.mbcs_str());
        TRETURN(0);
    }
    DIR *d = sys::opendir(path.mbcs_str());
    if (d == nullptr) {
        int err = errno;
        saved_error = err;
        TLOG(2, "Can't open directory %s. errno = %d", path.mbcs_str(), err);
        TRETURN(0);
    }
    const int dfd = ::dirfd(d);
    file_info record;
    for_each_match(d, pattern, [&](struct dirent *e, const ustring &) {
        size_t len = std::strlen(e->d_name);
        // A cut name would name another entry: such an entry is left out.
        if (len >= (size_t)file_info::name_size) {
            saved_error = ENAMETOOLONG;
            TLOG(3, "Name of %zu bytes left out of the listing of %s", len, path.mbcs_str());
            return;
        }
        // The entry is reached through the open directory by its own bytes,
        // so no rewriting of path texts can make it name another object.
        std::memcpy(record.name, e->d_name, len + 1);
        struct stat es;
        errno = 0;
        if (sys::fstatat(dfd, e->d_name, &es, 0) == 0) {
            record.mode = (zulong)es.st_mode;
            record.size = (zlong)es.st_size;
            record.modification_time = (zlong)es.st_mtime;
        } else {
            note_failure(saved_error, errno, "Stat failed with errno = %d", ztr_name_, ztr_own_);
            record.mode = 0;
            record.size = 0;
            record.modification_time = 0;
        }
        char one[1];
        errno = 0;
        ssize_t n = sys::readlinkat(dfd, e->d_name, one, sizeof one);
        if (n != -1 || errno == ERANGE) {
            record.mode |= 0xA000u;
        } else {
            record.mode &= ~(zulong)0xA000u;
        }
        codable *copy = record.clone();
        if (copy != nullptr) infos.push_back(copy);
    });
    if (sys::closedir(d) != 0) TLOG(3, "Can't close directory");
    TRETURN(1);
}
