/*
 * Loads the settings of the current section and of "#GENERIC" from zrpis.ini into one static list,
 * which the getters then read by key. Loading is lazy: get_var calls initialize when there is no
 * list yet. initialize takes the file's lock, restores a missing file from its backup, creates
 * missing sections, fills the list and renews the backup; without write access it only reads. The
 * typed getters turn the text into numbers with their own defaults and limits. The remaining
 * functions locate the rules and libraries files and format time stamps.
 */
#include "config/base_configuration.h"

#include "base/sys_calls.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "codable/pair.h"
#include "codable/vector.h"
#include "config/variable_list.h"
#include "fs/file.h"
#include "fs/semaphore.h"
#include "fs/win_profile.h"
#include "platform/hrn.h"
#include "platform/osl.h"
#include "codable/text_utilities.h"
#include "text/text_of.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;
const int load_level = 4;

const char *const ini_name = "zrpis.ini";
const char *const backup_name = "zrpis.bak";
const char *const root_directory = "/etc/Corvex";
const char *const mobile_section = "#MOBILE";
const char *const generic_section = "#GENERIC";
const char *const server_section = "#SERVER";
const char *const default_import_libraries = "import_libraries=spd,libvodra";

// Seconds to wait for the file's lock; -1 is an hour.
zlong lock_wait_seconds = -1;

