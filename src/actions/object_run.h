// What a running operation offers the objects of a kind: the one header a
// plug-in that supplies a kind of file-system object needs besides the base
// types. An object reaches its run through its package (object_run(*this));
// the kind never sees the package, its catalogue entry or the engine.
//
// The durability barrier is armed per run: a kind that wrote without a flush
// arms its barrier, the next point at which the engine records an outcome
// calls it, and a barrier that succeeded is disarmed there, so a later run
// starts with none (one that failed stays armed and is called again). The
// release of undo data is the kind's for as long as it is loaded: the copies
// it keeps for an undo package outlive the run that made them, and whichever
// run drops that undo package tells the kind.
#ifndef ULVEX_ACTIONS_OBJECT_RUN_H
#define ULVEX_ACTIONS_OBJECT_RUN_H

#include "actions/cm_object.h"
#include "base/ulvex_export.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class cm_package;
class unzipping_channel;

// 1 when everything the kind wrote is durable.
typedef int (*object_data_barrier)();
// Drops what the kind kept for the undo package of that package.
typedef void (*undo_data_release)(const char *package_name, const char *package_version);

class ULVEX_EXPORT object_run {
public:
    // The run outside any package (no data, no entry).
    object_run() : package(nullptr) {}
    explicit object_run(const cm_object &object) : package(object.get_package()) {}

    int has_package() const { return package != nullptr; }
    // The package data stream: one member per add action that has data, in
    // tree order; null when the run reads none.
    unzipping_channel *data() const;
    // The operation in progress on the package's entry (a cm_operation
    // code); 14 (none) without an entry.
    int progress() const;
    // The operation in progress is a prepare, of any mode.
    int preparing() const;
    ustring package_name() const;
    ustring package_version() const;
    // The endpoint's setting `key` (the configuration's variable); empty
    // when it is not set.
    static ustring setting(const char *key);

    // 1 when armed (already, or now); 0 when no more can be.
    int arm_barrier(object_data_barrier barrier) const;
    // 1 when registered (already, or now); 0 when no more can be.
    int add_undo_release(undo_data_release release) const;
    // A kind that is unloaded takes its hooks back (either may be null).
    static void withdraw(object_data_barrier barrier, undo_data_release release);

private:
    cm_package *package;  // not owned
};

#endif
