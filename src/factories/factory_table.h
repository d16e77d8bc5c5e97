// The library's own factories, searched before any plug-in library.
#ifndef ULVEX_FACTORIES_FACTORY_TABLE_H
#define ULVEX_FACTORIES_FACTORY_TABLE_H

#include "base/codable.h"

struct factory_table_entry {
    const char *name;  // "make_" and the last part of the server class name
    codable_factory factory;
};

class factory_table {
public:
    // The factory named `name` ("make_CmPackage"), or null when the library has none.
    static codable_factory find(const char *name);
    static const factory_table_entry *entries(int &count);
};

#endif