// atoi without its undefined overflow: out-of-range values saturate.
int to_int(const char *text) {
    if (text == nullptr) return 0;
    // strtol stops at the first character that is no digit, so "12kb" gives 12 and "abc" gives 0.
    // Where long is wider than int, the two tests below do the saturating.
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

int number_or(base_configuration &cfg, const char *key, const char *fallback) {
    ustring value = cfg.get_var(ustring(key));
    // The fallback replaces only a missing or empty setting. Text that is no number reads as 0:
    // "send_timeout=abc" gives 0, not 300.
    return to_int(value.empty() ? fallback : value.mbcs_str());
}

// HOME, or "/" when it is unset or empty.
zq_pathname home_directory() {
    const char *home = std::getenv("HOME");
    return zq_pathname(home != nullptr && *home != 0 ? home : "/");
}

// The product directory of a "#MOBILE" section made from defaults.
zq_pathname mobile_product_directory() {
    zq_pathname pd = home_directory();
    pd += ".zrpis";
    return pd;
}

// A section name that the file can hold: a line break in it would put
// lines of its own into the file.
int usable_section_name(const char *name) {
    if (name == nullptr || *name == 0) return 0;
    // The bytes are read as unsigned so that those from 0x80 up, as in UTF-8 names, are not taken
    // for negative values below 0x20.
    for (const unsigned char *p = (const unsigned char *)name; *p != 0; ++p) {
        if (*p < 0x20 || *p == 0x7F) return 0;
    }
    return 1;
}

int component_count(const ustring &path) {
    int n = 0;
    int in_name = 0;
    for (zulong i = 0; i < path.size(); ++i) {
        // Names are counted where they begin, so repeated or trailing slashes add nothing:
        // "//a///b/" has 2 components.
        if (path[i] == '/') {
            in_name = 0;
        } else if (!in_name) {
            in_name = 1;
            ++n;
        }
    }
    return n;
}

// The framework cache directory less its last four components, when there
// is one deep enough to leave a directory of its own.
int cache_product_base(zq_pathname &base) {
    const char *cache = hrn_get_cache_base();
    if (cache == nullptr) return 0;
    zq_pathname p(cache);
    // Five components are the least that leaves one after four are removed: "/a/b/c/d/e" gives
    // "/a", while "/a/b/c/d" is refused because only the root would remain.
    if (!p.is_absolute() || component_count(p.to_string()) < 5) return 0;
    for (int i = 0; i < 4; ++i) --p;
    base = p;
    return 1;
}

ustring line_of(const char *key, const ustring &value) {
    ustring line(key);
    line += "=";
    line += value;
    return line;
}

void push_line(vector &lines, const ustring &line) {
    // The copy is handed to the list, so callers pass an owning vector. If the allocation fails
    // the line is left out and the rest goes on.
    ustring *copy = new (std::nothrow) ustring(line);
    if (copy != nullptr) lines.push_back(copy);
}

// The lock is an hour's wait; a time-out leaves the file to its holder.
// 1 when the file may be written.
int lock_for_writing(semaphore &lock, const zq_pathname &ini) {
    TRACED("::lock_for_writing", load_level);
    // Where no lock file can be made the lock could never be taken: the file
    // is only read (nothing could be written there either).
    zq_pathname parent = ini.get_parent();
    const char *dir = parent.mbcs_str();
    // Making a lock file needs both write and search permission on the directory, hence the two
    // bits tested together.
    if (dir == nullptr || sys::access(dir, W_OK | X_OK) != 0) {
        TLOG(2, "the directory of '%s' cannot be written: the file is read without the lock",
             text_of(ini.mbcs_str()));
        return 0;
    }
    int r = lock.wait2(lock_wait_seconds);
    if (r == 1) {
        TLOG(2, "time-out waiting for the lock of '%s': the file is read without the lock and left unchanged",
             text_of(ini.mbcs_str()));
        return 0;
    }
    // Unlike a time-out, this result still lets the caller write. Only a result of 1 from the
    // wait, or a directory that cannot be written, makes the run read-only.
    if (r == 2) TLOG(3, "the lock of '%s' cannot be taken: going on without it", text_of(ini.mbcs_str()));
    return 1;
}

// The value the list holds itself for key (not substituted), or null.
const ustring *own_setting(variable_list *list, const char *key) {
    const codable *v = static_cast<const Hashtable *>(list)->get(static_cast<const codable &>(ustring(key)));
    return dynamic_cast<const ustring *>(v);
}

// A section that a crash or an edit left without a path item that creation
// writes reads that item's default, from its product directory (or the
// default one), so that no path setting is ever empty.
void supply_path_defaults(variable_list *list) {
    TRACED("::supply_path_defaults", own_level);
    const ustring *pd_value = own_setting(list, "product_dir");
    // The product directory is worked out before any update below, so the other defaults follow a
    // product_dir set in the file, and pd_value is not used after the list has changed.
    zq_pathname pd = pd_value != nullptr && !pd_value->empty() ? zq_pathname(*pd_value) : mobile_product_directory();
    ustring staging = (pd + "service").to_string();
    // Slashes are stripped at both ends, so the staging directory is stored without its leading
    // one: "/home/u/.zrpis/service" becomes "home/u/.zrpis/service". initialize_variables writes
    // the same form.
    staging.strip(strip_both, '/');
    const struct {
        const char *key;
        ustring value;
    } defaults[] = {
        {"product_dir", pd.to_string()},
        {"working_dir", (pd + "work").to_string()},
        {"backup_dir", (pd + "backup").to_string()},
        {"autopack_dir", (pd + "autopack").to_string()},
        {"staging_dir", staging},
        {"user_file_variables", (pd + "zrpis.var").to_string()},
    };
    for (const auto &d : defaults) {
        const ustring *v = own_setting(list, d.key);
        // A setting that is present but empty is treated like a missing one. The defaults go into
        // the list only; the file is not changed here.
        if (v != nullptr && !v->empty()) continue;
        TLOG(3, "the setting '%s' is missing: '%s' is used", d.key, text_of(d.value));
        list->update(ustring(d.key), d.value);
    }
}

}  // namespace

// One list serves all base_configuration objects. Null means not loaded, and get_var and
// set_inventory_scan_file then load it.
variable_list *base_configuration::_variable_list = nullptr;

// --- the file --------------------------------------------------------------

int am_i_root() { return geteuid() == 0; }

// Chooses /etc/Corvex for an effective user of root and .zrpis under the home directory for
// others, creating the directory if needed. The result tells whether a directory is really there;
// dir is set either way.
int get_configuration_file_location(zq_pathname &dir) {
    TRACED("::get_configuration_file_location", own_level);
    if (am_i_root()) {
        dir = root_directory;
    } else {
        dir = home_directory();
        dir += ".zrpis";
    }
    file d(dir);
    if (!d.exists()) d.mk_tree();
    int r = d.is_directory();
    TRETURN(r);
}

