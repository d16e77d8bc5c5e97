#include "actions/record_ids.h"

#include "codable/decoder.h"

namespace {

// The first id without an object, assuming none is missing before it.
zlong first_free_id(decoder &d) {
    if (d.find(0) == nullptr) return 0;
    zlong lo = 0, hi = 1;  // find(lo) != null
    while (d.find(hi) != nullptr) {
        lo = hi;
        if (hi > 0x3FFFFFFF) return hi + 1;
        hi *= 2;
    }
    while (hi - lo > 1) {  // find(lo) != null, find(hi) == null
        zlong mid = lo + (hi - lo) / 2;
        if (d.find(mid) != nullptr)
            lo = mid;
        else
            hi = mid;
    }
    return hi;
}

}  // namespace

zlong record_next_id(decoder &d, const codable *self) {
    zlong next = first_free_id(d);
    if (next < 1 || d.find(next - 1) != self) return -1;
    return next;
}

zlong record_end(decoder &d) { return first_free_id(d); }

zlong record_find(decoder &d, const codable *obj, zlong from, zlong end) {
    if (obj == nullptr || from < 0) return -1;
    for (zlong id = from; id < end; ++id) {
        if (d.find(id) == obj) return id;
    }
    return -1;
}
