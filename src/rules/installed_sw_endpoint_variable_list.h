// The process-wide list that holds one variable, installed_software:
// "#installed_software#" and then "name^version;" for each package that the
// catalogue shows as installed. A snapshot of the catalogue when it was
// built; rebuild it to see later changes.
#ifndef ULVEX_RULES_INSTALLED_SW_ENDPOINT_VARIABLE_LIST_H
#define ULVEX_RULES_INSTALLED_SW_ENDPOINT_VARIABLE_LIST_H

#include "config/variable_list.h"
#include "text/ustring.h"

class Persistent_Hashtable;

class installed_sw_endpoint_variable_list : public variable_list {
public:
    // The instance; when there is none, a new one without the variable.
    static installed_sw_endpoint_variable_list *get_list();
    // The instance, built from the catalogue when there is none; a non-zero
    // rebuild flag ends an existing one first. `package` (name^version) is
    // never listed. The class keeps the list.
    static installed_sw_endpoint_variable_list *get_list(Persistent_Hashtable &catalog,
                                                         const ustring &package, int rebuild);
    // Makes a new instance filled from the catalogue; the int is not used.
    static void build(Persistent_Hashtable &catalog, const ustring &package, int unused);
    // Deletes the instance, if any.
    static void terminate();
    // The instance if it exists, without making one.
    static installed_sw_endpoint_variable_list *peek() { return _vl; }

    // A new list, not the instance, filled from the catalogue as build fills
    // one; the caller owns it.
    static installed_sw_endpoint_variable_list *make_from_catalog(Persistent_Hashtable &catalog,
                                                                  const ustring &package);
    // The value of the variable for the catalogue: the prefix, then
    // "name^version;" for each installed entry that is not hidden, in the
    // table's enumeration order, leaving out `package`.
    static ustring installed_text(Persistent_Hashtable &catalog, const ustring &package);

    ~installed_sw_endpoint_variable_list() override;
    // installed_software counts as defined (an empty text); any other name
    // is asked along the chain.
    ustring *check_defined(const ustring &name) const override;

    static installed_sw_endpoint_variable_list *_vl;

private:
    installed_sw_endpoint_variable_list();
};

// The key of the variable.
extern const char *const installed_software_name;  // "installed_software"

#endif