zq_pathname get_configuration_file() {
    TRACED("::get_configuration_file", own_level);
    zq_pathname dir;
    // The result is not looked at: the path is returned even when the directory could not be made,
    // and lock_for_writing later finds out whether it can be written.
    get_configuration_file_location(dir);
    dir += ini_name;
    TLOG(4, "configuration file '%s'", text_of(dir.mbcs_str()));
    return dir;
}

// Copies the backup into place only when the configuration file is missing. It returns 0 both when
// there was nothing to do and when there is no backup. It has to run before the profile is opened,
// or the profile would start without the restored sections.
int handle_backup_file(zq_pathname &ini) {
    TRACED("::handle_backup_file", own_level);
    file current(ini);
    if (current.exists()) return 0;
    zq_pathname bak = ini.get_parent();
    bak += backup_name;
    file backup(bak);
    if (!backup.exists()) return 0;
    TLOG(3, "'%s' is missing: restored from '%s'", text_of(ini.mbcs_str()), text_of(bak.mbcs_str()));
    int r = backup.copy(current, 0);
    // The copy took the backup's read-only bits: the file is the library's
    // to edit again.
    zulong mode = 0;
    // Only the owner's write bit is added to the copied mode: a backup of 0444 gives a file of
    // 0644, and one of 0400 gives 0600.
    if (r && current.get_file_attributes(mode)) current.set_file_attributes((mode & 0777) | 0200);
    TRETURN(r);
}

// Produces the "key=value" lines of a new section, with the paths placed below pd. Of the
// directories named here only "work" is created, and a failure to create it is traced without
// stopping.
void initialize_variables(const zq_pathname &pd, vector &lines) {
    TRACED("::initialize_variables", own_level);
    push_line(lines, line_of("product_dir", pd.to_string()));
    zq_pathname work(pd);
    work += "work";
    push_line(lines, line_of("working_dir", work.to_string()));
    if (!file(work).mk_tree()) TLOG(3, "cannot create the directory '%s'", text_of(work.mbcs_str()));
    push_line(lines, line_of("backup_dir", (pd + "backup").to_string()));
    push_line(lines, ustring("trace_level=0"));
    push_line(lines, ustring("trace_size=1000000"));
    push_line(lines, ustring("send_timeout=300"));
    push_line(lines, line_of("autopack_dir", (pd + "autopack").to_string()));
    ustring staging = (pd + "service").to_string();
    staging.strip(strip_both, '/');
    push_line(lines, line_of("staging_dir", staging));
    push_line(lines, line_of("user_file_variables", (pd + "zrpis.var").to_string()));
    push_line(lines, ustring(default_import_libraries));
}

void set_product_dir(zq_pathname &base) {
    TRACED("::set_product_dir", own_level);
    base += "zrpis";
    // This "0" is a placeholder for the first --base in the loop to remove. From "/a" the
    // candidates are "/a/zrpis/1", "/a/zrpis/2" and so on, up to the first that does not exist.
    // The directory itself is not created here.
    base += "0";
    for (int n = 1; n < INT_MAX; ++n) {
        char number[16];
        snprintf(number, sizeof number, "%d", n);
        --base;
        base += number;
        if (!file(base).exists()) break;
    }
    TLOG(4, "product directory '%s'", text_of(base.mbcs_str()));
}

