/*
 * Answers lookups of operation variables from the bound package and leaves other names to
 * variable_list. A lookup tries the package's texts and flags, then the drive names, then the base
 * class; a text found on the way is substituted through a one-entry list before it is returned.
 * One process-wide instance is shared through _vl: get_list() makes it, set_package() binds the
 * package, and terminate() deletes it.
 */
#include "package/dynamic_variable_list.h"

#include <cstdlib>

#include "config/variable_list_builder.h"
#include "package/cm_package.h"
#include "text/traced.h"

dynamic_variable_list *dynamic_variable_list::_vl = nullptr;

namespace {

const int own_level = default_own_level;

// Pointers to functions do not convert between return types, so these two wrappers turn the
// derived pointer into a variable_list pointer; terminate() needs none.
variable_list *dynamic_get_list() { return dynamic_variable_list::get_list(); }
variable_list *dynamic_peek() { return dynamic_variable_list::peek(); }

}  // namespace

const dynamic_list_calls dynamic_list = {&dynamic_get_list, &dynamic_peek, &dynamic_variable_list::terminate};

namespace {

typedef int (cm_package::*flag_getter)() const;

struct flag_variable {
    const char *name;
    flag_getter getter;
};

const flag_variable k_flags[] = {
    {"operation_is_transactional", &cm_package::get_is_transactional},
    {"operation_is_preferably_not_transactional", &cm_package::get_is_preferably_not_transactional},
    {"operation_is_undoable", &cm_package::get_is_undoable},
    {"operation_is_preferably_undoable", &cm_package::get_is_preferably_undoable},
    {"operation_is_undo_ability_transactional", &cm_package::get_is_undo_ability_transactional},
    {"operation_is_preferably_not_in_reboot", &cm_package::get_is_preferably_not_in_reboot},
    {"operation_is_auto_commit", &cm_package::get_is_auto_commit},
    {"operation_is_auto_accept", &cm_package::get_is_auto_accept},
    {"operation_is_in_a_reboot", &cm_package::get_is_in_a_reboot},
    {"operation_is_auto_reboot", &cm_package::get_is_auto_reboot},
    {"operation_is_force", &cm_package::get_is_force},
};

// The drive number after `prefix` at the start of name, or -1.
int drive_number(const ustring &name, const char *prefix) {
    // For "cdrom_26" the rest is "26" and the result 26; for a bare "cdrom_" the rest is empty and
    // the result -1.
    ustring p(prefix);
    if (name.size() < p.size() || name.compare(0, p.size(), p) != 0) return -1;
    ustring rest = name.substr(p.size());
    return check_drive_index(rest);
}

// The operation text of the package for name, or null.
ustring *operation_text(const cm_package *package, const ustring &name) {
    if (name == "operation_name") return new ustring(package->get_operation_name());
    if (name == "operation_phase") return new ustring(package->get_operation_phase());
    if (name == "operation_result") return new ustring(package->get_operation_result());
    for (const flag_variable &flag : k_flags) {
        if (name == flag.name) {
            flag_getter getter = flag.getter;
            return new ustring((package->*getter)() != 0 ? "true" : "false");
        }
    }
    return nullptr;
}

}  // namespace

// One or two decimal digits are accepted: "7" and "07" both give 7 and "26" gives 26, while "27",
// "1x", "123" and an empty text give -1.
int check_drive_index(ustring &text) {
    if (text.size() >= 3) return -1;
    if (text.size() < 1 || text[0] < '0' || text[0] > '9') return -1;
    if (text.size() == 2 && (text[1] < '0' || text[1] > '9')) return -1;
    int n = std::atoi(text.mbcs_str());
    return n < 27 ? n : -1;
}

codable *get_cdrom(Hashtable &) {
    TRACED("::get_cdrom", own_level);
    codable *result = nullptr;
    TLOG(5, "return data = %x", 0u);
    return result;
}

dynamic_variable_list::dynamic_variable_list(cm_package *p) : variable_list(nullptr), package(p) {}

dynamic_variable_list::~dynamic_variable_list() {}

dynamic_variable_list *dynamic_variable_list::get_list() {
    if (_vl == nullptr) build();
    return _vl;
}

void dynamic_variable_list::build() {
    TRACED("dynamic_variable_list::build", own_level);
    // Must run only while _vl is null, as get_list() ensures: the pointer is overwritten without
    // deleting what it held.
    _vl = new dynamic_variable_list(nullptr);
}

// A package passed before the first get_list() is not remembered, because build() starts with none
// bound.
void dynamic_variable_list::set_package(cm_package *p) {
    TRACED("dynamic_variable_list::set_package", own_level);
    if (_vl != nullptr) _vl->package = p;
}

// A later get_list() starts afresh, with no package bound and no cached drive values.
void dynamic_variable_list::terminate() {
    TRACED("dynamic_variable_list::terminate", own_level);
    if (_vl != nullptr) {
        delete _vl;
        _vl = nullptr;
    }
}

ustring *dynamic_variable_list::get_value(const ustring &name) const {
    TRACED("dynamic_variable_list::get_value", own_level);
    ustring *result = nullptr;
    if (package != nullptr) result = operation_text(package, name);
    if (result == nullptr && drive_number(name, "cdrom_") != -1) {
        // Drive values are cached in this list once found.
        const ustring *cached = dynamic_cast<const ustring *>(get(static_cast<const codable &>(name)));
        if (cached != nullptr) {
            result = new ustring(*cached);
        } else {
            dynamic_variable_list *self = const_cast<dynamic_variable_list *>(this);
            codable *found = get_cdrom(*self);
            ustring *value = dynamic_cast<ustring *>(found);
            if (value != nullptr) {
                self->put(name, *value);
                result = value;
            } else {
                // The cast gives null for a null pointer and also for an object of another type;
                // the delete frees the second and does nothing for the first.
                delete found;
            }
        }
    }
    if (result == nullptr) return variable_list::get_value(name);
    // Substituted the way a list substitutes its own values, so that values
    // naming each other read as undefined instead of recursing; the stand-in
    // borrows this list as its defaults for the case of no process-wide chain.
    variable_list one(const_cast<dynamic_variable_list *>(this));
    one.put(name, *result);
    delete result;
    result = one.get_value(name);
    one.set_defaults(nullptr);
    return result;
}

// The operation names count as defined even with no package bound, when get_value() would turn to
// variable_list for them.
ustring *dynamic_variable_list::check_defined(const ustring &name) const {
    TRACED("dynamic_variable_list::check_defined", own_level);
    if (drive_number(name, "freedrive_") != -1) return new ustring();
    if (drive_number(name, "cdrom_") != -1) return new ustring();
    if (name == "operation_name" || name == "operation_phase" || name == "operation_result") {
        return new ustring();
    }
    return variable_list::check_defined(name);
}
