/*
 * Keeps two fixed tables of function pointers, eight slots each, where null marks a free slot.
 * Registering fills the first free slot and unregistering clears it for reuse. One table is run to
 * make object data durable, the other to announce that undo data can be dropped.
 */
#include "actions/object_data_sync.h"

#include "text/traced.h"

namespace {
const int max_barriers = 8;
object_data_barrier barriers[max_barriers] = {};
undo_data_release releases[max_barriers] = {};
}  // namespace

int register_object_data_barrier(object_data_barrier b) {
    if (b == nullptr) return 0;
    // The whole table is searched before a slot is taken: with a free slot ahead of b, a single
    // pass could enter b twice.
    for (object_data_barrier x : barriers)
        if (x == b) return 1;
    for (object_data_barrier &x : barriers) {
        if (x == nullptr) {
            x = b;
            return 1;
        }
    }
    return 0;
}

void unregister_object_data_barrier(object_data_barrier b) {
    for (object_data_barrier &x : barriers)
        if (x == b) x = nullptr;
}

int sync_object_data() {
    TRACED("sync_object_data", default_own_level);
    int ok = 1;
    // A failure does not stop the loop, so the remaining barriers still run.
    for (object_data_barrier x : barriers)
        if (x != nullptr && !x()) ok = 0;
    if (!ok) TLOG(2, "error: the data of the objects could not be made durable");
    TRETURN(ok);
}

int register_undo_data_release(undo_data_release r) {
    if (r == nullptr) return 0;
    for (undo_data_release x : releases)
        if (x == r) return 1;
    for (undo_data_release &x : releases) {
        if (x == nullptr) {
            x = r;
            return 1;
        }
    }
    return 0;
}

void unregister_undo_data_release(undo_data_release r) {
    for (undo_data_release &x : releases)
        if (x == r) x = nullptr;
}

void release_undo_data(const char *name, const char *version) {
    for (undo_data_release x : releases)
        if (x != nullptr) x(name != nullptr ? name : "", version != nullptr ? version : "");
}
