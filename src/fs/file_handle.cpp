#include "fs/file_handle.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "text/traced.h"
#include "text/ustring.h"

namespace {

const int own_level = 3;
const int transfer_level = 5;
const mode_t create_mode = 0600;

// The system call is retried when a signal interrupts it; that is no failure
// of the file.
int open_retrying(const char *path, int flags) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, create_mode);
    } while (fd == -1 && errno == EINTR);
    return fd;
}

// Duplicates keep close-on-exec like every descriptor the handle opens.
int dup_descriptor(int fd) {
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

const char *safe_text(const char *s) {
    return s ? s : "";
}

}  // namespace

file_handle::file_handle()
    : error(0), handle(-1), file_name(), saved_errno(0), bytes_read(0) {
    TRACED("file_handle::file_handle (void)", own_level);
}

file_handle::file_handle(int hnd, int flag)
    : error(0), handle(hnd), file_name(), saved_errno(0), bytes_read(0) {
    TRACED("file_handle::file_handle (int hnd, int flag)", own_level);
    (void)flag;
}

file_handle::file_handle(const zq_pathname &path)
    : error(0), handle(-1), file_name(), saved_errno(0), bytes_read(0) {
    TRACED("file_handle::file_handle (pathname)", own_level);
    default_open(path);
    file_name = path;
}

file_handle::file_handle(const zq_pathname &path, int flag)
    : error(0), handle(-1), file_name(path), saved_errno(0), bytes_read(0) {
    TRACED("file_handle::file_handle (pathname,flag)", own_level);
    TLOG(4, "Opening: %s\n", name_text());
    handle = open_retrying(safe_text(file_name.mbcs_str()), flag);
    int err = errno;
    TLOG(4, "Handle = %d", handle);
    if (handle == -1) {
        fail(err_opening, err);
        TLOG(4, "failure opening file %s, errno=%d", name_text(), err);
        TLOG(4, "Handle is now: %d", handle);
    }
}

file_handle::file_handle(const file_handle &other)
    : error(other.error),
      handle(-1),
      file_name(),
      saved_errno(other.saved_errno),
      bytes_read(other.bytes_read) {
    TRACED("file_handle::file_handle (file_handle &)", own_level);
    handle = dup_descriptor(other.handle);
    if (handle == -1) {
        int err = errno;
        fail(err_opening, err);
        TLOG(4, "failure opening hashfile %s, errno=%d", other.name_text(), err);
    }
}

file_handle::~file_handle() {
    TRACED("file_handle::~file_handle", own_level);
    // A failing close has been traced by close(); nothing else can be done.
    if (handle != -1) close();
}

file_handle &file_handle::operator=(const file_handle &other) {
    TRACED("file_handle::operator=", own_level);
    // Closing first would leave nothing to duplicate.
    if (this == &other) return *this;
    close();
    if (error != 0) return *this;
    error = other.error;
    saved_errno = other.saved_errno;
    file_name = other.file_name;
    bytes_read = other.bytes_read;
    handle = dup_descriptor(other.handle);
    if (handle == -1) {
        int err = errno;
        fail(err_opening, err);
        TLOG(4, "failure duplicating file %s, errno=%d", name_text(), err);
    }
    return *this;
}

void file_handle::fail(int code, int err) {
    error = (short)code;
    saved_errno = (short)err;
}

const char *file_handle::name_text() const {
    return safe_text(file_name.mbcs_str());
}

// The shared step of open(path, flags): file_name is already set.
int file_handle::open_named(int flags, int zq_form) {
    TRACED(zq_form ? "file_handle::open (pathname,int)" : "file_handle::open (const ustring&,int)",
           own_level);
    TLOG(4, "Opening: %s\n", name_text());
    handle = open_retrying(name_text(), flags);
    if (handle == -1) {
        int err = errno;
        fail(err_opening, err);
        TLOG(4, "failure opening file %s, errno=%d", name_text(), err);
        if (zq_form) TLOG(4, "Handle is now: %d", handle);
        TRETURN_INT(0);
        return 0;
    }
    TLOG(4, "Handle = %d", handle);
    TRETURN_INT(1);
    return 1;
}

int file_handle::open(const zq_pathname &path, int flags) {
    if (error != 0 || handle != -1) {
        TRACED("file_handle::open (pathname,int)", own_level);
        int r = error != 0 ? 0 : 1;
        TRETURN_INT(r);
        return r;
    }
    file_name = path;
    return open_named(flags, 1);
}

