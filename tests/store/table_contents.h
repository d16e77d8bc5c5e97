// What a table of string keys and values holds, as text, for comparing a
// table with what a test expects it to hold.
#ifndef ULVEX_TESTS_STORE_TABLE_CONTENTS_H
#define ULVEX_TESTS_STORE_TABLE_CONTENTS_H

#include <map>
#include <string>

#include "codable/HashtableEntry.h"
#include "codable/Keyslist.h"
#include "store/Persistent_Hashtable.h"
#include "text/ustring.h"

typedef std::map<std::string, std::string> contents_t;

inline contents_t table_contents(Persistent_Hashtable &t) {
    contents_t m;
    Keyslist it(t.get_table(), t.get_length());
    while (codable *c = it.nextElement()) {
        HashtableEntry *e = static_cast<HashtableEntry *>(c);
        const ustring *k = dynamic_cast<const ustring *>(e->key);
        const ustring *v = dynamic_cast<const ustring *>(e->value);
        m[k ? k->mbcs_str() : "?"] = v ? v->mbcs_str() : "?";
    }
    return m;
}

#endif
