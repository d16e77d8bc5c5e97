/*
 * Reads a container's defaults object and accepts it only if it is a new record of the wanted
 * kind. The expected id is worked out before the read, because afterwards the new record would
 * itself be counted.
 */
#include "actions/container_defaults.h"

#include "actions/cm_command.h"
#include "actions/record_ids.h"
#include "codable/decoder.h"
#include "text/traced.h"

cm_command *decode_container_defaults(decoder &d, int id, zlong own_id,
                                      int (*of_kind)(const cm_command *)) {
    TRACED("decode_container_defaults", default_own_level);
    // A record of its own gets the first id after what the container read.
    zlong next = own_id >= 0 ? record_end_from(d, own_id + 1) : -1;
    codable *got = nullptr;
    d.decode_object_field(id, got);
    if (got == nullptr) return nullptr;
    // If the container is record 4 and its contents took 5 to 7, new defaults must be record 8. A
    // reference back to 6 fails the test and is not deleted, since something else holds it.
    if (next < 0 || d.find(next) != got) {
        TLOG(2, "decoding error: the defaults object is not a record of its own");
        d.flag_error();
        return nullptr;
    }
    cm_command *c = dynamic_cast<cm_command *>(got);
    if (c == nullptr || !of_kind(c)) {
        TLOG(2, "decoding error: the defaults object is of another kind ('%s')",
             got->codable_name() ? got->codable_name() : "");
        // The decoder must drop its entry before the object is freed, or it would keep a dangling
        // pointer.
        d.forget(got);
        delete got;
        d.flag_error();
        return nullptr;
    }
    return c;
}
