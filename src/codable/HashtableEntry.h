// One key and value pair of a Hashtable chain. The table owns key and value;
// the entry's own destructor deletes neither.
#ifndef ULVEX_CODABLE_HASHTABLEENTRY_H
#define ULVEX_CODABLE_HASHTABLEENTRY_H

#include "base/codable.h"

class ULVEX_EXPORT HashtableEntry : public codable {
public:
    static const char *const cod_name;

    HashtableEntry();
    HashtableEntry(zlong hash, codable *key, codable *value, HashtableEntry *next);

    // codable slots, in order
    // Entries are never cloned as objects: null.
    codable *clone() const override;
    ~HashtableEntry() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    static codable *build();

    zlong hash;  // the key's hash_code() when the pair was put
    codable *key;
    codable *value;
    HashtableEntry *next;
    // Kept for the on-disk table (where the pair lies in its file); this
    // class only carries them over on copies and never writes them out.
    zlong slot_offset;
    zlong slot_size;
    zlong slot_spare;

private:
    friend class Hashtable;  // takes a read carrier over as one of its entries

    // Set once the pair was read from a stream: until a table takes the pair
    // over, a carrier that is dropped (a record that failed) frees it.
    zlong owns_pair;
};

extern "C" ULVEX_EXPORT codable *make_HashtableEntry();

#endif
