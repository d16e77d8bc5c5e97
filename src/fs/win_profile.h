// INI-style profile: sections opened by "[name]" header lines, each holding
// key=value items up to the next header. Every section or item edit writes
// the file at once; the destructor writes whatever is still pending.
#ifndef ULVEX_FS_WIN_PROFILE_H
#define ULVEX_FS_WIN_PROFILE_H

#include "fs/file.h"
#include "fs/text_file.h"
#include "fs/zq_pathname.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class vector;

class ULVEX_EXPORT win_profile : public text_file {
public:
    // On the absolute form of the path; nothing is read yet.
    explicit win_profile(const zq_pathname &path);
    ~win_profile() override;

    const file &get_file() const { return txt_file; }
    int is_empty() const;
    // 1 when the file exists, else whether its directory could be made.
    int check_path() const;
    // Removes the file when no line is left, else writes it.
    int commit_changes();

    int section_exists(const ustring &name) const;
    int create_section(const ustring &name);
    // The section, then each element (a ustring item) with replacing.
    int create_section(const ustring &name, const vector &items);
    int is_section_empty(zlong header_index) const;
    int is_section_empty(const ustring &name) const;
    // Does not commit.
    void delete_section(zlong header_index);
    int delete_section(const ustring &name, int force);

    int create_item(const ustring &item, const ustring &section, int replace);
    int delete_item_with_key(const ustring &key, const ustring &section, int all);
    int delete_item(const ustring &item, const ustring &section);
    int item_with_key_exists(const ustring &key, const ustring &section) const;
    int item_exists(const ustring &item, const ustring &section) const;

    // The getters append new objects that the vector takes over: a `pair`
    // (key and value of the line) per matching item for get_items_with_key,
    // a ustring per line or name for the other two.
    void get_items_with_key(const ustring &key, const ustring &section, vector &out) const;
    void get_section_names(vector &out) const;
    void get_section_contents(const ustring &section, vector &out) const;

private:
    zlong find_section(const ustring &name) const;
    int is_header(zlong index) const;
};

// "[" name "]*": the header of the named section, whatever follows its ']'.
ustring section_pattern(const ustring &name);
// "[*]*": any header line.
ustring section_pattern();

#endif
