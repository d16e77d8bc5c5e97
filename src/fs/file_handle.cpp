/*
 * Wraps one file descriptor together with the name it was opened under, the last error and the
 * size of the last read. The first failure sets the error code, and no method here sets it back to
 * zero: from then on opening, seeking, reading, writing, resizing and flushing return 0 without a
 * system call, so a caller may run several steps and check once. A descriptor of -1 means not
 * open. Closing ignores the error state, so a failed handle still gives its descriptor back, and
 * the destructor closes what is left open.
 */
#include "fs/file_handle.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "base/sys_calls.h"
#include "fs/file_calls.h"
#include "text/text_of.h"
#include "text/traced.h"
#include "text/ustring.h"

namespace {

const int own_level = 3;
const int transfer_level = 5;
// Reading and writing for the owner alone; the umask can only take bits away. The mode goes along
// with each open but matters only when O_CREAT makes a new file.
const mode_t create_mode = 0600;

int open_retrying(const char *path, int flags) {
    return sys::open(path, flags, create_mode);
}

// Duplicates keep close-on-exec like every descriptor the handle opens.
int dup_descriptor(int fd) {
    return sys::dup(fd);
}

}  // namespace

file_handle::file_handle()
    : error(0), handle(-1), file_name(), saved_errno(0), bytes_read(0) {
    TRACED("file_handle::file_handle (void)", own_level);
}

// Takes over hnd: the destructor closes it, so the caller must not close it as well. No name is
// known here, and flag has no effect.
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
    handle = open_retrying(text_of(file_name.mbcs_str()), flag);
    // errno is saved before the trace calls, which could overwrite it. A constructor has no
    // result, so a failed open shows only in the error state.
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
    // The duplicate shares the file offset with the original, so a read or seek through one moves
    // the other. Each has its own descriptor to close. Copying a handle that is not open fails
    // here and leaves the copy with err_opening.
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
    // Covers both an error from before and a close that failed just now. A failed handle therefore
    // cannot be revived by assignment, though its old descriptor has been closed.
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

// Callers pass errno as saved right after the failing call. The code set here is what makes later
// operations refuse.
void file_handle::fail(int code, int err) {
    error = (short)code;
    saved_errno = (short)err;
}

const char *file_handle::name_text() const {
    return text_of(file_name.mbcs_str());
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
        TRETURN(0);
    }
    TLOG(4, "Handle = %d", handle);
    TRETURN(1);
}

// open(path, flags) on a handle that failed (0) or is open already (1).
int file_handle::open_refused(int zq_form) {
    TRACED(zq_form ? "file_handle::open (pathname,int)" : "file_handle::open (const ustring&,int)",
           own_level);
    int r = error != 0 ? 0 : 1;
    TRETURN(r);
}

int file_handle::open(const zq_pathname &path, int flags) {
    // A second open does not switch files: while a descriptor is held the answer is 1, yet name
    // and descriptor stay with the first file. Call close() before opening another path.
    if (error != 0 || handle != -1) return open_refused(1);
    file_name = path;
    return open_named(flags, 1);
}

int file_handle::open(const ustring &path, int flags) {
    if (error != 0 || handle != -1) return open_refused(0);
    file_name = path;
    return open_named(flags, 0);
}

int file_handle::open(const zq_pathname &path) {
    TRACED("file_handle::open (pathname)", own_level);
    if (error != 0) {
        TLOG(2, "file error");
        TRETURN(0);
    }
    if (handle != -1) {
        TRETURN(1);
    }
    file_name = path;
    int r = default_open(path);
    TRETURN(r);
}

int file_handle::open(const ustring &path) {
    TRACED("file_handle::open (const ustring&)", own_level);
    if (error != 0) {
        TRETURN(0);
    }
    if (handle != -1) {
        TRETURN(1);
    }
    zq_pathname p(path);
    file_name = p;
    int r = default_open(p);
    TRETURN(r);
}

