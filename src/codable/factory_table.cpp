/*
 * Looks up the function that makes an object by its name, with a linear search over a constant
 * table. The list file is included twice under two meanings of one macro: first to declare the
 * functions, then to fill the table.
 */
#include "codable/factory_table.h"

#include <cstring>

#define ULVEX_FACTORY(last) extern "C" codable *make_##last();
#include "codable/factory_list.inc"
#undef ULVEX_FACTORY

namespace {

#define ULVEX_FACTORY(last) {"make_" #last, &make_##last},
const factory_table_entry k_factories[] = {
#include "codable/factory_list.inc"
};
#undef ULVEX_FACTORY

// Counted from the array itself, so a new list entry needs no other change.
const int k_factory_count = sizeof(k_factories) / sizeof(k_factories[0]);

}  // namespace

codable_factory factory_table::find(const char *name) {
    if (name == nullptr) return nullptr;
    for (int i = 0; i < k_factory_count; ++i) {
        // The whole name must match, prefix included: an entry Pair is found as "make_Pair", not
        // as "Pair".
        if (std::strcmp(k_factories[i].name, name) == 0) return k_factories[i].factory;
    }
    return nullptr;
}

const factory_table_entry *factory_table::entries(int &count) {
    count = k_factory_count;
    return k_factories;
}
