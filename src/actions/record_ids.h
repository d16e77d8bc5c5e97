// Where objects stand in a decoder's table of the objects read so far: a
// reader uses it to tell the objects made inside its own record (its to
// keep or free) from back-references to objects that others hold.
#ifndef ULVEX_ACTIONS_RECORD_IDS_H
#define ULVEX_ACTIONS_RECORD_IDS_H

#include "text/ulvex_types.h"

class codable;
class decoder;

// The id that the next object read will get, found in logarithmic time.
// Called first in a reader's decode_object, the object itself is the last
// one read: -1 when that does not hold (the answer could not be trusted).
zlong record_next_id(decoder &d, const codable *self);

// The first id without an object (the table's end).
zlong record_end(decoder &d);

// The id of obj among the ids from..end-1, scanning upward; -1 when it is
// not there.
zlong record_find(decoder &d, const codable *obj, zlong from, zlong end);

#endif
