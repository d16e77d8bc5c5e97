// Services of the package unit for the engine's own steps, beside the
// members of cm_package.
#ifndef ULVEX_PACKAGE_PACKAGE_FILES_H
#define ULVEX_PACKAGE_PACKAGE_FILES_H

#include "text/ustring.h"

// Removes the service directories of exactly this name and version (for an
// undo package: its path and "1.0.0") listed in the working directory's
// "service.ctl", and their lines: 0, or 8 on failure.
int cleanup_backup(ustring name, ustring version);

#endif
