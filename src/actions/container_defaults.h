// What the two object containers share: reading their defaults object,
// which must be an action record of its own inside the container's record.
#ifndef ULVEX_ACTIONS_CONTAINER_DEFAULTS_H
#define ULVEX_ACTIONS_CONTAINER_DEFAULTS_H

#include "base/ulvex_types.h"

class cm_command;
class decoder;

// Reads object field `id` of a container whose own record id is own_id:
// null when the stream holds no such field or a null record; a new record
// read inside the container for which `of_kind` answers 1 is returned for
// the container to keep. Anything else is a decoding error (flagged; a
// wrong record of its own is freed, a back-reference left to its holder)
// and gives null.
cm_command *decode_container_defaults(decoder &d, int id, zlong own_id,
                                      int (*of_kind)(const cm_command *));

#endif
