#include "store/cm_state_table.h"

// initial, prepared, committed, prepared with its undo prepared, prepared and
// undoable, committed and undoable, committed with a prepared restore
const zlong cm_state_table[cm_state_count] = {0, 0x10000, 0x20000, 0x10100,
                                              0x10400, 0x20400, 0x20200};
