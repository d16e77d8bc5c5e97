/*
 * Turns a factory name into the function that makes the object, expanding one list twice so that
 * the declarations and the name table stay in step. Decoders enter through decoder_factory_lookup,
 * which asks the library loader only for a name that the table lacks, so an own factory wins over
 * a plug-in's of the same name.
 */
#include "factories/factory_table.h"

#include <cstring>

#include "codable/decoder.h"
#include "config/library_loader.h"
#include "text/ustring.h"

#define ULVEX_FACTORY(last) extern "C" ULVEX_EXPORT codable *make_##last();
#include "factories/factory_list.inc"
#undef ULVEX_FACTORY

namespace {

// An item CmPackage becomes {"make_CmPackage", &make_CmPackage}; the name is compared whole and
// case-sensitively.
#define ULVEX_FACTORY(last) {"make_" #last, &make_##last},
const factory_table_entry k_factories[] = {
#include "factories/factory_list.inc"
};
#undef ULVEX_FACTORY

const int k_factory_count = sizeof(k_factories) / sizeof(k_factories[0]);

// The decoder's factories: the library's own, then the plug-in libraries'.
codable_factory find_factory(const ustring &factory_name) {
    codable_factory f = factory_table::find(factory_name.mbcs_str());
    if (f == nullptr) f = reinterpret_cast<codable_factory>(library_loader::instance()->get_api(factory_name));
    return f;
}

}  // namespace

codable_factory (*const decoder_factory_lookup)(const ustring &) = &find_factory;

codable_factory factory_table::find(const char *name) {
    if (name == nullptr) return nullptr;
    for (int i = 0; i < k_factory_count; ++i) {
        if (std::strcmp(k_factories[i].name, name) == 0) return k_factories[i].factory;
    }
    return nullptr;
}

const factory_table_entry *factory_table::entries(int &count) {
    count = k_factory_count;
    return k_factories;
}
