// The profiler's stacks, one per thread, keyed by the thread number in decimal.
#ifndef ULVEX_TRACING_Q_HASH_H
#define ULVEX_TRACING_Q_HASH_H

#include "codable/Hashtable.h"
#include "base/ulvex_types.h"

class Keyslist;
class q_stack;

class q_hash {
public:
    q_hash();
    // Frees every stored stack, which ends its profile file.
    ~q_hash();

    // The thread's stored stack itself (still the table's: the caller must
    // not free it), made when missing and `create` is set; else null.
    q_stack *get_stack(zulong thread, int create);
    // The table takes `stack` over as the thread's stack, freeing the one it
    // replaces; storing the stored stack again changes nothing.
    void set_stack(zulong thread, q_stack *stack);
    // A new walk over the stored pairs, for the caller to free.
    Keyslist *get_list();

private:
    q_hash(const q_hash &) = delete;
    q_hash &operator=(const q_hash &) = delete;

    Hashtable table;
};

#endif
