// The db status bits (positions 2 and 3 of the five-letter word) of each
// catalogue state, indexed by the state without its error flag.
#ifndef ULVEX_STORE_CM_STATE_TABLE_H
#define ULVEX_STORE_CM_STATE_TABLE_H

#include "base/ulvex_types.h"

// Number of catalogue states: valid indexes are 0 to cm_state_count - 1.
const int cm_state_count = 7;

extern ULVEX_EXPORT const zlong cm_state_table[cm_state_count];

#endif
