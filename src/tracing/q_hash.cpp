/*
 * Keeps one q_stack per thread in a Hashtable keyed by the thread number as text. get_stack looks
 * a stack up or makes it, set_stack puts another in its place, and get_list walks the pairs.
 * Stored keys and stacks belong to the table; when it refuses a pair, both are freed here.
 */
#include "tracing/q_hash.h"

#include "codable/Keyslist.h"
#include "tracing/q_profiler.h"
#include "tracing/q_stack.h"
#include "text/traced.h"
#include "text/ustring.h"

namespace {

const int own_level = default_own_level;

}  // namespace

q_hash::q_hash() : table() { TRACED("q_hash::q_hash", own_level); }

q_hash::~q_hash() { TRACED("q_hash::~q_hash", own_level); }

q_stack *q_hash::get_stack(zulong thread, int create) {
    TRACED("q_hash::get_stack", own_level);
    ustring key;
    ulong_to_string(thread, key);
    // Handing out the stored stack, not a copy: a copy would take the file
    // over and had to be freed without ending the file.
    q_stack *stack = static_cast<q_stack *>(table.get(key));
    if (stack != nullptr || !create) return stack;
    stack = new q_stack(thread, 1);
    // The local key ends with this call, so the table gets a heap copy that it can keep.
    ustring *stored_key = new ustring(key);
    if (!table.put(stored_key, stack)) {
        TLOG(2, "cannot store the stack of thread %s", key.mbcs_str());
        delete stored_key;
        delete stack;
        return nullptr;
    }
    return stack;
}

void q_hash::set_stack(zulong thread, q_stack *stack) {
    TRACED("q_hash::set_stack", own_level);
    if (stack == nullptr) return;
    ustring key;
    ulong_to_string(thread, key);
    // Storing the same stack again would free it as the one replaced and leave the table with a
    // dead pointer.
    if (table.get(key) == stack) return;
    ustring *stored_key = new ustring(key);
    if (!table.update(stored_key, stack)) {
        TLOG(2, "cannot store the stack of thread %s", key.mbcs_str());
        delete stored_key;
        delete stack;
    }
}

Keyslist *q_hash::get_list() {
    TRACED("q_hash::get_list", own_level);
    return new Keyslist(table.get_table(), table.get_length());
}
