// The catalogue records the catalogue benchmarks store: a key per package
// and an entry as an installed package leaves it.
#ifndef ULVEX_BENCH_BENCH_CATALOGUE_H
#define ULVEX_BENCH_BENCH_CATALOGUE_H

#include <cstdio>

#include "actions/operation_vocabulary.h"
#include "fs/zq_pathname.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "text/ustring.h"

namespace bench_catalogue {

inline cm_catalog_key key(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "package_%d", i);
    return cm_catalog_key(ustring(name), ustring("1.0.0"));
}

// With the message when one is given.
inline cm_catalog_entry entry(int i, const char *message = nullptr) {
    cm_catalog_entry e;
    e.set_cm_status(i % 7);
    e.set_current_cm_status(i % 7);
    e.set_last_action(action::install);
    e.set_operation_progress(14);
    e.set_profile_name(zq_pathname("/var/spool/corvex/work/PP00000123"));
    e.set_distribution_id(ustring("1234567890.42"));
    if (message != nullptr) e.set_message(ustring(message));
    return e;
}

}  // namespace bench_catalogue

#endif