// Appends the section with its lines to the profile in memory and writes
// the file once, through the profile's atomic replacement: a failure or a
// crash leaves the file without the section, never with part of it. With
// `as_items` each line is set as an item (an item of the same key replaces
// the one before, in its place); otherwise the lines go in as they are.
int append_section(win_profile &profile, const ustring &section, const vector &lines, int as_items) {
    TRACED("::append_section", own_level);
    std::vector<ustring> items;
    for (int i = 0; i < lines.size(); ++i) {
        const ustring *line = dynamic_cast<const ustring *>(lines[i]);
        if (line == nullptr) continue;
        if (as_items) {
            zulong eq = line->find(static_cast<zunit>('='));
            size_t k = 0;
            for (; k < items.size(); ++k) {
                // A line with '=' matches an item whose own '=' stands at the same place and whose
                // text before it is equal. The size test comes first so that the index stays
                // inside shorter items. From "a=1", "b=2", "a=3" the result is "a=3", "b=2". A
                // line without '=' is compared whole.
                if (eq == ustring::npos ? items[k].compare(*line, 1) == 0
                                        : items[k].size() > eq && items[k][eq] == '=' &&
                                              items[k].compare(0, eq, *line, 0, eq, 1) == 0)
                    break;
            }
            if (k < items.size()) {
                items[k] = *line;
                continue;
            }
        }
        items.push_back(*line);
    }
    ustring header("[");
    header += section;
    header += "]";
    profile.add_line(header, text_file::at_end, ustring());
    for (const ustring &item : items) profile.add_line(item, text_file::at_end, ustring());
    int r = profile.commit_changes();
    if (!r) TLOG(3, "cannot write the section '%s'", text_of(section));
    TRETURN(r);
}

// Fills a new "#MOBILE" from the first section that is neither "#SERVER" nor "#GENERIC", and from
// the defaults when there is none. initialize calls it only when "#MOBILE" does not exist, so the
// section cannot be copied from itself.
void create_mobile_section(win_profile &profile) {
    TRACED("::create_mobile_section", own_level);
    vector names(1);
    profile.get_section_names(names);
    vector lines(1);
    int copied = 0;
    for (int i = 0; i < names.size() && !copied; ++i) {
        const ustring *name = dynamic_cast<const ustring *>(names[i]);
        if (name == nullptr || *name == server_section || *name == generic_section) continue;
        TLOG(4, "section '%s' is copied to '%s'", text_of(*name), mobile_section);
        profile.get_section_contents(*name, lines);
        copied = 1;
    }
    if (!copied) initialize_variables(mobile_product_directory(), lines);
    append_section(profile, ustring(mobile_section), lines, 1);
}

// Chooses the content of a new endpoint section in three steps: a copy of "#MOBILE" if that
// exists, otherwise defaults under a fresh numbered directory derived from the cache path,
// otherwise the defaults of "#MOBILE".
void create_endpoint_section(win_profile &profile, ustring &section) {
    TRACED("::create_endpoint_section", own_level);
    vector lines(1);
    if (profile.section_exists(ustring(mobile_section))) {
        profile.get_section_contents(ustring(mobile_section), lines);
    } else {
        zq_pathname base;
        if (cache_product_base(base)) {
            set_product_dir(base);
            initialize_variables(base, lines);
        } else {
            TLOG(3, "no usable cache directory of the framework: the section '%s' gets the defaults of '%s'",
                 text_of(section), mobile_section);
            initialize_variables(mobile_product_directory(), lines);
        }
    }

    append_section(profile, section, lines, 0);
}

void create_generic_section(win_profile &profile) {
    TRACED("::create_generic_section", own_level);
    if (!profile.section_exists(ustring(generic_section))) profile.create_section(ustring(generic_section));
}

void backup_configuration_file(const file &ini) {
    TRACED("::backup_configuration_file", own_level);
    zq_pathname bak = ini.get_parent();
    bak += backup_name;
    file backup(bak);
    // The previous backup was left read-only, which could keep an ordinary user from writing over
    // it, so it is removed before the copy.
    backup.remove(0);
    file source(ini);
    source.copy(backup, 0);
    // The copy is read-only and readable by no one the file itself keeps out.
    zulong mode = 0;
    // The mask drops the write bits and adds none: 0644 becomes 0444 and 0600 becomes 0400. If the
    // mode cannot be read, only the owner may read the backup.
    zulong bits = source.get_file_attributes(mode) ? (mode & 0555) : 0400;
    backup.set_file_attributes(bits);
}

// --- loading ---------------------------------------------------------------

