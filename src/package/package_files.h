// Services of the package unit for the engine's own steps, beside the
// members of cm_package.
#ifndef ULVEX_PACKAGE_PACKAGE_FILES_H
#define ULVEX_PACKAGE_PACKAGE_FILES_H

#include "fs/zq_pathname.h"
#include "text/ustring.h"

// Removes the service directories of exactly this name and version (for an
// undo package: its path and "1.0.0") listed in the working directory's
// "service.ctl", and their lines: 0, or 8 on failure.
int cleanup_backup(ustring name, ustring version);

// Rebuilds the complete block `target` from the profile `source`: the
// actions load their data and write it after the package. The block
// replaces target atomically (0600), so a failure leaves no new file and an
// old one as it was. 0, 9, or the failed save's result; on failure the
// messages are shown on stderr.
int build_from_sp_file(zq_pathname source, zq_pathname target);

#endif
