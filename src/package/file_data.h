// A file record of the host's inventory scan. The host derives its records
// from this class; the library only holds them.
#ifndef ULVEX_PACKAGE_FILE_DATA_H
#define ULVEX_PACKAGE_FILE_DATA_H

#include "base/codable.h"

class file_data : public codable {};

#endif
