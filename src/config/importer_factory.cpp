/*
 * Finds the plug-in library configured for a package format and has it make importer and exporter
 * objects. Both load methods run the same path: add_lib registers the library with library_loader,
 * find_builder looks up the builder function by name, and the function is called. The unload
 * methods end an object's life through its own release.
 */
#include "config/importer_factory.h"

#include "config/base_configuration.h"
#include "config/exporter.h"
#include "config/importer.h"
#include "config/library_loader.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

// The looked-up address is cast to these types unchecked, so a plug-in's make_importer and
// make_exporter must take no arguments and return these pointers.
typedef importer *(*importer_builder)();
typedef exporter *(*exporter_builder)();

}  // namespace

// Returns the library's name so that find_builder can ask that library before the others.
ustring importer_factory::add_lib(const ustring &kind) {
    TRACED("importer_factory::add_lib", own_level);
    base_configuration cfg;
    ustring lib = cfg.get_import_library(kind);
    TLOG(4, "library '%s' for the format '%s'", lib.mbcs_str(), kind.mbcs_str());
    library_loader::instance()->add_library(lib, 1);
    return lib;
}

// Registers the format's library without making an object.
void importer_factory::set_lib(const ustring &kind) {
    TRACED("importer_factory::set_lib", own_level);
    add_lib(kind);
}

void *importer_factory::find_builder(const ustring &lib, const char *name) {
    TRACED("importer_factory::find_builder", own_level);
    library_loader *loader = library_loader::instance();
    ustring builder(name);
    // Looked up in the format's own library first and remembered per
    // library, so that each format gets its own objects; a library without
    // the builder leaves it to the first library of the table that has one.
    void *f = loader->get_api(lib, builder);
    if (f == nullptr) f = loader->get_api(builder);
    return f;
}

importer *importer_factory::load_importer(const ustring &kind) {
    TRACED("importer_factory::load_importer", own_level);
    ustring lib = add_lib(kind);
    TLOG(4, "loading the builder function 'make_importer'...");
    void *f = find_builder(lib, "make_importer");
    // Without a builder the caller gets null and must test for it.
    if (f == nullptr) {
        TLOG(2, "builder function 'make_importer' NOT correctly loaded !'");
        return nullptr;
    }
    TLOG(4, "builder function 'make_importer' Loaded'");
    return reinterpret_cast<importer_builder>(f)();
}

exporter *importer_factory::load_exporter(const ustring &kind) {
    TRACED("importer_factory::load_exporter", own_level);
    ustring lib = add_lib(kind);
    TLOG(4, "loading the builder function 'make_exporter'...");
    void *f = find_builder(lib, "make_exporter");
    if (f == nullptr) return nullptr;
    TLOG(4, "builder function 'make_exporter' Loaded'");
    return reinterpret_cast<exporter_builder>(f)();
}

void importer_factory::unload_importer(importer *obj) {
    TRACED("importer_factory::unload_importer", own_level);
    // Null is accepted, so the result of a failed load can be handed back as it is.
    if (obj != nullptr) obj->release();
}

void importer_factory::unload_exporter(exporter *obj) {
    TRACED("importer_factory::unload_exporter", own_level);
    if (obj != nullptr) obj->release();
}
