// What a catalogue entry holds in `cm_status` and `current_cm_status`: a
// settled state, the error value 0x10000, or, read back from a damaged
// record, any word. The engine wraps the entry's word as soon as it reads
// it and asks for a state only through `to_state`, which refuses anything
// but 0 to 6; the word goes back into the entry through `word()`.
#ifndef ULVEX_STORE_CM_STORED_STATUS_H
#define ULVEX_STORE_CM_STORED_STATUS_H

#include "base/ulvex_types.h"
#include "store/cm_db_status.h"
#include "store/cm_state.h"
#include "store/dbstatus.h"

class ULVEX_EXPORT cm_stored_status {
public:
    constexpr explicit cm_stored_status(zlong stored) : value(stored) {}

    static constexpr cm_stored_status of(cm_state s) { return cm_stored_status((zlong)s); }
    // The error value: the error flag over s_initial.
    static constexpr cm_stored_status error() { return cm_stored_status(cm_state_error_flag); }

    zlong word() const { return value; }
    // The error value itself, as the engine stores it.
    int is_error() const { return value == cm_state_error_flag; }
    // 1 and s set for a settled state 0 to 6.
    int to_state(cm_state &s) const { return to_cm_state(value, s); }
    // What a report shows for it (the error flag becomes the letter 'E').
    cm_db_status db_status() const { return cm_db_status((zulong)cmstatus_to_dbstatus(value)); }

    bool operator==(const cm_stored_status &o) const { return value == o.value; }
    bool operator!=(const cm_stored_status &o) const { return value != o.value; }

private:
    zlong value;
};

#endif
