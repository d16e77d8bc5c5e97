// Owner of one POSIX descriptor: unbuffered transfers, positioning, size and
// fsync, with a sticky error state in place of exceptions. Copies share the
// file offset of their origin (the descriptor is duplicated).
#ifndef ULVEX_FS_FILE_HANDLE_H
#define ULVEX_FS_FILE_HANDLE_H

// glibc's <fcntl.h> declares a `struct file_handle` of its own (for
// name_to_handle_at, which this library never uses). It is renamed while
// <fcntl.h> is read here, so that both fit in one translation unit: include
// this header before any direct #include <fcntl.h>.
#if defined(_FCNTL_H) && !defined(ULVEX_FS_FCNTL_RENAMED)
#error "include fs/file_handle.h (or a header that includes it) before <fcntl.h>"
#endif
#define ULVEX_FS_FCNTL_RENAMED 1
#define file_handle ulvex_glibc_file_handle
#include <fcntl.h>
#undef file_handle

#include "fs/zq_pathname.h"
#include "base/ulvex_types.h"

class ustring;

class ULVEX_EXPORT file_handle {
public:
    // Codes kept in `error`; every one but null_buffer comes with get_errno().
    enum {
        err_positioning = 1,
        err_opening = 2,
        err_closing = 3,
        err_reading = 4,
        err_writing = 5,
        err_null_buffer = 7
    };

    file_handle();
    file_handle(int hnd, int flag);
    explicit file_handle(const zq_pathname &path);
    file_handle(const zq_pathname &path, int flag);
    file_handle(const file_handle &other);
    virtual ~file_handle();
    file_handle &operator=(const file_handle &other);

    int open(const zq_pathname &path, int flags);
    int open(const ustring &path, int flags);
    int open(const zq_pathname &path);
    int open(const ustring &path);
    int default_open(zq_pathname path);
    int close();

    int start();
    int end();
    int move_from_start(zulong offset);
    int move_from_end(zulong offset);
    int move_from_current(zulong offset);

    int read(char *buf, zulong n);
    int write(const char *buf, zulong n);
    int chsize(zulong size);
    zlong filelength();
    zlong tell();
    int eof();
    int flush();

    int get_handle() const { return handle; }
    short get_error() const { return error; }
    short get_errno() const { return saved_errno; }
    int get_bytes_read() const { return bytes_read; }
    zq_pathname get_file_name() const { return file_name; }

protected:
    short error;
    int handle;
    zq_pathname file_name;
    short saved_errno;
    int bytes_read;

private:
    void fail(int code, int err);
    int open_named(int flags, int zq_form);
    int open_refused(int zq_form);
    int seek(zlong offset, int whence);
    int traced_seek(const char *method, zlong offset, int whence);
    const char *name_text() const;
};

#endif