int file_handle::default_open(zq_pathname path) {
    TRACED("file_handle::default_open", own_level);
    if (error != 0) {
        TRETURN(0);
    }
    if (handle != -1) {
        TRETURN(1);
    }
    file_name = path;
    TLOG(4, "Opening: %s\n", name_text());
    // A missing file is created and an existing one keeps its content, as there is no O_TRUNC.
    // Since O_RDWR is asked for, a file that may only be read fails to open here.
    handle = open_retrying(name_text(), O_RDWR | O_CREAT);
    if (handle == -1) {
        int err = errno;
        fail(err_opening, err);
        TLOG(2, "failure opening file %s, errno=%d", name_text(), err);
        TRETURN(0);
    }
    TLOG(4, "Handle = %d", handle);
    TRETURN(1);
}

int file_handle::close() {
    TRACED("file_handle::close", own_level);
    if (handle == -1) {
        TRETURN(1);
    }
    TLOG(4, "Closing %s Handle = %d", name_text(), handle);
    // On EINTR the descriptor is released all the same; closing it again
    // could hit a descriptor opened meanwhile, so it counts as closed.
    if (sys::close(handle) == -1) {
        int err = errno;
        fail(err_closing, err);
        TLOG(4, "failure closing file %s errno %d", name_text(), err);
        TRETURN(0);
    }
    // Marks the handle as closed, so another close() or the destructor does nothing. The name
    // stays, which lets filelength() still find the file.
    handle = -1;
    TRETURN(1);
}

// Leaves the check of the error state and the tracing to its callers.
int file_handle::seek(zlong offset, int whence) {
    if (sys::lseek(handle, (off_t)offset, whence) == (off_t)-1) {
        fail(err_positioning, errno);
        return 0;
    }
    return 1;
}

// The positioning methods but move_from_start, traced under their own names.
int file_handle::traced_seek(const char *method, zlong offset, int whence) {
    TRACED(method, own_level);
    if (error != 0) {
        TRETURN(0);
    }
    int r = seek(offset, whence);
    if (!r) TLOG(4, "failure seeking file %s, errno=%d", name_text(), (int)saved_errno);
    TRETURN(r);
}

int file_handle::start() { return traced_seek("file_handle::start", 0, SEEK_SET); }

int file_handle::end() { return traced_seek("file_handle::end", 0, SEEK_END); }

int file_handle::move_from_start(zulong offset) {
    TRACED("file_handle::move_from_start", own_level);
    if (error != 0) {
        TLOG(2, "Error in shifting by %d", (int)offset);
        TRETURN(0);
    }
    int r = seek((zlong)offset, SEEK_SET);
    if (!r) TLOG(2, "failure seeking file %s, errno=%d", name_text(), (int)saved_errno);
    TRETURN(r);
}

int file_handle::move_from_end(zulong offset) {
    // The offset is added to the end, so 10 lands ten bytes past it. To step back, pass a negative
    // value converted to zulong: the cast turns (zulong)-10 into -10 again.
    return traced_seek("file_handle::move_from_end", (zlong)offset, SEEK_END);
}

int file_handle::move_from_current(zulong offset) {
    return traced_seek("file_handle::move_from_current", (zlong)offset, SEEK_CUR);
}

