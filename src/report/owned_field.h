// Object fields that the reading object owns. The wire format lets any
// object field be a back-reference to an object read before in the same
// stream, which its first reader already owns; such a field gets a clone,
// so every decoded object keeps exactly one owner.
#ifndef ULVEX_REPORT_OWNED_FIELD_H
#define ULVEX_REPORT_OWNED_FIELD_H

#include <vector>

#include "base/ulvex_types.h"

class codable;
class decoder;

// The number of objects that d has read so far: the id the next new record gets.
zlong objects_read(const decoder &d);

// Reads object field `id` when it comes next. target becomes an object that
// the caller owns: a new one, a clone for a back-reference, or null for the
// null record; it stays unchanged when the field is absent. After a failed
// inner record target holds the half-read object, which the caller frees
// like a whole one. A back-reference to an object that cannot be cloned is
// a decoding error.
void decode_owned_object_field(decoder &d, int id, codable *&target);

// Reads collection field `id` when it comes next and appends its elements to
// out, in the order read, each owned by the caller: a new record as it is, a
// back-reference (to an object read before the field, or to one nested in an
// earlier element) as a clone. Nothing is appended when the field is absent
// or its records fail. A back-reference to an object that cannot be cloned
// is a decoding error and is left out.
void decode_owned_collection(decoder &d, int id, std::vector<codable *> &out);

#endif