int file_handle::open(const ustring &path, int flags) {
    if (error != 0 || handle != -1) {
        TRACED("file_handle::open (const ustring&,int)", own_level);
        int r = error != 0 ? 0 : 1;
        TRETURN_INT(r);
        return r;
    }
    file_name = path;
    return open_named(flags, 0);
}

int file_handle::open(const zq_pathname &path) {
    TRACED("file_handle::open (pathname)", own_level);
    if (error != 0) {
        TLOG(2, "file error");
        TRETURN_INT(0);
        return 0;
    }
    if (handle != -1) {
        TRETURN_INT(1);
        return 1;
    }
    file_name = path;
    int r = default_open(path);
    TRETURN_INT(r);
    return r;
}

int file_handle::open(const ustring &path) {
    TRACED("file_handle::open (const ustring&)", own_level);
    if (error != 0) {
        TRETURN_INT(0);
        return 0;
    }
    if (handle != -1) {
        TRETURN_INT(1);
        return 1;
    }
    zq_pathname p(path);
    file_name = p;
    int r = default_open(p);
    TRETURN_INT(r);
    return r;
}

int file_handle::default_open(zq_pathname path) {
    TRACED("file_handle::default_open", own_level);
    if (error != 0) {
        TRETURN_INT(0);
        return 0;
    }
    if (handle != -1) {
        TRETURN_INT(1);
        return 1;
    }
    file_name = path;
    TLOG(4, "Opening: %s\n", name_text());
    handle = open_retrying(name_text(), O_RDWR | O_CREAT);
    if (handle == -1) {
        int err = errno;
        fail(err_opening, err);
        TLOG(2, "failure opening file %s, errno=%d", name_text(), err);
        TRETURN_INT(0);
        return 0;
    }
    TLOG(4, "Handle = %d", handle);
    TRETURN_INT(1);
    return 1;
}

int file_handle::close() {
    TRACED("file_handle::close", own_level);
    if (handle == -1) {
        TRETURN_INT(1);
        return 1;
    }
    TLOG(4, "Closing %s Handle = %d", name_text(), handle);
    // On EINTR the descriptor is released all the same; closing it again
    // could hit a descriptor opened meanwhile, so it counts as closed.
    if (::close(handle) == -1 && errno != EINTR) {
        int err = errno;
        fail(err_closing, err);
        TLOG(4, "failure closing file %s errno %d", name_text(), err);
        TRETURN_INT(0);
        return 0;
    }
    handle = -1;
    TRETURN_INT(1);
    return 1;
}

int file_handle::seek(zlong offset, int whence) {
    if (::lseek(handle, (off_t)offset, whence) == (off_t)-1) {
        fail(err_positioning, errno);
        return 0;
    }
    return 1;
}

int file_handle::start() {
    TRACED("file_handle::start", own_level);
    if (error != 0) {
        TRETURN_INT(0);
        return 0;
    }
    int r = seek(0, SEEK_SET);
    if (!r) TLOG(4, "failure seeking file %s, errno=%d", name_text(), (int)saved_errno);
    TRETURN_INT(r);
    return r;
}

int file_handle::end() {
    TRACED("file_handle::end", own_level);
    if (error != 0) {
        TRETURN_INT(0);
        return 0;
    }
    int r = seek(0, SEEK_END);
    if (!r) TLOG(4, "failure seeking file %s, errno=%d", name_text(), (int)saved_errno);
    TRETURN_INT(r);
    return r;
}

int file_handle::move_from_start(zulong offset) {
    TRACED("file_handle::move_from_start", own_level);
    if (error != 0) {
        TLOG(2, "Error in shifting by %d", (int)offset);
        TRETURN_INT(0);
        return 0;
    }
    int r = seek((zlong)offset, SEEK_SET);
    if (!r) TLOG(2, "failure seeking file %s, errno=%d", name_text(), (int)saved_errno);
    TRETURN_INT(r);
    return r;
}

int file_handle::move_from_end(zulong offset) {
    TRACED("file_handle::move_from_end", own_level);
    if (error != 0) {
        TRETURN_INT(0);
        return 0;
    }
    int r = seek((zlong)offset, SEEK_END);
    if (!r) TLOG(4, "failure seeking file %s, errno=%d", name_text(), (int)saved_errno);
    TRETURN_INT(r);
    return r;
}

int file_handle::move_from_current(zulong offset) {
    TRACED("file_handle::move_from_current", own_level);
    if (error != 0) {
        TRETURN_INT(0);
        return 0;
    }
    int r = seek((zlong)offset, SEEK_CUR);
    if (!r) TLOG(4, "failure seeking file %s, errno=%d", name_text(), (int)saved_errno);
    TRETURN_INT(r);
    return r;
}

