/*
 * Collects what the process can learn about its endpoint from the configuration, gethostname,
 * HOME, uname and the label into one variable_list held in _vl. The path and text getters at the
 * end all go through get_var, which asks get_list and so triggers build when no list exists.
 * Values are a snapshot taken by build: a later change of HOME or of the label shows only after
 * terminate and a new lookup. check_defined answers from the name table first, so a name can count
 * as defined although build stored nothing for it.
 */
#include "config/built_in_variable_list.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "config/base_configuration.h"
#include "platform/hrn.h"
#include "text/traced.h"

built_in_variable_list *built_in_variable_list::_vl = nullptr;

namespace {

const int own_level = default_own_level;

// Tested in this order by check_defined.
const char *const k_built_in_names[] = {
    "hostname",
    "home_path",
    "computer_name",
    "os_family",
    "os_name",
    "os_version",
    "os_release",
    "temp_dir",
    "system_dir",
    "system16_dir",
    "system_root",
    "system_drive",
    "user_domain",
    "user_name",
    "user_profile_dir",
    "user_shell_desktop",
    "user_shell_start_menu",
    "user_shell_programs",
    "user_shell_startup",
    "all_users_shell_desktop",
    "all_users_shell_start_menu",
    "all_users_shell_programs",
    "all_users_shell_startup",
    "program_files",
    "common_files",
    "orbal_desktop",
    "product_dir",
    "ep_label",
};

// The table's size in bytes over the size of one pointer, so a name added to the table is counted
// without further change: with 8-byte pointers, 28 names give 224 / 8 = 28.
const int k_built_in_count = sizeof(k_built_in_names) / sizeof(k_built_in_names[0]);

int is_built_in_name(const ustring &name) {
    for (int i = 0; i < k_built_in_count; ++i) {
        if (name == k_built_in_names[i]) return 1;
    }
    return 0;
}

// A name without a value gives a path made from the empty text, so callers must be ready for that
// instead of an error.
zq_pathname path_var(const char *name) { return zq_pathname(built_in_variable_list::get_var(ustring(name))); }

ustring text_var(const char *name) { return built_in_variable_list::get_var(ustring(name)); }

}  // namespace

built_in_variable_list::built_in_variable_list() : variable_list(nullptr) {}

built_in_variable_list::~built_in_variable_list() {}

void built_in_variable_list::store(const char *name, const ustring &value) {
    update(ustring(name), value);
}

void built_in_variable_list::drop(const char *name) {
    ustring key(name);
    remove(&key);
}

built_in_variable_list *built_in_variable_list::get_list() {
    if (_vl == nullptr) build();
    return _vl;
}

void built_in_variable_list::build() {
    TRACED("built_in_variable_list::build", own_level);
    // Set before anything is filled in, because store and drop work through _vl; a get_list call
    // made during the fill also gets this partly filled list instead of starting a second build.
    _vl = new built_in_variable_list();

    base_configuration cfg;
    zq_pathname product = cfg.get_prod_directory();
    TLOG(4, "%s : %s", "product_dir", product.mbcs_str());
    _vl->store("product_dir", product.to_string());

    // One byte more than gethostname may fill: it is given 256 of the 257 zeroed bytes, so the
    // last stays NUL even when a long name is cut without a terminator.
    char host[257];
    std::memset(host, 0, sizeof host);
    if (gethostname(host, sizeof host - 1) == 0) {
        TLOG(4, "%s : %s", "hostname", host);
        _vl->store("hostname", ustring(host));
    } else {
        _vl->drop("hostname");
        TLOG(3, "Failure to get the hostname");
    }

    // An unset HOME stores nothing, while an empty one is stored as an empty value.
    const char *home = std::getenv("HOME");
    if (home != nullptr) {
        TLOG(4, "%s : %s", "home_path", home);
        _vl->store("home_path", ustring(home));
    } else {
        TLOG(3, "Failure to get the home_path");
    }

    struct utsname system;
    // The result of uname is not tested; the zeroed fields turn into empty texts if it fails.
    std::memset(&system, 0, sizeof system);
    uname(&system);
    TLOG(4, "%s : %s", "computer_name", system.nodename);
    TLOG(4, "%s : %s", "os_name", system.sysname);
    TLOG(4, "%s : %s", "os_version", system.version);
    TLOG(4, "%s : %s", "os_release", system.release);
    _vl->store("computer_name", ustring(system.nodename));
    _vl->store("os_name", ustring(system.sysname));
    _vl->store("os_version", ustring(system.version));
    _vl->store("os_release", ustring(system.release));
    _vl->store("os_family", ustring("UNIX"));

    TLOG(4, "%s : %s", "temp_dir", "/tmp");
    _vl->store("temp_dir", ustring("/tmp"));

    const char *label = hrn_get_label();
    // A null and an empty label are treated alike: neither is stored.
    if (label != nullptr && label[0] != '\0') {
        _vl->store("ep_label", ustring(label));
    } else {
        _vl->drop("ep_label");
        TLOG(3, "Failure to get the ep_label");
    }
}

