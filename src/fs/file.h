// One file-system object named by its path, with the operations on it:
// queries, permission and time changes, directories, listings, temporary
// names, copy, rename and removal. Building a file never touches the file
// system; only its operations do. Operations give 1 for success or yes and 0
// for failure or no; numeric queries give -1 when the status call fails.
// A failure stores errno in the saved error (also from const operations);
// success never clears it.
#ifndef ULVEX_FS_FILE_H
#define ULVEX_FS_FILE_H

#include <sys/types.h>
#include <utime.h>

#include "fs/zq_pathname.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class vector;

// Room that binary_search needs in its name buffer.
#define ULVEX_TEMP_NAME_SIZE 1024

class ULVEX_EXPORT file {
public:
    file();
    file(const char *text);          // normalised
    file(const ustring &text);       // normalised
    file(const zq_pathname &path);   // unchanged
    // dir with name appended, exactly one '/' between
    file(const zq_pathname &dir, const ustring &name);
    // Copies carry the path only, never the saved error.
    file(const file &other);

    // virtual slots, in order
    virtual ~file();
    // Clears the twelve permission bits of the mode.
    virtual int reset_attributes();

    file &operator=(const file &other);

    // accessors
    const zq_pathname &get_path() const { return path; }
    zq_pathname get_full_pathname() const { return path; }
    void set_path(const ustring &text);
    void set_path(const zq_pathname &p);
    const ustring &to_string() const { return path.to_string(); }
    ustring get_name() const;
    ustring get_log(int) const;
    zq_pathname get_parent() const;
    zq_pathname get_absolute_path() const;
    file get_volume() const;
    int operator==(const file &other) const;
    int error() const { return saved_error; }

    // zip member names
    static ustring convert_to_zip_format(const char *name);
    static ustring convert_to_pathname(const char *name);

    // portable attribute mask: the twelve permission bits in bits 14 to 25
    int get_attributes(zulong &attributes, zlong &owner, zlong &group);
    int set_attributes(zulong attributes);

    ustring get_version() const;
    int can_rename();

    // content translation: direction 0 local code set to UTF-8, 1 back
    int translate(const zq_pathname &target, int direction);
    int translate_to_utf8(const zq_pathname &target);
    int translate_from_utf8(const zq_pathname &target);

    // queries
    int exists() const;
    int can_read() const;
    int can_write() const;
    int can_create_path() const;
    int is_file() const;
    int is_directory() const;
    int is_link() const;
    zlong references();
    zlong get_size() const;
    // the whole st_mode word, file type included
    int get_file_attributes(zulong &mode) const;
    zlong last_modified() const;
    zlong last_write_time() const;
    zlong last_access_time() const;
    zlong last_archive_time() const;
    zlong get_creation_time() const;
    zlong get_owner() const;
    zlong get_group() const;

    // permissions, lock test, directories, times and owners
    // The low twelve mode bits become `bits`, verified by reading back.
    int set_file_attributes(zulong bits);
    int set_write();
    int is_locked(int);
    int mk_dir() const;
    int mk_tree() const;
    // A null pointer sets both times to now.
    int set_time_stamps(struct utimbuf *times);
    int set_owner(zlong uid) const;
    int set_group(zlong gid) const;

    // directory listing: appends heap ustring names / file_info records of
    // the entries matching the pattern ("." and ".." never)
    int list(vector &names, const ustring &pattern) const;
    int list_file_info(vector &infos, const ustring &pattern) const;

    // A new regular file (kind != 0) or directory (kind 0) named prefix and
    // six digits in dir, created exclusively; the caller deletes it. Null
    // when none could be made.
    static file *get_temp_name(const zq_pathname &dir, const ustring &prefix, int kind);
    // A new regular file of such a name whose content `fill` wrote: the
    // content is complete and synced before the name appears, so a crash
    // never leaves the name on a partial or empty file. Null on failure,
    // with nothing left behind.
    // `fill` writes all of the content to fd and returns 1 (as for
    // sys::replace_atomically).
    static file *write_temp_name(const zq_pathname &dir, const ustring &prefix, int (*fill)(int fd, void *context),
                                 void *context, mode_t mode);
    // The same for content that holds its own name: `fill` gets the name it
    // is written for (and may be called again for another name, should
    // that one be taken meanwhile).
    static file *write_temp_name(const zq_pathname &dir, const ustring &prefix,
                                 int (*fill)(int fd, const char *path, void *context), void *context, mode_t mode);

    // copy, rename and removal
    int copy(file &target, int recursive);
    int rename_to(const zq_pathname &target, int fallback);
    int remove(int recursive) const;
    int remove(const ustring &pattern, int recursive);

protected:
    zq_pathname path;
    mutable int saved_error;
};

// The number at which get_temp_name starts creating, found by bisection over
// the names in use below max. `name` must hold ULVEX_TEMP_NAME_SIZE bytes;
// it is left holding the last name probed.
zulong binary_search(char *name, const zq_pathname &dir, const ustring &prefix, zulong max);

#endif
