// The distribution-database status word of a package: the bits behind the
// five letters of a report ("IC--E"). Its 0x10000 is the letter 'P', not the
// error value of a stored status; the two never convert into each other
// except through cmstatus_to_dbstatus.
#ifndef ULVEX_STORE_CM_DB_STATUS_H
#define ULVEX_STORE_CM_DB_STATUS_H

#include "base/ulvex_types.h"
#include "store/cm_state.h"
#include "store/cm_state_table.h"
#include "store/dbstatus.h"

class ULVEX_EXPORT cm_db_status {
public:
    constexpr explicit cm_db_status(zulong bits) : word(bits) {}

    // The bits of a settled state (positions 2 and 3).
    static cm_db_status of(cm_state s) { return cm_db_status((zulong)cm_state_table[s]); }

    zulong bits() const { return word; }
    // The five letters and a NUL in buf (6 bytes at least); returns buf.
    char *text(char *buf) const { return dbstatus_to_str((zlong)word, buf); }

    bool operator==(const cm_db_status &o) const { return word == o.word; }
    bool operator!=(const cm_db_status &o) const { return word != o.word; }

private:
    zulong word;
};

#endif