// The hot path: a successful transfer builds no tracer.
int file_handle::read(char *buf, zulong n) {
    if (error != 0) {
        TRACED("file_handle::read", transfer_level);
        TRETURN_INT(0);
        return 0;
    }
    if (buf == nullptr) {
        TRACED("file_handle::read", transfer_level);
        bytes_read = 0;
        error = err_null_buffer;
        TRETURN_INT(0);
        return 0;
    }
    zulong done = 0;
    zulong remaining = n;
    while (remaining != 0) {
        ssize_t got = ::read(handle, buf + done, (size_t)remaining);
        if (got == -1) {
            if (errno == EINTR) continue;
            int err = errno;
            TRACED("file_handle::read", transfer_level);
            fail(err_reading, err);
            TLOG(4, "failure reading file %s, errno=%d", name_text(), err);
            TRETURN_INT(0);
            return 0;
        }
        if (got == 0) break;
        done += (zulong)got;
        remaining -= (zulong)got;
    }
    bytes_read = (int)done;
    return 1;
}

int file_handle::write(const char *buf, zulong n) {
    if (error != 0) {
        TRACED("file_handle::write", transfer_level);
        TRETURN_INT(0);
        return 0;
    }
    if (buf == nullptr) {
        TRACED("file_handle::write", transfer_level);
        error = err_null_buffer;
        TRETURN_INT(0);
        return 0;
    }
    zlong remaining = (zlong)n;
    zulong done = 0;
    while (remaining > 0) {
        ssize_t put = ::write(handle, buf + done, (size_t)remaining);
        if (put == -1 && errno == EINTR) continue;
        if (put <= 0) {
            // A write that moves nothing would loop for ever; the system gives
            // no errno for it, so it is reported as an i/o error.
            int err = put == 0 ? EIO : errno;
            TRACED("file_handle::write", transfer_level);
            fail(err_writing, err);
            TLOG(2, "failure writing in file %s, errno=%d", name_text(), err);
            TLOG(4, "ERROR -- %s", std::strerror(err));
            TRETURN_INT(0);
            return 0;
        }
        done += (zulong)put;
        remaining -= (zlong)put;
    }
    return 1;
}

int file_handle::chsize(zulong size) {
    TRACED("file_handle::chsize", own_level);
    if (error != 0) {
        TRETURN_INT(0);
        return 0;
    }
    int r;
    do {
        r = ::ftruncate(handle, (off_t)size);
    } while (r == -1 && errno == EINTR);
    if (r == -1) {
        int err = errno;
        fail(err_writing, err);
        TLOG(4, "failure changing size for file %s, new size=%ld, errno=%d", name_text(),
             (long)size, err);
        TRETURN_INT(0);
        return 0;
    }
    TRETURN_INT(1);
    return 1;
}

zlong file_handle::filelength() {
    TRACED("file_handle::filelength", own_level);
    if (error != 0) {
        TLOG(5, "return data = %ld", 0L);
        return 0;
    }
    struct stat st;
    int r = handle != -1 ? ::fstat(handle, &st) : ::stat(name_text(), &st);
    if (r == -1) {
        int err = errno;
        fail(err_reading, err);
        TLOG(4, "failure reading file length, file %s, errno=%d", name_text(), err);
        TLOG(5, "return data = %ld", -1L);
        return -1;
    }
    zlong size = (zlong)st.st_size;
    TLOG(5, "return data = %ld", (long)size);
    return size;
}

zlong file_handle::tell() {
    TRACED("file_handle::tell", own_level);
    off_t pos = ::lseek(handle, 0, SEEK_CUR);
    if (pos == (off_t)-1) {
        int err = errno;
        fail(err_positioning, err);
        TLOG(2, "failure telling position in file %s, errno=%d", name_text(), err);
        TLOG(5, "return data = %ld", -1L);
        return -1;
    }
    TLOG(5, "return data = %ld", (long)(zlong)pos);
    return (zlong)pos;
}

int file_handle::eof() {
    TRACED("file_handle::eof", own_level);
    // Unsigned on purpose: a failed tell (-1) reads as the end.
    zulong pos = (zulong)tell();
    zulong len = (zulong)filelength();
    int r = pos >= len ? 1 : 0;
    TRETURN_INT(r);
    return r;
}

int file_handle::flush() {
    TRACED("file_handle::flush", own_level);
    if (error != 0) {
        TRETURN_INT(0);
        return 0;
    }
    int r;
    do {
        r = ::fsync(handle);
    } while (r == -1 && errno == EINTR);
    r = r == 0 ? 1 : 0;
    TRETURN_INT(r);
    return r;
}
