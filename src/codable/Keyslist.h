// Enumerates the entries of a Hashtable: buckets from the last to the first,
// each chain from its head. The table must not change during the walk.
#ifndef ULVEX_CODABLE_KEYSLIST_H
#define ULVEX_CODABLE_KEYSLIST_H

#include "codable/iterator.h"
#include "base/ulvex_types.h"

class HashtableEntry;

class ULVEX_EXPORT Keyslist : public iterator {
public:
    // Borrows the bucket array (Hashtable::get_table(), get_length()).
    Keyslist(HashtableEntry **table, int length);

    // iterator slots, in order
    int hasMoreElements() override;
    // The table's own entry (not a copy), or null after the last.
    codable *nextElement() override;
    ~Keyslist() override;

private:
    zlong index;  // counts down from the length
    HashtableEntry **table;
    HashtableEntry *current;  // the next one to hand out
};

#endif
