// A small text file edited line by line in memory: read whole on first use,
// lines found by wildcard patterns, added, replaced and removed, and written
// back only by commit_changes. Knows command lines "name = text" and the
// ':'-separated token lists in their text.
#ifndef ULVEX_FS_TEXT_FILE_H
#define ULVEX_FS_TEXT_FILE_H

#include "codable/vector.h"
#include "fs/file.h"
#include "fs/text_line.h"
#include "fs/zq_pathname.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class ULVEX_EXPORT text_file {
public:
    static const zunit command_separator = '=';
    static const zunit token_separator = ':';

    // Where add_line inserts; any other value means the beginning. For token
    // operations only at_beginning counts (the first token), all else is last.
    enum position : int {
        at_end = 0,
        at_beginning = 1,
        before_first_match = 2,
        before_last_match = 3,
        after_first_match = 4,
        after_last_match = 5
    };

    text_file();
    // Nothing is read until the first search or edit.
    explicit text_file(const zq_pathname &path);
    // Frees the lines; never writes.
    virtual ~text_file();

    text_file(const text_file &) = delete;
    text_file &operator=(const text_file &) = delete;

    // Later reads and commits use the new path; lines and flags stay.
    void set_name(const ustring &path);

    // Loads the file unless loaded already and force is 0; a missing file
    // reads as an empty one. 0 when the file exists but cannot be read.
    int read(int force);
    // Writes the lines back (or removes the file when none are left). The
    // new content replaces the old file only once it is entirely on disk;
    // on failure the old file is untouched and the changes stay pending.
    int commit_changes();

    int lines() const { return lines_held.size(); }
    // Outside 0..lines()-1 a shared empty line. Does not read.
    const text_line &operator[](zlong index) const;

    // First line at or after start whose text matches pattern, case
    // respected ('*' and '?' wildcards), else -1.
    zlong find_line_matching_pattern(const ustring &pattern, zlong start) const;
    int line_exists(const ustring &pattern);
    int add_line(const ustring &text, position where, const ustring &anchor);
    // An index past the end appends.
    int add_line_at_index(const ustring &text, zulong index);
    int remove_line(const ustring &pattern);
    // The index is clamped into the lines held.
    int remove_line_at_index(zulong index);
    int replace_line_at_index(const ustring &text, zulong index);

    zlong find_command(const ustring &name, zlong start);
    zlong find_command_with_key(const ustring &name, const ustring &key, zlong start);
    int command_exists(const ustring &name, const ustring &key);
    int replace_command(const ustring &name, const ustring &key, const ustring &text,
                        position where, const ustring &anchor);
    int remove_command(const ustring &name, const ustring &key);

    int token_exists(const ustring &name, const ustring &token);
    int add_token(const ustring &name, const ustring &token, position where,
                  const ustring &anchor);
    int remove_token(const ustring &name, const ustring &token, position where);

protected:
    file txt_file;
    // Searches are const but load the file on first use.
    mutable vector lines_held;
    mutable int loaded;
    mutable int changed;

    int load(int force) const;

private:
    zlong find_last_match(const ustring &pattern) const;
    text_line *line_at(zlong index) const;
};

#endif