// Clearing the pointer lets the next get_list build afresh; pointers obtained from get_list
// earlier are invalid from here on.
void built_in_variable_list::terminate() {
    TRACED("built_in_variable_list::terminate", own_level);
    if (_vl != nullptr) {
        delete _vl;
        _vl = nullptr;
    }
}

ustring built_in_variable_list::get_var(const ustring &name) {
    TRACED("built_in_variable_list::get_var", own_level);
    // get_value hands over a new object or null, so the text is copied out and the object deleted
    // here.
    ustring *v = get_list()->get_value(name);
    if (v == nullptr) return ustring();
    ustring result(*v);
    delete v;
    return result;
}

ustring *built_in_variable_list::check_defined(const ustring &name) const {
    TRACED("built_in_variable_list::check_defined", own_level);
    if (is_built_in_name(name)) {
        // Known even without a value here; the value is given unsubstituted.
        const ustring *own = dynamic_cast<const ustring *>(get(static_cast<const codable &>(name)));
        // The caller owns the new text. For user_name, which build never stores, this gives an
        // empty text and the chain is not asked.
        return own != nullptr ? new ustring(*own) : new ustring();
    }
    // Other names: the chain behind this list, its answer substituted.
    return variable_list::check_defined(name);
}

zq_pathname built_in_variable_list::temp_dir() { return path_var("temp_dir"); }
// build stores no value for system_drive, so it is empty unless the chain behind the list supplies
// one.
zq_pathname built_in_variable_list::system_drive() { return path_var("system_drive"); }
zq_pathname built_in_variable_list::system_root() { return path_var("system_root"); }
zq_pathname built_in_variable_list::system_dir() { return path_var("system_dir"); }
zq_pathname built_in_variable_list::home_path() { return path_var("home_path"); }
zq_pathname built_in_variable_list::user_profile_dir() { return path_var("user_profile_dir"); }
zq_pathname built_in_variable_list::orbal_desktop() { return path_var("orbal_desktop"); }
zq_pathname built_in_variable_list::user_shell_desktop() { return path_var("user_shell_desktop"); }
zq_pathname built_in_variable_list::user_shell_start_menu() { return path_var("user_shell_start_menu"); }
zq_pathname built_in_variable_list::user_shell_startup() { return path_var("user_shell_startup"); }
zq_pathname built_in_variable_list::all_users_shell_desktop() { return path_var("all_users_shell_desktop"); }
zq_pathname built_in_variable_list::all_users_shell_start_menu() {
    return path_var("all_users_shell_start_menu");
}
zq_pathname built_in_variable_list::all_users_shell_startup() { return path_var("all_users_shell_startup"); }
zq_pathname built_in_variable_list::all_users_shell_programs() {
    return path_var("all_users_shell_programs");
}
zq_pathname built_in_variable_list::user_shell_programs() { return path_var("user_shell_programs"); }
zq_pathname built_in_variable_list::product_dir() { return path_var("product_dir"); }
ustring built_in_variable_list::user_name() { return text_var("user_name"); }
ustring built_in_variable_list::os_name() { return text_var("os_name"); }
ustring built_in_variable_list::os_release() { return text_var("os_release"); }
ustring built_in_variable_list::os_version() { return text_var("os_version"); }
