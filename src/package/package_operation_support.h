// Helpers shared by the package's operations (execute and the operations
// that take one back, commit or accept it).
#ifndef ULVEX_PACKAGE_PACKAGE_OPERATION_SUPPORT_H
#define ULVEX_PACKAGE_PACKAGE_OPERATION_SUPPORT_H

#include "package/cm_package.h"
#include "package/operation_run.h"

namespace package_operations {

// While the package runs one of its own operations for itself: the host's
// mark is given back on every way out.
class internal_call {
public:
    explicit internal_call(cm_package &p) : package(p), saved(p.get_external_call()) { p.set_external_call(0); }
    ~internal_call() { package.set_external_call(saved); }

private:
    internal_call(const internal_call &) = delete;
    internal_call &operator=(const internal_call &) = delete;
    cm_package &package;
    int saved;
};

// The installed-filepack time, then the catalogue write under the
// package's key: 1 when written.
int store_entry(cm_package &p);
// Makes the catalogue's committed records durable, with the catalogue file's
// own name: 1 on success.
int sync_catalog(Persistent_Hashtable &catalog);
// make_backup's stage: the undo package built and recorded for an undoable
// operation (phase 0 from execute, the commit phase), or phase 9's cleanup
// of its service directory. (cm_package_backup.cpp)
stage_outcome build_backup(operation_run &run, int phase);

}  // namespace package_operations

#endif
