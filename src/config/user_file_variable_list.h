// Variables read from a variables file: lines of a name, '=' and a value;
// '#' starts a comment line. A small file is read whole when the list is
// made; a larger one is searched name by name, and the values found stay in
// the list. The singleton holds the endpoint's user variables file.
#ifndef ULVEX_CONFIG_USER_FILE_VARIABLE_LIST_H
#define ULVEX_CONFIG_USER_FILE_VARIABLE_LIST_H

#include "config/variable_list.h"
#include "fs/zq_pathname.h"
#include "text/ustring.h"

class user_file_variable_list : public variable_list {
public:
    // Files up to this size are read whole when the list is made.
    static const zlong whole_file_limit = 4096;

    // Keeps the path and reads the file when it is small enough; a missing
    // or unreadable file gives an empty list.
    explicit user_file_variable_list(const zq_pathname &path);
    ~user_file_variable_list() override;

    ustring *get_value(const ustring &name) const override;

    // Writes the list's variables into its file, each as name " = " value,
    // replacing the variable's line or adding one at the end.
    void write();

    // The singleton on the user variables file of the configuration.
    static user_file_variable_list *get_list();
    static void build();
    static void terminate();
    // The singleton if it exists, without building it.
    static user_file_variable_list *peek() { return _vl; }

    const zq_pathname &get_path() const { return path; }
    int is_loaded() const { return loaded; }

private:
    // Reads the file up to the line of `name`; stores and gives its value.
    int search_file(const ustring &name, ustring &value) const;

    zq_pathname path;
    int loaded;  // 1 once the whole file was read into the list

    static user_file_variable_list *_vl;
};

#endif
