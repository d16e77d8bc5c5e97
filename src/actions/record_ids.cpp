#include "actions/record_ids.h"

#include "codable/decoder.h"

zlong record_end_from(decoder &d, zlong from) {
    if (from < 0) from = 0;
    if (d.find(from) == nullptr) return from;
    zlong lo = from, step = 1, hi;  // find(lo) != null
    for (;;) {
        if (step > 0x3FFFFFFF - lo) return lo + 1;
        hi = lo + step;
        if (d.find(hi) == nullptr) break;
        lo = hi;
        step *= 2;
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

zlong record_own_id(decoder &d, const codable *self) {
    if (self == nullptr) return -1;
    // The last object registered, whatever gaps lie before it.
    zlong count = d.object_count();
    if (count > 0 && d.find(count - 1) == self) return count - 1;
    zlong next = record_end_from(d, 0);
    if (next > 0 && d.find(next - 1) == self) return next - 1;
    // A gap left by an object that its reader freed: look for it one by one.
    for (zlong id = 0; id < 0x7FFFFFFF; ++id) {
        const codable *o = d.find(id);
        if (o == self) return id;
        if (o == nullptr && id >= next && d.find(id + 1) == nullptr && id > 2 * next + 64) break;
    }
    return -1;
}

zlong record_find(decoder &d, const codable *obj, zlong from, zlong end) {
    if (obj == nullptr || from < 0) return -1;
    for (zlong id = from; id < end; ++id) {
        if (d.find(id) == obj) return id;
    }
    return -1;
}
