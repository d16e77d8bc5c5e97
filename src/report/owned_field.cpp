#include "report/owned_field.h"

#include <memory>
#include <unordered_map>

#include "base/codable.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "codable/iterator.h"
#include "report/discard_output.h"
#include "text/traced.h"

// The read table is dense, so the first id without an object is found by
// doubling and halving.
zlong objects_read(const decoder &d) {
    if (d.find(0) == nullptr) return 0;
    zlong low = 0;   // has an object
    zlong high = 1;  // may not
    while (d.find(high) != nullptr) {
        low = high;
        if (high > 0x3FFFFFFF) return high;
        high *= 2;
    }
    while (high - low > 1) {
        zlong mid = low + (high - low) / 2;
        if (d.find(mid) != nullptr)
            low = mid;
        else
            high = mid;
    }
    return high;
}

namespace {

codable *owned_copy(decoder &d, codable *obj, int id) {
    codable *copy = obj->clone();
    if (copy == nullptr) {
        TRACED("::decode_owned_collection", 5);
        TLOG(2, "field %d refers to an object of class %s that cannot be copied", id,
             obj->codable_name() ? obj->codable_name() : "(none)");
        d.flag_error();
    }
    return copy;
}

}  // namespace

void decode_owned_collection(decoder &d, int id, std::vector<codable *> &out) {
    zlong first = objects_read(d);
    iterator *it = nullptr;
    d.decode_iterator(id, &it);
    if (it == nullptr) return;
    std::unique_ptr<iterator> hold(it);
    zlong last = objects_read(d);
    std::unordered_map<const codable *, zlong> ids;
    for (zlong i = first; i < last; ++i) ids.emplace(d.find(i), i);
    // What the elements taken so far own: an encoder reaches exactly that.
    // An element that is one of those, or was read before the field, is a
    // back-reference, owned by whoever read it first.
    discard_output sink;
    encode_channel channel(&sink);
    encoder taken(&channel);
    while (it->hasMoreElements()) {
        codable *obj = it->nextElement();
        if (obj == nullptr) continue;
        if (ids.count(obj) != 0 && taken.find(obj) < 0) {
            out.push_back(obj);
            taken.encode_object(obj);
            continue;
        }
        if (codable *copy = owned_copy(d, obj, id)) out.push_back(copy);
    }
}

void decode_owned_object_field(decoder &d, int id, codable *&target) {
    TRACED("::decode_owned_object_field", 5);
    zlong next_id = objects_read(d);
    codable *obj = nullptr;
    codable *absent = reinterpret_cast<codable *>(&next_id);  // never an object of the stream
    obj = absent;
    d.decode_object_field(id, obj);
    if (obj == absent) return;  // field not there, or the decoder had failed before
    if (obj == nullptr || d.find(next_id) == obj) {
        target = obj;
        return;
    }
    // A back-reference: the object belongs to the field that read it first.
    codable *copy = obj->clone();
    if (copy == nullptr) {
        TLOG(2, "field %d refers to an object of class %s that cannot be copied", id,
             obj->codable_name() ? obj->codable_name() : "(none)");
        d.flag_error();
        return;
    }
    TLOG(4, "field %d refers to an object read before: copied", id);
    target = copy;
}
