// The process-wide list of the variables that describe the endpoint: host
// name, operating system, home and temporary directories, the product
// directory and the endpoint label. Further built-in names with no source on
// this platform count as defined, with an empty value, for the search of
// undefined variables.
#ifndef ULVEX_CONFIG_BUILT_IN_VARIABLE_LIST_H
#define ULVEX_CONFIG_BUILT_IN_VARIABLE_LIST_H

#include "config/variable_list.h"
#include "fs/zq_pathname.h"
#include "text/ustring.h"

class built_in_variable_list : public variable_list {
public:
    // The singleton, built and filled on the first call.
    static built_in_variable_list *get_list();
    // Creates and fills the singleton; get_list calls it only when there is none.
    static void build();
    // Deletes the singleton (with what is linked behind it), if any.
    static void terminate();
    // The singleton if it exists, without building it.
    static built_in_variable_list *peek() { return _vl; }

    // The value of the name (looked up along the chain, substituted), or the
    // empty text.
    static ustring get_var(const ustring &name);

    static zq_pathname temp_dir();
    static zq_pathname system_drive();
    static zq_pathname system_root();
    static zq_pathname system_dir();
    static zq_pathname home_path();
    static zq_pathname user_profile_dir();
    static zq_pathname orbal_desktop();
    static zq_pathname user_shell_desktop();
    static zq_pathname user_shell_start_menu();
    static zq_pathname user_shell_startup();
    static zq_pathname all_users_shell_desktop();
    static zq_pathname all_users_shell_start_menu();
    static zq_pathname all_users_shell_startup();
    static zq_pathname all_users_shell_programs();
    static zq_pathname user_shell_programs();
    static zq_pathname product_dir();
    static ustring user_name();
    static ustring os_name();
    static ustring os_release();
    static ustring os_version();

    ~built_in_variable_list() override;
    // A built-in name is defined: its value, or an empty text when this
    // platform has none. Other names are asked along the chain.
    ustring *check_defined(const ustring &name) const override;

private:
    built_in_variable_list();
    void store(const char *name, const ustring &value);
    void drop(const char *name);

    static built_in_variable_list *_vl;
};

#endif
