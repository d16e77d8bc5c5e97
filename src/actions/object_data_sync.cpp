#include "actions/object_data_sync.h"

#include "text/traced.h"

namespace {
const int max_barriers = 8;
object_data_barrier barriers[max_barriers] = {};
undo_data_release releases[max_barriers] = {};

// Adds `f` to a table of hooks: a hook already there counts as added; a
// full table refuses it.
template <class F>
int add_hook(F (&table)[max_barriers], F f) {
    if (f == nullptr) return 0;
    for (F x : table)
        if (x == f) return 1;
    for (F &x : table) {
        if (x == nullptr) {
            x = f;
            return 1;
        }
    }
    return 0;
}

template <class F>
void drop_hook(F (&table)[max_barriers], F f) {
    for (F &x : table)
        if (x == f) x = nullptr;
}
}  // namespace

int register_object_data_barrier(object_data_barrier b) { return add_hook(barriers, b); }

void unregister_object_data_barrier(object_data_barrier b) { drop_hook(barriers, b); }

int sync_object_data() {
    TRACED("sync_object_data", default_own_level);
    int ok = 1;
    for (object_data_barrier x : barriers)
        if (x != nullptr && !x()) ok = 0;
    if (!ok) TLOG(2, "error: the data of the objects could not be made durable");
    TRETURN(ok);
}

int register_undo_data_release(undo_data_release r) { return add_hook(releases, r); }

void unregister_undo_data_release(undo_data_release r) { drop_hook(releases, r); }

void release_undo_data(const char *name, const char *version) {
    for (undo_data_release x : releases)
        if (x != nullptr) x(name != nullptr ? name : "", version != nullptr ? version : "");
}
