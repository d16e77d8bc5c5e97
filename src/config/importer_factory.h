// Loads the package-definition importer and exporter of a format from the
// plug-in library that the configuration names for it. Objects obtained here
// go back through unload_importer and unload_exporter, never through delete.
#ifndef ULVEX_CONFIG_IMPORTER_FACTORY_H
#define ULVEX_CONFIG_IMPORTER_FACTORY_H

#include "text/ustring.h"

class importer;
class exporter;

class ULVEX_EXPORT importer_factory {
public:
    // Puts the library configured for the format at the front of the
    // library table.
    static void set_lib(const ustring &kind);

    // A new importer or exporter for the format, or null.
    static importer *load_importer(const ustring &kind);
    static exporter *load_exporter(const ustring &kind);

    // Hands the object back to its plug-in; null is ignored.
    static void unload_importer(importer *obj);
    static void unload_exporter(exporter *obj);

private:
    importer_factory() = delete;
    // set_lib, giving the library base name it added.
    static ustring add_lib(const ustring &kind);
    // The builder `name` of the format's own library, else of the first
    // library of the table that has one.
    static void *find_builder(const ustring &lib, const char *name);
};

#endif
