/*
 * Answers a kind's questions about its run from the package and its catalogue entry, and holds the
 * hooks that kinds hand in. One set of tables serves all runs: registered barriers and releases
 * stay until they are taken back, while armed barriers are taken out when sync_object_data() runs
 * and put back if their call there fails. A kind writes, arms its barrier, and the next sync calls
 * it. Without a package the queries give null, o_undefined or empty strings.
 */
#include "actions/object_run.h"

#include "actions/object_data_sync.h"
#include "config/base_configuration.h"
#include "package/cm_operation.h"
#include "package/cm_package.h"
#include "store/cm_catalog_entry.h"
#include "text/traced.h"

namespace {
const int max_barriers = 8;

// The hooks kinds registered for every run, and the barriers armed for the
// next durability point of the run in progress.
struct hook_tables {
    object_data_barrier barriers[max_barriers];
    object_data_barrier armed[max_barriers];
    undo_data_release releases[max_barriers];
};

// Every object_run shares this one set, zeroed so that each slot starts free.
hook_tables &hooks() {
    static hook_tables t = {};
    return t;
}

// Adds `f` to a table of hooks: a hook already there counts as added; a
// full table refuses it.
template <class F>
int add_hook(F (&table)[max_barriers], F f) {
    if (f == nullptr) return 0;
    // Looks through the whole table before taking a slot, since drop_hook can leave a free one
    // ahead of f; otherwise f could be entered and called twice.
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

template <class F>
int holds(const F (&table)[max_barriers], F f) {
    for (F x : table)
        if (x == f) return 1;
    return 0;
}
}  // namespace

// ---- the face a kind sees ------------------------------------------------------

unzipping_channel *object_run::data() const { return package != nullptr ? package->get_input_channel() : nullptr; }

int object_run::progress() const {
    cm_catalog_entry *e = package != nullptr ? package->get_catalog_entry() : nullptr;
    return e != nullptr ? (int)e->get_operation_progress() : (int)o_undefined;
}

int object_run::preparing() const {
    const int op = progress();
    return op == o_prepare || op == o_prepare_undoable || op == o_prepare_backup_prepared;
}

ustring object_run::package_name() const { return package != nullptr ? package->get_name() : ustring(); }

ustring object_run::package_version() const { return package != nullptr ? package->get_version() : ustring(); }

ustring object_run::setting(const char *key) {
    base_configuration c;
    return c.get_var(ustring(key != nullptr ? key : ""));
}

int object_run::arm_barrier(object_data_barrier b) const { return add_hook(hooks().armed, b); }

int object_run::add_undo_release(undo_data_release r) const { return add_hook(hooks().releases, r); }

void object_run::withdraw(object_data_barrier b, undo_data_release r) {
    hook_tables &t = hooks();
    // Clears the barrier from both tables: a pointer left in either would be called by the next
    // sync, after the kind's code is gone.
    if (b != nullptr) {
        drop_hook(t.armed, b);
        drop_hook(t.barriers, b);
    }
    if (r != nullptr) drop_hook(t.releases, r);
}

// ---- the engine's side -----------------------------------------------------------

int register_object_data_barrier(object_data_barrier b) { return add_hook(hooks().barriers, b); }

void unregister_object_data_barrier(object_data_barrier b) { drop_hook(hooks().barriers, b); }

int sync_object_data() {
    TRACED("sync_object_data", default_own_level);
    hook_tables &t = hooks();
    int ok = 1;
    for (object_data_barrier x : t.barriers)
        if (x != nullptr && !x()) ok = 0;
    // A barrier may arm itself again while it runs: the table is taken
    // first, and only the ones that failed go back.
    object_data_barrier armed[max_barriers];
    for (int i = 0; i < max_barriers; ++i) {
        armed[i] = t.armed[i];
        t.armed[i] = nullptr;
    }
    for (object_data_barrier x : armed) {
        // A barrier in both tables has had its call in the first loop, so it is not called twice.
        // It leaves the armed table even if it failed, but stays registered and so runs at the
        // next sync.
        if (x == nullptr || holds(t.barriers, x)) continue;
        if (!x()) {
            ok = 0;
            // A barrier that armed itself again while running is already in the table; add_hook
            // finds it there and does not enter it twice.
            add_hook(t.armed, x);
        }
    }
    if (!ok) TLOG(2, "error: the data of the objects could not be made durable");
    TRETURN(ok);
}

int register_undo_data_release(undo_data_release r) { return add_hook(hooks().releases, r); }

void unregister_undo_data_release(undo_data_release r) { drop_hook(hooks().releases, r); }

// Hooks get an empty string for a null argument, so they need no null check.
void release_undo_data(const char *name, const char *version) {
    for (undo_data_release x : hooks().releases)
        if (x != nullptr) x(name != nullptr ? name : "", version != nullptr ? version : "");
}
