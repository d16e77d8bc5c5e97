// Where objects stand in a decoder's table of the objects read so far: a
// reader uses it to tell the objects made inside its own record (its to
// keep or free) from back-references to objects that others hold.
#ifndef ULVEX_ACTIONS_RECORD_IDS_H
#define ULVEX_ACTIONS_RECORD_IDS_H

#include "base/ulvex_types.h"

class codable;
class decoder;

// The id of `self`, which must be the last object registered (so called
// first in its decode_object); -1 when it is not in the table.
zlong record_own_id(decoder &d, const codable *self);

// A free id at or above `from` such that every id from `from` up to it has
// an object: the end of the run of objects read after `from`.
zlong record_end_from(decoder &d, zlong from);

// The id of obj among the ids from..end-1, scanning upward; -1 when it is
// not there.
zlong record_find(decoder &d, const codable *obj, zlong from, zlong end);

#endif
