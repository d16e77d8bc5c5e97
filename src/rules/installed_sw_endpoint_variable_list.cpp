/*
 * Keeps a snapshot of the installed packages as the text of one variable, for conditions to test
 * against. The catalogue is read in installed_text, make_from_catalog wraps that text in a new
 * list, and build makes such a list the shared instance `_vl`. The class owns the instance, so a
 * pointer from get_list or peek is good only until the next rebuild or terminate. A list from
 * make_from_catalog is separate and belongs to its caller.
 */
#include "rules/installed_sw_endpoint_variable_list.h"

#include <memory>
#include <new>

#include "codable/HashtableEntry.h"
#include "codable/Keyslist.h"
#include "config/variable_list_builder.h"
#include "rules/ascii_text.h"
#include "rules/value_t.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "text/traced.h"

installed_sw_endpoint_variable_list *installed_sw_endpoint_variable_list::_vl = nullptr;

const char *const installed_software_name = "installed_software";

namespace {

const int own_level = default_own_level;

// The db status bits of an installed package: no result flag, last action
// install, committed, and undoable or in no other state.
const zulong k_result_bits = 0x000000FFu;
const zulong k_install_bit = 0x04000000u;
const zulong k_committed_bit = 0x00020000u;
const zulong k_undoable_bit = 0x00000400u;
const zulong k_state_bits = 0x0000FF00u;

// Traced values: 0x04020000 counts, being installed and committed with no state bit. 0x04020400
// counts because the undoable bit outweighs the state test, although it lies inside k_state_bits.
// 0x04020100 has another state bit without it and does not count, nor does 0x04020001, which has a
// result bit.
int counts_as_installed(const cm_catalog_entry &entry) {
    zulong s = (zulong)entry.get_dbstatus();
    if ((s & k_result_bits) != 0) return 0;
    if ((s & k_install_bit) == 0 || (s & k_committed_bit) == 0) return 0;
    return (s & k_undoable_bit) != 0 || (s & k_state_bits) == 0;
}

// These wrappers return the base class pointer: a function returning a pointer to the derived
// class cannot be stored in a function pointer that returns variable_list *.
variable_list *calls_get_list() { return installed_sw_endpoint_variable_list::get_list(); }
variable_list *calls_peek() { return installed_sw_endpoint_variable_list::peek(); }
variable_list *calls_make(Persistent_Hashtable &catalog, const ustring &package) {
    return installed_sw_endpoint_variable_list::make_from_catalog(catalog, package);
}

}  // namespace

// The variable-list builder reaches the list through this table.
const installed_list_calls installed_list = {&calls_get_list, &calls_peek,
                                             &installed_sw_endpoint_variable_list::terminate,
                                             &calls_make};

installed_sw_endpoint_variable_list::installed_sw_endpoint_variable_list() : variable_list(nullptr) {}

installed_sw_endpoint_variable_list::~installed_sw_endpoint_variable_list() {}

installed_sw_endpoint_variable_list *installed_sw_endpoint_variable_list::get_list() {
    TRACED("installed_sw_endpoint_variable_list::get_list", own_level);
    if (_vl == nullptr) _vl = new installed_sw_endpoint_variable_list();
    return _vl;
}

installed_sw_endpoint_variable_list *installed_sw_endpoint_variable_list::get_list(
    Persistent_Hashtable &catalog, const ustring &package, int rebuild) {
    TRACED("installed_sw_endpoint_variable_list::get_list", own_level);
    if (_vl != nullptr && rebuild != 0) terminate();
    // With a zero flag an existing instance is returned as it is, and `catalog` and `package` are
    // not looked at. That includes an instance made by the get_list without arguments, which lacks
    // the variable; a non-zero flag is needed to fill it.
    if (_vl == nullptr) build(catalog, package, rebuild);
    return _vl;
}

void installed_sw_endpoint_variable_list::build(Persistent_Hashtable &catalog, const ustring &package,
                                                int) {
    TRACED("installed_sw_endpoint_variable_list::build", own_level);
    // The new list is complete before the old one is deleted, so an exception while reading the
    // catalogue leaves the old instance in place.
    installed_sw_endpoint_variable_list *list = make_from_catalog(catalog, package);
    // An instance made before is not left behind unowned.
    if (_vl != nullptr && _vl != list) delete _vl;
    _vl = list;
}

void installed_sw_endpoint_variable_list::terminate() {
    TRACED("installed_sw_endpoint_variable_list::terminate", own_level);
    delete _vl;
    _vl = nullptr;
}

installed_sw_endpoint_variable_list *installed_sw_endpoint_variable_list::make_from_catalog(
    Persistent_Hashtable &catalog, const ustring &package) {
    TRACED("installed_sw_endpoint_variable_list::make_from_catalog", own_level);
    // Until release the pointer owns the list, which is freed if building the text throws.
    std::unique_ptr<installed_sw_endpoint_variable_list> list(new installed_sw_endpoint_variable_list());
    ustring name(installed_software_name);
    ustring value = installed_text(catalog, package);
    list->update(name, value);
    TLOG(4, "installed_software = '%s'", value.mbcs_str());
    return list.release();
}

// With a^1 and b^2 installed and b^2 as `package`, the result is the prefix and then "a^1;". With
// nothing installed it is the prefix alone.
ustring installed_sw_endpoint_variable_list::installed_text(Persistent_Hashtable &catalog,
                                                            const ustring &package) {
    TRACED("installed_sw_endpoint_variable_list::installed_text", own_level);
    ustring value;
    ascii_text::append(value, value_t::installed_prefix);
    Keyslist entries(catalog.get_table(), catalog.get_length());
    while (HashtableEntry *e = static_cast<HashtableEntry *>(entries.nextElement())) {
        const cm_catalog_key *key = dynamic_cast<const cm_catalog_key *>(e->key);
        const cm_catalog_entry *entry = dynamic_cast<const cm_catalog_entry *>(e->value);
        // The casts give null for a missing object or one of another class; such table elements
        // are passed over.
        if (key == nullptr || entry == nullptr) continue;
        if (entry->is_hidden() || !counts_as_installed(*entry)) continue;
        ustring item(key->get_name());
        item += (zunit)'^';
        item += key->get_version();
        // The whole name^version must match, so another version of the same package, b^1 beside
        // b^2, stays listed. An empty `package` leaves nothing out, since an item has at least its
        // "^".
        if (item == package) continue;  // the package under test never lists itself
        value += item;
        value += (zunit)';';
    }
    return value;
}

ustring *installed_sw_endpoint_variable_list::check_defined(const ustring &name) const {
    TRACED("installed_sw_endpoint_variable_list::check_defined", own_level);
    // Answers from the name alone, so the variable counts as defined even on an instance that was
    // never filled. The result is null when there is no memory for it.
    if (ascii_text::equals(name, installed_software_name)) return new (std::nothrow) ustring();
    // The own table holds nothing else: the lookup asks the default list and
    // substitutes what it finds.
    return variable_list::check_defined(name);
}
