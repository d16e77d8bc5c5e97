/*
 * Keeps a list of package counts and answers questions about it by scanning. Reading, setting and
 * removing one count all go through find, whose index holds only until the list changes. Decoding
 * appends to the list and checks the type of what it appends, which is what lets the other methods
 * treat an element as a counter_element without checking again.
 */
#include "store/counter.h"

#include <climits>
#include <new>
#include <unordered_set>

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "codable/iterator.h"
#include "codable/vector_iterator.h"
#include "store/counter_element.h"
#include "text/traced.h"
#include "text/ustring.h"

namespace {

const int own_level = default_own_level;

// The unchecked cast relies on the two places that add elements: decode_object tests the type
// first, and set_counter builds the element itself.
const counter_element *element_at(const vector &v, int i) {
    return static_cast<const counter_element *>(v[i]);
}

}  // namespace

const char *const counter::cod_name = "com.corvex.zq.cmObjects.counter";

extern "C" ULVEX_EXPORT codable *make_counter() { return counter::build(); }

codable *counter::build() { return new (std::nothrow) counter(); }

counter::counter() : codable(), elements(1) {}

counter::counter(const counter &other) : codable(other), elements(other.elements) {}

counter &counter::operator=(const counter &other) {
    if (this != &other) {
        codable::operator=(other);
        elements = other.elements;
    }
    return *this;
}

codable *counter::clone() const { return new (std::nothrow) counter(*this); }

counter::~counter() {}

const char *counter::codable_name() const { return cod_name; }

codable *counter::decode_object(decoder &d, zlong) {
    TRACED("counter::decode_object", own_level);
    iterator *it = nullptr;
    d.decode_iterator(1, &it);
    // Without an iterator the elements stay as they were, and no error is flagged here.
    if (it == nullptr) return this;
    // Back-references can bring one object twice: it is taken once, and
    // neither this counter nor an element it keeps is ever freed here.
    std::unordered_set<const codable *> kept;
    // The counter itself and its present elements count as already taken, so a reference back to
    // one of them is skipped and never reaches the delete below.
    kept.insert(this);
    for (int i = 0; i < elements.size(); ++i) kept.insert(elements[i]);
    while (it->hasMoreElements()) {
        codable *obj = it->nextElement();
        if (obj == nullptr || kept.count(obj)) continue;
        if (dynamic_cast<counter_element *>(obj) == nullptr) {
            TLOG(2, "decoding error: '%s' record in a counter",
                 obj->codable_name() ? obj->codable_name() : "");
            // The decoder has to drop the object before it is deleted, or a later back-reference
            // could yield a freed pointer. The loop then goes on, so good elements after a bad one
            // are still read.
            d.forget(obj);
            delete obj;
            d.flag_error();
            continue;
        }
        kept.insert(obj);
        elements.push_back(obj);
    }
    delete it;
    return this;
}

void counter::encode_object(encoder &e) const {
    TRACED("counter::encode_object", own_level);
    vector_iterator it(&elements, 0);
    e.encode_iterator(1, it);
}

void counter::import(importer &) {}

void counter::export_(exporter &) {}

zlong counter::codable_version() const { return 1; }

int counter::find(const ustring &name, const ustring &version) const {
    for (int i = 0; i < elements.size(); ++i) {
        const counter_element *c = element_at(elements, i);
        if (c->get_name().compare(name, 0) == 0 && c->get_version().compare(version, 0) == 0)
            return i;
    }
    return -1;
}

int counter::get_counter(const ustring &name, const ustring &version) const {
    TRACED("counter::get_counter", own_level);
    int i = find(name, version);
    int r = i < 0 ? 0 : element_at(elements, i)->get_count();
    TRETURN(r);
}

int counter::get_absolute_counter() const {
    TRACED("counter::get_absolute_counter", own_level);
    // Summed wide: a damaged file must not turn a large total negative.
    long long sum = 0;
    for (int i = 0; i < elements.size(); ++i) sum += element_at(elements, i)->get_count();
    // Two counts of 2000000000 add up to 4000000000, which is returned as INT_MAX.
    if (sum > INT_MAX) sum = INT_MAX;
    if (sum < INT_MIN) sum = INT_MIN;
    TRETURN((int)sum);
}

void counter::set_counter(const ustring &name, const ustring &version, int count) {
    TRACED("counter::set_counter", own_level);
    // A count of 0 does not remove an existing element; reset_counter does that.
    if (count <= 0) return;
    int i = find(name, version);
    if (i >= 0) {
        static_cast<counter_element *>(elements[i])->set_count(count);
        return;
    }
    counter_element *c = new (std::nothrow) counter_element(name, version, count);
    if (c != nullptr) elements.push_back(c);
}

int counter::reset_counter(const ustring &name, const ustring &version) {
    TRACED("counter::reset_counter", own_level);
    int i = find(name, version);
    if (i < 0) {
        TRETURN(0);
    }
    elements.remove(i);
    TRETURN(1);
}
