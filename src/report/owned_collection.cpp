/*
 * Reads a collection field so that every object handed out has one owner, and writes such a field
 * back. Decoder ids taken before and after the read tell which elements are new records, and
 * encoding those into a discarding sink shows which lie inside one another. Other elements are
 * cloned, and refused ones are freed last.
 */
#include "report/owned_collection.h"

#include <unordered_map>
#include <unordered_set>

#include "base/codable.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "codable/iterator.h"
#include "codable/pair.h"
#include "codable/vector.h"
#include "codable/vector_iterator.h"
#include "report/discard_output.h"
#include "report/owned_field.h"
#include "text/traced.h"
#include "text/ustring.h"

void decode_owned_collection(decoder &d, int id, int (*accept)(const codable *), std::vector<codable *> &out) {
    TRACED("::decode_owned_collection", 5);
    // Must be taken before the field is read. With 4 objects read earlier and 3 in the field,
    // first is 4 and after is 7, so ids 4 to 6 belong to the field, nested records included.
    const zlong first = objects_read(d);
    iterator *it = nullptr;
    d.decode_iterator(id, &it);
    if (it == nullptr) return;
    std::vector<codable *> arrived;
    while (it->hasMoreElements()) arrived.push_back(it->nextElement());
    delete it;

    // Only an element whose own record lies in the collection, and that no
    // other element holds, is the caller's as it stands.
    const zlong after = objects_read(d);
    std::unordered_map<const codable *, zlong> read_here;
    for (zlong i = first; i < after; ++i) {
        const codable *o = d.find(i);
        if (o != nullptr) read_here.emplace(o, i);
    }
    std::vector<const codable *> candidates;
    std::unordered_set<const codable *> seen;
    for (codable *obj : arrived)
        if (read_here.count(obj) != 0 && seen.insert(obj).second) candidates.push_back(obj);
    // What an element holds is what it writes: encoding it shows which later
    // elements lie inside it.
    std::unordered_set<const codable *> held;
    if (candidates.size() > 1) {
        for (const codable *outer : candidates) {
            discard_output sink;
            encode_channel channel(&sink);
            encoder e(&channel);
            e.encode_object(outer);
            // If A has id 4 and holds B with id 5, encoding A reaches B, so B is held and gets
            // cloned later. An element with a lower id was read before outer and does not count as
            // lying inside it.
            for (const codable *inner : candidates)
                if (inner != outer && read_here[inner] > read_here[outer] && e.find(inner) >= 0) held.insert(inner);
        }
    }

    // Clones are made before any refused object is freed: an element may
    // lie inside one.
    std::unordered_set<const codable *> taken;
    std::vector<codable *> refused;
    for (codable *obj : arrived) {
        const bool own = read_here.count(obj) != 0 && held.count(obj) == 0 && taken.count(obj) == 0;
        // Marked before the test, so a repeat of an accepted object is cloned and a repeat of a
        // refused one is not deleted twice.
        if (own) taken.insert(obj);
        if (!accept(obj)) {
            TLOG(2, "field %d holds an object of class %s", id,
                 obj->codable_name() ? obj->codable_name() : "(none)");
            // The loop goes on after an error, so the caller may still receive elements to
            // release.
            d.flag_error();
            if (own) refused.push_back(obj);
            continue;
        }
        if (!own) {
            codable *copy = obj->clone();
            // The copy must pass the same test; one that fails has no other owner and is deleted
            // here.
            if (copy == nullptr || !accept(copy)) {
                TLOG(2, "field %d refers to an object that cannot be copied", id);
                delete copy;
                d.flag_error();
                continue;
            }
            TLOG(4, "field %d refers to an object read before: copied", id);
            obj = copy;
        }
        out.push_back(obj);
    }
    for (codable *obj : refused) {
        // Forgotten before the delete, so the decoder is not left pointing at freed memory.
        d.forget(obj);
        delete obj;
    }
}

void decode_owned_collection(decoder &d, int id, int (*accept)(const codable *), vector &list) {
    std::vector<codable *> arrived;
    decode_owned_collection(d, id, accept, arrived);
    for (codable *c : arrived) list.push_back(c);
}

int is_ustring_element(const codable *c) { return dynamic_cast<const ustring *>(c) != nullptr; }

int is_pair_element(const codable *c) { return dynamic_cast<const pair *>(c) != nullptr; }

void encode_collection(encoder &e, int id, const vector &list) {
    vector_iterator it(&list, 0);
    e.encode_iterator(id, it);
}
