/*
 * Keeps record pointers in a vector in the order they were added, and skipped paths as the keys of
 * a hashtable whose values stay empty because only the keys matter. The listing walks that table
 * through an enumerator.
 */
#include "package/zrp_inv_data.h"

#include "codable/HashtableEntry.h"
#include "codable/Keyslist.h"
#include "text/traced.h"

namespace {
const int own_level = default_own_level;
}

// The records are the host's: the vector does not own them.
zrp_inv_data::zrp_inv_data() : records(0), skipped() {}

zrp_inv_data::~zrp_inv_data() {}

void zrp_inv_data::add(file_data *record) {
    records.push_back(record);
}

void zrp_inv_data::add_skipped(const ustring &path) {
    TRACED("zrp_inv_data::add_skipped", own_level);
    TLOG(4, "path=%s", path.mbcs_str() ? path.mbcs_str() : "");
    int r = skipped.put(path, ustring());
    TLOG(4, "put in hashtable: %d", r);
}

void zrp_inv_data::get_all_skipped(ustring &out) {
    out = ustring();
    Keyslist keys(skipped.get_table(), skipped.get_length());
    while (keys.hasMoreElements()) {
        HashtableEntry *e = static_cast<HashtableEntry *>(keys.nextElement());
        // A null element ends the whole walk, but a key that is not a ustring only loses its own
        // line.
        if (e == nullptr) break;
        const ustring *k = dynamic_cast<const ustring *>(e->key);
        if (k == nullptr) continue;
        out += *k;
        out += ustring("\n");
    }
}
