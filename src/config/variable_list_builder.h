// Links the sources of variables into the process-wide chains: one lookup on
// the head of a chain asks each source in turn. The decoder chain, else the
// autopack chain, else the importer chain is the chain through which every
// $(name) substitution of the process resolves.
//
// The chains refer to the process-wide lists (built-in, operation, user-file,
// environment, command-line and installed-software variables) without owning
// them, so several chains can share them and building one chain never changes
// another. Each chain owns the lists that are its own: the inventory scan file
// list, the dependency chain's installed-software list built from the
// catalogue, and the list that its caller hands over, which the caller must
// not delete.
#ifndef ULVEX_CONFIG_VARIABLE_LIST_BUILDER_H
#define ULVEX_CONFIG_VARIABLE_LIST_BUILDER_H

#include "fs/zq_pathname.h"
#include "text/ustring.h"

class variable_list;
class Persistent_Hashtable;
struct _sequence_string;

// The list of the running operation reads the package, which lives above
// config/: package/dynamic_variable_list.cpp defines this constant table.
struct dynamic_list_calls {
    variable_list *(*get_list)();
    variable_list *(*peek)();
    void (*terminate)();
};
extern const dynamic_list_calls dynamic_list;

// The installed-software list belongs to the dependency check above
// config/: rules/installed_sw_endpoint_variable_list.cpp defines this table.
struct installed_list_calls {
    // The process-wide list (made without the variable when missing).
    variable_list *(*get_list)();
    variable_list *(*peek)();
    void (*terminate)();
    // A new list filled from the catalogue, leaving out the named package;
    // the caller owns it.
    variable_list *(*make_from_catalog)(Persistent_Hashtable &catalog, const ustring &package);
};
extern const installed_list_calls installed_list;

class variable_list_builder {
public:
    // Built-in and operation variables, the installed-software list, then
    // `list`. Called with a list while the chain exists, the chain takes
    // `list` as its new tail.
    static variable_list *get_importer_variables(variable_list *list);
    // Command-line, user-file, built-in, operation and environment
    // variables, the inventory scan file, then `list` (the package's own
    // variables, into which the command-line variables are merged; a new
    // list when null). Later calls replace the tail and keep the head.
    static variable_list *get_decoder_variables(_sequence_string *arguments, variable_list *list);
    // Built-in variables, then `list`; once built, later lists are ignored.
    static variable_list *get_autopack_variables(variable_list *list);
    // A list of the packages installed in the catalogue (leaving out
    // package_name), the inventory scan file, then `list`; built anew when
    // refresh is set. The chain owns its installed-software list, which is
    // not the process-wide one.
    static variable_list *get_dependency_variables(Persistent_Hashtable &catalog,
                                                   const ustring &package_name, int refresh,
                                                   variable_list *list);
    // Deletes every chain and every process-wide list, each once.
    static void free_variables();

    // The decoder chain, or null while it is not built.
    static variable_list *get_internal_variables() { return _decoder_variables; }
    // The chain through which substitution resolves names, or null.
    static variable_list *get_active_variables();

private:
    variable_list_builder() = delete;

    static variable_list *_importer_variables;
    static variable_list *_decoder_variables;
    static variable_list *_autopack_variables;
    static variable_list *_dependency_variables;
};

// The path of the inventory scan file.
zq_pathname get_hwfile();
// Copies the entries of src's own table into dst (made when null), each
// replacing an entry of the same name.
void merge_variables(variable_list *&dst, variable_list *src);

#endif