void base_configuration::initialize() {
    TRACED("base_configuration::initialize", load_level);
    zq_pathname ini = get_configuration_file();
    semaphore lock(ini, 0);
    // The result steers the whole run: with 0 nothing is restored, created or backed up, but the
    // sections are still read into the list.
    int may_write = lock_for_writing(lock, ini);
    if (may_write) handle_backup_file(ini);

    // Without memory for the list the file work below still goes ahead. _variable_list then ends
    // up null, so the next get_var tries to load again.
    variable_list *list = new (std::nothrow) variable_list(nullptr);
    {
        // The profile lives in this inner block so that it is destroyed before the lock is
        // signalled.
        win_profile profile(ini);
        ustring section = get_current_section();
        TLOG(4, "current section '%s'", text_of(section));
        if (may_write) {
            if (!profile.section_exists(section)) {
                if (section == mobile_section) {
                    create_mobile_section(profile);
                } else {
                    create_endpoint_section(profile, section);
                }
            } else if (!profile.item_with_key_exists(ustring("import_libraries"), section)) {
                profile.create_item(ustring(default_import_libraries), section, 0);
            }
        }
        if (list != nullptr) load_configuration_variables(profile, section, list);
        if (may_write) create_generic_section(profile);
        if (list != nullptr) load_configuration_variables(profile, ustring(generic_section), list);
        // The path defaults come after both sections are loaded, so that a path given in
        // "#GENERIC" also counts as present.
        if (list != nullptr) supply_path_defaults(list);
        if (may_write) backup_configuration_file(profile.get_file());
    }
    lock.signal();

    // The old list is replaced only once the new one is complete, so calling initialize again
    // reloads the settings.
    delete _variable_list;
    _variable_list = list;
}

// Frees the list. This does not switch the configuration off: the next get_var finds no list and
// reads the file again.
void base_configuration::deinitialize() {
    TRACED("base_configuration::deinitialize", own_level);
    delete _variable_list;
    _variable_list = nullptr;
}

int base_configuration::get_initialized() { return _variable_list != nullptr; }

// Takes the endpoint label first, then ZRPIS_INI_SECTION, then "#MOBILE". A name holding control
// characters is traced and passed over in favour of the next source, so the result can always
// stand in a section header.
ustring base_configuration::get_current_section() {
    TRACED("base_configuration::get_current_section", own_level);
    const char *label = hrn_get_label();
    if (label != nullptr && *label != 0) {
        if (usable_section_name(label)) return ustring(label);
        TLOG(2, "the endpoint label cannot name a section of the configuration file");
    }
    const char *named = std::getenv("ZRPIS_INI_SECTION");
    if (named != nullptr && *named != 0) {
        if (usable_section_name(named)) return ustring(named);
        TLOG(2, "ZRPIS_INI_SECTION cannot name a section of the configuration file");
    }
    return ustring(mobile_section);
}

// Adds the lines of one section to the list without emptying it first, which lets initialize call
// it twice and gather both sections in the same list.
void base_configuration::load_configuration_variables(const win_profile &profile, const ustring &section,
                                                      variable_list *list) {
    TRACED("base_configuration::load_configuration_variables", own_level);
    if (list == nullptr) return;
    vector lines(1);
    profile.get_section_contents(section, lines);
    for (int i = 0; i < lines.size(); ++i) {
        const ustring *line = dynamic_cast<const ustring *>(lines[i]);
        if (line == nullptr) continue;
        pair p;
        p.set_from(*line);
        list->put(p.get_x(), p.get_y());
    }
}

ustring base_configuration::get_var(const ustring &key) {
    TRACED("base_configuration::get_var", own_level);
    if (!get_initialized()) initialize();
    if (_variable_list == nullptr) return ustring();
    ustring *value = _variable_list->get_value(key);
    // A missing key and an empty value look the same to callers, so the getters decide with
    // empty() whether to use their default.
    if (value == nullptr) return ustring();
    ustring result(*value);
    // The string from get_value is this method's to delete, so the text is copied out first.
    delete value;
    return result;
}

// --- typed getters ---------------------------------------------------------

int base_configuration::get_trace_level() {
    TRACED("base_configuration::get_trace_level", own_level);
    return number_or(*this, "trace_level", "0");
}

int base_configuration::get_trace_size() {
    TRACED("base_configuration::get_trace_size", own_level);
    return number_or(*this, "trace_size", "1000000");
}

