// Conversions between the catalogue's status values and the db status, the
// 32-bit word that the distribution database keeps for a package on an
// endpoint, shown as five letters (for example "IC--E"). Exported with
// unmangled names for the host programs; none keeps state or allocates.
#ifndef ULVEX_STORE_DBSTATUS_H
#define ULVEX_STORE_DBSTATUS_H

#include "base/ulvex_types.h"

// Error flag of a catalogue state.
const zlong cm_state_error_flag = 0x10000;

extern "C" {

// Bits of positions 2, 3 and 5 for a catalogue state (index 0 to 6, with or
// without the error flag); 0 for -1. An index without a state gives no state
// bits, only the error bit when the flag is set.
ULVEX_EXPORT zlong cmstatus_to_dbstatus(zlong cm_status);

// Bits of positions 4 and 5 for a command result code.
ULVEX_EXPORT zlong current_result_to_dbstatus(int result);

// Bits of position 1 for a last action (1 install, 2 remove).
ULVEX_EXPORT zlong lastaction_to_dbstatus(int last_action);

// The word of a five-letter text. A text that ends early (or null) counts
// as '-' for the missing letters.
ULVEX_EXPORT zlong dbstatus_to_long(const char *text);

// The catalogue state (with its error flag) that a five-letter text names;
// 0x10000 when positions 2 and 3 name no state.
ULVEX_EXPORT zlong dbstatus_to_cmstatus(const char *text);

// 1 for a text starting with 'I', 2 with 'R', else -1.
ULVEX_EXPORT int dbstatus_to_lastaction(const char *text);

// Writes the five letters and a NUL into buf (at least 6 bytes) and
// returns buf; null for a null buffer.
ULVEX_EXPORT char *dbstatus_to_str(zlong dbstatus, char *buf);
}

#endif