// The hot path: a successful transfer builds no tracer.
int file_handle::read(char *buf, zulong n) {
    if (error != 0) {
        TRACED("file_handle::read", transfer_level);
        TRETURN(0);
    }
    if (buf == nullptr) {
        TRACED("file_handle::read", transfer_level);
        bytes_read = 0;
        // Only the code is set, as no system call failed; saved_errno keeps its old value.
        error = err_null_buffer;
        TRETURN(0);
    }
    zulong done = 0;
    zulong remaining = n;
    // One read may deliver less than asked, so the loop goes on until n bytes are in or the file
    // ends. With n = 100 and 30 bytes left, the first round gets 30, the second 0, and the result
    // is 1 with bytes_read = 30. Callers must look at bytes_read to notice a short read.
    while (remaining != 0) {
        ssize_t got = sys::read(handle, buf + done, (size_t)remaining);
        if (got == -1) {
            int err = errno;
            TRACED("file_handle::read", transfer_level);
            fail(err_reading, err);
            TLOG(4, "failure reading file %s, errno=%d", name_text(), err);
            TRETURN(0);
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
        TRETURN(0);
    }
    if (buf == nullptr) {
        TRACED("file_handle::write", transfer_level);
        error = err_null_buffer;
        TRETURN(0);
    }
    // Writing zero bytes succeeds without a system call, but a null buffer has been refused before
    // this, even for n = 0.
    if (n > 0 && !sys::write_all(handle, buf, (size_t)n)) {
        int err = errno;
        TRACED("file_handle::write", transfer_level);
        fail(err_writing, err);
        TLOG(2, "failure writing in file %s, errno=%d", name_text(), err);
        TLOG(4, "ERROR -- %s", std::strerror(err));
        TRETURN(0);
    }
    return 1;
}

int file_handle::chsize(zulong size) {
    TRACED("file_handle::chsize", own_level);
    if (error != 0) {
        TRETURN(0);
    }
    // Growing fills with zero bytes. The position does not move: after cutting to 40 at position
    // 100, the next write starts at 100 and leaves a gap of zeros, unless the file is open for
    // appending.
    int r = sys::ftruncate(handle, (off_t)size);
    if (r == -1) {
        int err = errno;
        fail(err_writing, err);
        TLOG(4, "failure changing size for file %s, new size=%ld, errno=%d", name_text(),
             (long)size, err);
        TRETURN(0);
    }
    TRETURN(1);
}

zlong file_handle::filelength() {
    TRACED("file_handle::filelength", own_level);
    if (error != 0) {
        TRETURN_LONG(0);
    }
    struct stat st;
    // Without a descriptor the size is looked up by name, so this works after close() too. An
    // earlier error gives 0, a failure here -1.
    int r = handle != -1 ? sys::fstat(handle, &st) : sys::stat(name_text(), &st);
    if (r == -1) {
        int err = errno;
        fail(err_reading, err);
        TLOG(4, "failure reading file length, file %s, errno=%d", name_text(), err);
        TRETURN_LONG(-1);
    }
    zlong size = (zlong)st.st_size;
    TRETURN_LONG(size);
}

zlong file_handle::tell() {
    TRACED("file_handle::tell", own_level);
    // Runs even after an earlier error. On a handle that is not open it fails and sets the error,
    // which makes a later open() refuse.
    off_t pos = sys::lseek(handle, 0, SEEK_CUR);
    if (pos == (off_t)-1) {
        int err = errno;
        fail(err_positioning, err);
        TLOG(2, "failure telling position in file %s, errno=%d", name_text(), err);
        TRETURN_LONG(-1);
    }
    TRETURN_LONG((zlong)pos);
}

int file_handle::eof() {
    TRACED("file_handle::eof", own_level);
    // Unsigned on purpose: a failed tell (-1) reads as the end.
    zulong pos = (zulong)tell();
    zulong len = (zulong)filelength();
    // At size 10, position 9 gives 0 and position 10 gives 1; an empty file is at its end at once.
    // After an earlier error the length reads as 0, so the answer is 1 and a loop that waits for
    // the end stops.
    int r = pos >= len ? 1 : 0;
    TRETURN(r);
}

int file_handle::flush() {
    TRACED("file_handle::flush", own_level);
    if (error != 0) {
        TRETURN(0);
    }
    // A failed fsync shows only in the result; the error state stays as it was, so later calls
    // still run.
    int r = sys::fsync(handle) == 0 ? 1 : 0;
    TRETURN(r);
}
