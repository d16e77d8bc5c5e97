// Named counters that processes would share through a file. On this
// platform the table keeps nothing: every counter reads 0 and changes
// succeed without effect. Offered to host programs only.
#ifndef ULVEX_STORE_SHARED_FILE_COUNTER_H
#define ULVEX_STORE_SHARED_FILE_COUNTER_H

#include "base/ulvex_types.h"

class ustring;

class shared_file_counter {
public:
    // 1; nothing is read.
    static int load_table();
    // 0 for every name.
    static int get_counter(const ustring &name);
    // 1 for every name and n; no counter changes.
    static int inc_counter(const ustring &name, int n);
    static void clear_table();
    static void commit();
    // Doubles the room for counters (a first call makes room for a few),
    // keeping the counters in use.
    static void resize_table();

private:
    shared_file_counter() = delete;

    static zlong *_table;
    static int _table_size;
    static int _table_capacity;
};

#endif
