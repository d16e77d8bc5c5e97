// Durability of the data that file-system object kinds wrote: a kind may
// leave its flushes to one barrier at the end of a walk instead of paying a
// synchronous flush per object. Kinds arm their barrier through their run
// (object_run.h) or register one here for every run; whoever is about to
// record an outcome (the catalogue entry, a profile that marks actions
// executed) calls sync_object_data() first and treats 0 as a failed
// operation. Plain data: nothing runs at load time.
#ifndef ULVEX_ACTIONS_OBJECT_DATA_SYNC_H
#define ULVEX_ACTIONS_OBJECT_DATA_SYNC_H

#include "actions/object_run.h"
#include "base/ulvex_export.h"

// 1 when it is registered (already, or now); 0 when the table is full.
ULVEX_EXPORT int register_object_data_barrier(object_data_barrier barrier);
ULVEX_EXPORT void unregister_object_data_barrier(object_data_barrier barrier);
// Runs every registered and every armed barrier, disarming the armed ones
// that succeed; 1 when all of them succeeded.
ULVEX_EXPORT int sync_object_data();

// Kinds may keep data of their own for an undo package (copies of the
// objects it restores). The engine tells them once a package's undo package
// is gone, its records and files removed, so that they drop that data.
ULVEX_EXPORT int register_undo_data_release(undo_data_release release);
ULVEX_EXPORT void unregister_undo_data_release(undo_data_release release);
ULVEX_EXPORT void release_undo_data(const char *package_name, const char *package_version);

#endif
