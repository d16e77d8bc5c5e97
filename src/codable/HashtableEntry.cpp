/*
 * Carries one key and value pair of a chain through a stream as two object records. Neither hash
 * nor next is written, so a carrier fresh from build() still has both at zero after decoding.
 * owns_pair decides who frees the pair: the constructors clear it and decode_object sets it.
 */
#include "codable/HashtableEntry.h"

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "text/traced.h"

namespace {

const int own_level = quiet_own_level;

}  // namespace

const char *const HashtableEntry::cod_name = "com.corvex.zq.cmObjects.HashtableEntry";

HashtableEntry::HashtableEntry()
    : hash(0), key(nullptr), value(nullptr), next(nullptr), slot_offset(0), slot_size(0), slot_spare(0), owns_pair(0) {}

HashtableEntry::HashtableEntry(zlong hash, codable *key, codable *value, HashtableEntry *next)
    : hash(hash), key(key), value(value), next(next), slot_offset(0), slot_size(0), slot_spare(0), owns_pair(0) {}

codable *HashtableEntry::clone() const { return nullptr; }

HashtableEntry::~HashtableEntry() {
    if (!owns_pair) return;
    // Guards against a key or value that is this entry itself, which would re-enter this
    // destructor, and against one object serving as both, which would be deleted twice.
    if (key != this) delete key;
    if (value != key && value != this) delete value;
}

const char *HashtableEntry::codable_name() const { return cod_name; }

// Two bare object records, key first; no base part, no field headers.
codable *HashtableEntry::decode_object(decoder &d, zlong) {
    TRACED("HashtableEntry::decode_object", own_level);
    d.decode_object(key);
    d.decode_object(value);
    owns_pair = 1;
    return this;
}

void HashtableEntry::encode_object(encoder &e) const {
    TRACED("HashtableEntry::encode_object", own_level);
    e.encode_object(key);
    e.encode_object(value);
}

void HashtableEntry::import(importer &) {}

void HashtableEntry::export_(exporter &) {}

zlong HashtableEntry::codable_version() const { return 1; }

codable *HashtableEntry::build() { return new HashtableEntry(); }

extern "C" ULVEX_EXPORT codable *make_HashtableEntry() { return HashtableEntry::build(); }