int base_configuration::get_trace_style() {
    TRACED("base_configuration::get_trace_style", own_level);
    return number_or(*this, "trace_style", "0");
}

int base_configuration::get_gw_timeout() {
    TRACED("base_configuration::get_gw_timeout", own_level);
    // The key in the file is send_timeout, the one that initialize_variables writes with 300.
    return number_or(*this, "send_timeout", "300");
}

int base_configuration::get_checkpoint_buffer_size() {
    TRACED("base_configuration::get_checkpoint_buffer_size", own_level);
    ustring value = get_var(ustring("checkpoint_buffer_size"));
    if (value.empty()) return 0;
    int v = to_int(value.mbcs_str());
    // Zero passes through unchanged, while other values are brought into 1000000..2000000000: 500
    // and -5 both become 1000000, and 3000000000, cut to INT_MAX by to_int, becomes 2000000000.
    if (v != 0 && v < 1000000) v = 1000000;
    if (v > 2000000000) v = 2000000000;
    return v;
}

int base_configuration::is_checkpoint_disabled() {
    TRACED("base_configuration::is_checkpoint_disabled", own_level);
    ustring value = get_var(ustring("checkpoint_buffer_size"));
    // get_checkpoint_buffer_size returns 0 for a missing setting and for "0" alike; this method
    // tells them apart, as only a value that is present and reads as 0 counts as disabled.
    return !value.empty() && to_int(value.mbcs_str()) == 0;
}

int base_configuration::get_profiler_buffer_size() {
    TRACED("base_configuration::get_profiler_buffer_size", own_level);
    return number_or(*this, "profiler_buffer_size", "2");
}

int base_configuration::get_profiler_enabled() {
    TRACED("base_configuration::get_profiler_enabled", own_level);
    ustring value = get_var(ustring("profiler_enabled"));
    return !value.empty() && to_int(value.mbcs_str()) != 0;
}

int base_configuration::get_restart_timeout() {
    TRACED("base_configuration::get_restart_timeout", own_level);
    int v = number_or(*this, "nm_restart_timeout", "180");
    // A negative setting is replaced by 60000, whereas a missing one gives 180 and 0 stays 0.
    return v < 0 ? 60000 : v;
}

// Looks up the library for a kind in a list such as "spd,libvodra;abc,libx". For ".abc" the dot is
// stripped, the prefix becomes "abc," and "libx" is returned. An unknown kind gets the library of
// the first entry, and an empty list gives an empty string.
ustring base_configuration::get_import_library(const ustring &kind) {
    TRACED("base_configuration::get_import_library", own_level);
    ustring value = get_var(ustring("import_libraries"));
    ustring prefix(kind);
    prefix.strip(strip_leading, '.');
    // The comma belongs to the prefix so that a kind matches whole names only: "sp" does not match
    // "spd,libvodra".
    prefix += ",";
    vector entries(1);
    tokenize(value, entries, ';');
    for (int i = 0; i < entries.size(); ++i) {
        const ustring *e = dynamic_cast<const ustring *>(entries[i]);
        if (e != nullptr && e->find(prefix) == 0) return e->substr(prefix.size());
    }
    if (entries.size() == 0) return ustring();
    const ustring *first = dynamic_cast<const ustring *>(entries[0]);
    if (first == nullptr) return ustring();
    zulong comma = first->find(static_cast<zunit>(','));
    return comma == ustring::npos ? *first : first->substr(comma + 1);
}

void base_configuration::set_inventory_scan_file(const zq_pathname &path) {
    TRACED("base_configuration::set_inventory_scan_file", own_level);
    // initialize takes and signals the lock on the same file itself, so loading has to be finished
    // before this method takes it.
    if (!get_initialized()) initialize();
    zq_pathname ini = get_configuration_file();
    semaphore lock(ini, 0);
    int may_write = lock_for_writing(lock, ini);
    const ustring key("inventory_scan_file");
    if (_variable_list != nullptr) {
        // The list is updated even when the file may not be written; the path then holds for this
        // process only and is lost at the next load.
        _variable_list->update(key, path.to_string());
        _variable_list->end_substitute_values();
    }
    if (may_write) {
        win_profile profile(ini);
        ustring item = line_of("inventory_scan_file", path.to_string());
        profile.create_item(item, get_current_section(), 1);
        // create_endpoint_section copies "#MOBILE", so storing the path there as well passes it on
        // to endpoint sections made later.
        if (profile.section_exists(ustring(mobile_section))) profile.create_item(item, ustring(mobile_section), 1);
    }
    lock.signal();
}

