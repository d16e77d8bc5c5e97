// The endpoint's settings, read from the configuration file "zrpis.ini"
// once per process under the file's lock. All state is process-wide:
// callers make a temporary base_configuration only to call its getters.
// The first getter creates the file when it is missing: for the super-user
// in "/etc/Corvex", for anyone else in "$HOME/.zrpis". The section made from
// defaults puts the product directory and its "work" directory (created at
// once) under "$HOME/.zrpis", the super-user's too. Opening a locked
// Persistent_Hashtable reads the working directory, and so does this.
#ifndef ULVEX_CONFIG_BASE_CONFIGURATION_H
#define ULVEX_CONFIG_BASE_CONFIGURATION_H

#include <ctime>

#include "fs/zq_pathname.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class file;
class variable_list;
class vector;
class win_profile;

class ULVEX_EXPORT base_configuration {
public:
    base_configuration() {}
    ~base_configuration() {}

    // The setting's value with its $(name) references substituted, or the
    // empty text when the key has no value. Loads the file when needed.
    ustring get_var(const ustring &key);

    // Loads the file anew, replacing the settings held before.
    void initialize();
    // Drops the settings: the next get_var loads the file again.
    void deinitialize();
    int get_initialized();

    // The endpoint's label, else ZRPIS_INI_SECTION, else "#MOBILE".
    ustring get_current_section();
    // Puts each line of the section into the list; the first line of a key wins.
    void load_configuration_variables(const win_profile &profile, const ustring &section,
                                      variable_list *list);

    // Converted as atoi does; an absent or empty setting gives the default.
    int get_trace_level();
    int get_trace_size();
    int get_trace_style();
    int get_checkpoint_buffer_size();
    int is_checkpoint_disabled();
    int get_gw_timeout();
    int get_profiler_buffer_size();
    int get_profiler_enabled();
    int get_restart_timeout();

    zq_pathname get_prod_directory() { return zq_pathname(get_var(ustring("product_dir"))); }
    zq_pathname get_work_directory() { return zq_pathname(get_var(ustring("working_dir"))); }
    zq_pathname get_backup_directory() { return zq_pathname(get_var(ustring("backup_dir"))); }
    zq_pathname get_user_file_variables() {
        return zq_pathname(get_var(ustring("user_file_variables")));
    }
    zq_pathname get_inventory_scan_file() {
        return zq_pathname(get_var(ustring("inventory_scan_file")));
    }

    // The library of the package-definition format `kind` (a leading '.'
    // allowed) from the setting import_libraries ("format,library;...").
    ustring get_import_library(const ustring &kind);

    // Sets inventory_scan_file in the settings and in the file's current
    // section (and "#MOBILE" when the file has one), under the file's lock.
    void set_inventory_scan_file(const zq_pathname &path);

    // Where the rules and libraries files lie; the empty path for "#SERVER".
    zq_pathname get_cfg_files_path();
    zq_pathname get_rules_file();
    // The libraries file when it exists, else the empty path; the empty path
    // too under "#MOBILE" when MORVANE_LIB_PATH names no directory.
    zq_pathname get_library_file();

private:
    // The loaded settings; null while nothing is loaded.
    static variable_list *_variable_list;
};

// The directory of the configuration file, created when missing; 1 when it
// exists afterwards.
int get_configuration_file_location(zq_pathname &dir);
zq_pathname get_configuration_file();
// Copies "zrpis.bak" to the missing "zrpis.ini" beside it; 1 when restored.
int handle_backup_file(zq_pathname &ini);
// Appends the ten default lines (new ustrings) for the product directory.
void initialize_variables(const zq_pathname &product_dir, vector &lines);
// base becomes base/zrpis/<n>, the first n from 1 whose path does not exist.
void set_product_dir(zq_pathname &base);
void create_mobile_section(win_profile &profile);
void create_endpoint_section(win_profile &profile, ustring &section);
void create_generic_section(win_profile &profile);
// "zrpis.bak" beside ini: a copy with ini's permission bits less write.
void backup_configuration_file(const file &ini);
int am_i_root();

// The local time `*when` (now when null) as "YYYY-MM-DD HH:MM:SS" at the
// start of buffer, the rest blanks and its last byte NUL; never writes
// beyond size bytes (a buffer below 20 bytes gets the text cut short).
extern "C" ULVEX_EXPORT char *get_time_stamp(const time_t *when, char *buffer, int size);

// Test hook: the seconds that loading waits for the file's lock (-1, the
// default, waits an hour).
extern "C" ULVEX_EXPORT void base_configuration_test_set_lock_wait(zlong seconds);

#endif
