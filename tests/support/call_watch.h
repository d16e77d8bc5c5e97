// Counts the system calls made on the files whose name holds a given text,
// through the library's system-call table: openings by name, and on those
// descriptors (and their duplicates) the sequential reads, the bytes they
// gave, the positioned reads and the seeks. One watch at a time.
#ifndef ULVEX_TESTS_SUPPORT_CALL_WATCH_H
#define ULVEX_TESTS_SUPPORT_CALL_WATCH_H

#include <cstring>
#include <set>

#include "base/sys_calls.h"

namespace call_watch_counts {

struct watch_counts {
    int openings = 0;
    int reads = 0;
    long long bytes = 0;
    int preads = 0;
    int seeks = 0;
};

inline const char *watched = nullptr;
inline watch_counts counts;
inline std::set<int> *watched_fds = nullptr;
inline sys::call_table saved;

inline bool is_watched(int fd) { return watched_fds != nullptr && watched_fds->count(fd) != 0; }
inline int note_open(const char *name, int fd) {
    if (fd >= 0 && watched != nullptr && std::strstr(name, watched) != nullptr) {
        ++counts.openings;
        watched_fds->insert(fd);
    }
    return fd;
}
inline int counting_open(const char *path, int flags, mode_t mode) {
    return note_open(path, saved.open(path, flags, mode));
}
inline int counting_openat(int dfd, const char *name, int flags, mode_t mode) {
    return note_open(name, saved.openat(dfd, name, flags, mode));
}
inline ssize_t counting_read(int fd, void *buf, size_t n) {
    ssize_t r = saved.read(fd, buf, n);
    if (is_watched(fd)) {
        ++counts.reads;
        if (r > 0) counts.bytes += r;
    }
    return r;
}
inline ssize_t counting_pread(int fd, void *buf, size_t n, off_t at) {
    if (is_watched(fd)) ++counts.preads;
    return saved.pread(fd, buf, n, at);
}
inline off_t counting_lseek(int fd, off_t offset, int whence) {
    if (is_watched(fd)) ++counts.seeks;
    return saved.lseek(fd, offset, whence);
}
inline int counting_dup(int fd) {
    int r = saved.dup(fd);
    if (r >= 0 && is_watched(fd)) watched_fds->insert(r);
    return r;
}
inline int counting_close(int fd) {
    if (watched_fds != nullptr) watched_fds->erase(fd);
    return saved.close(fd);
}

}  // namespace call_watch_counts

// While alive, counts the calls on files named with `name` into
// call_watch_counts::counts; open() tells how many of their descriptors
// are still open.
class call_watch {
public:
    explicit call_watch(const char *name) {
        using namespace call_watch_counts;
        saved = sys::calls;
        watched = name;
        counts = watch_counts();
        watched_fds = &fds;
        sys::calls.open = counting_open;
        sys::calls.openat = counting_openat;
        sys::calls.read = counting_read;
        sys::calls.pread = counting_pread;
        sys::calls.lseek = counting_lseek;
        sys::calls.dup = counting_dup;
        sys::calls.close = counting_close;
    }
    ~call_watch() {
        using namespace call_watch_counts;
        sys::calls = saved;
        watched = nullptr;
        watched_fds = nullptr;
    }
    call_watch(const call_watch &) = delete;
    call_watch &operator=(const call_watch &) = delete;
    size_t open() const { return fds.size(); }

private:
    std::set<int> fds;
};

#endif