// --- rules and libraries files ---------------------------------------------

zq_pathname base_configuration::get_cfg_files_path() {
    TRACED("base_configuration::get_cfg_files_path", own_level);
    ustring section = get_current_section();
    if (section == server_section) return zq_pathname();
    if (section == mobile_section) {
        const char *dir = std::getenv("MORVANE_LIB_PATH");
        if (dir == nullptr) {
            TLOG(1, "environment variable 'MORVANE_LIB_PATH' has NULL value !!!");
            return zq_pathname();
        }
        return zq_pathname(dir);
    }
    const char *base = hrn_get_cache_base();
    if (base == nullptr) {
        TLOG(4, "no cache directory from the framework: NDX_CACHEDIR is used");
        base = std::getenv("NDX_CACHEDIR");
        if (base == nullptr) {
            TLOG(1, "It was not possible to get the path of the NDX Cache Directory.");
            base = "";
        }
    }
    zq_pathname path(base);
    path += "lib";
    path += get_interp(0, 2);
    TLOG(4, "configuration files path '%s'", text_of(path.mbcs_str()));
    return path;
}

// Only builds the path and does not check that the file exists, unlike get_library_file.
zq_pathname base_configuration::get_rules_file() {
    TRACED("base_configuration::get_rules_file", own_level);
    zq_pathname path = get_cfg_files_path();
    path += "rules.spr";
    return path;
}

zq_pathname base_configuration::get_library_file() {
    TRACED("base_configuration::get_library_file", own_level);
    zq_pathname path = get_cfg_files_path();
    if (path.empty() && get_current_section() == mobile_section) {
        // Without its directory the file would be taken from the current
        // directory, which may be one that others can write: no libraries
        // file then (the missing variable has been traced already).
        return zq_pathname();
    }
    path += "libs.zrp";
    // An empty result tells the caller that there is no libraries file, so a path that is returned
    // did exist at this moment.
    if (file(path).exists()) return path;
    TLOG(1, "the 'libraries' file does not exist");
    return zq_pathname();
}

// --- time stamps -----------------------------------------------------------

extern "C" char *get_time_stamp(const time_t *when, char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return buffer;
    time_t t;
    if (when != nullptr) {
        t = *when;
    } else {
        struct timeval tv;
        tv.tv_sec = 0;
        tv.tv_usec = 0;
        osl_gettimeofday(&tv, nullptr);
        t = (time_t)tv.tv_sec;
    }
    // Bytes behind the text's own NUL stay spaces: with size 30 the text fills 0 to 18, a NUL
    // follows at 19, spaces fill 20 to 28 and the last byte is 0.
    std::memset(buffer, ' ', (size_t)size);
    buffer[size - 1] = 0;
    char scratch[80];
    scratch[0] = 0;
    struct tm local;
    // If the time cannot be converted, scratch stays empty and the caller gets an empty string.
    if (localtime_r(&t, &local) != nullptr) std::strftime(scratch, sizeof scratch, "%Y-%m-%d %H:%M:%S", &local);
    size_t n = std::strlen(scratch) + 1;
    if (n > (size_t)size) {
        // With size 11, n drops from 20 to 10: just the date is copied and the 0 already set in
        // byte 10 ends it.
        n = (size_t)size - 1;  // cut short; the last byte keeps its NUL
    }
    std::memcpy(buffer, scratch, n);
    return buffer;
}

// Changes the wait for later initialize and set_inventory_scan_file calls, since both read the
// value through lock_for_writing.
extern "C" void base_configuration_test_set_lock_wait(zlong seconds) { lock_wait_seconds = seconds; }
