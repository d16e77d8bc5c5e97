// The process-wide list of the variables of the running operation: its name,
// phase and result and the flags of its mode, read from the bound package at
// every lookup. Drive names ("cdrom_" or "freedrive_" and a drive number)
// count as defined for the search of undefined variables.
#ifndef ULVEX_PACKAGE_DYNAMIC_VARIABLE_LIST_H
#define ULVEX_PACKAGE_DYNAMIC_VARIABLE_LIST_H

#include "codable/Hashtable.h"
#include "config/variable_list.h"
#include "text/ustring.h"

class cm_package;

class ULVEX_EXPORT dynamic_variable_list : public variable_list {
public:
    // An empty list with `package` bound (not owned).
    explicit dynamic_variable_list(cm_package *package);
    ~dynamic_variable_list() override;

    // The singleton, made on the first call with no package bound.
    static dynamic_variable_list *get_list();
    static void build();
    // Binds the package (null unbinds) when the singleton exists; creates nothing.
    static void set_package(cm_package *package);
    static void terminate();
    // The singleton if it exists, without building it.
    static dynamic_variable_list *peek() { return _vl; }

    ustring *get_value(const ustring &name) const override;
    ustring *check_defined(const ustring &name) const override;

private:
    cm_package *package;  // not owned; must outlive its binding

    static dynamic_variable_list *_vl;
};

// The drive number of the text (0 to 26), or -1.
int check_drive_index(ustring &text);
// The value of a CD-ROM drive name for the caller to delete, or null; this
// platform has none.
codable *get_cdrom(Hashtable &list);

#endif
