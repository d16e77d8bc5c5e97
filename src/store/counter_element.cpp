/*
 * Holds one count with the package name and version it belongs to, and moves the three fields to
 * and from a coded record. The values are stored as given: neither the constructor, the setter nor
 * decoding checks the sign of the count.
 */
#include "store/counter_element.h"

#include <new>

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

const char *const counter_element::cod_name = "com.corvex.zq.cmObjects.counter_element";

extern "C" ULVEX_EXPORT codable *make_counter_element() { return counter_element::build(); }

// Returns null when memory runs out, as clone does, so callers must test the result.
codable *counter_element::build() { return new (std::nothrow) counter_element(); }

counter_element::counter_element() : codable(), name(), version_text(), count(0) {}

counter_element::counter_element(const ustring &n, const ustring &v, int c)
    : codable(), name(n), version_text(v), count(c) {}

counter_element::counter_element(const counter_element &other)
    : codable(other), name(other.name), version_text(other.version_text), count(other.count) {}

counter_element &counter_element::operator=(const counter_element &other) {
    if (this != &other) {
        codable::operator=(other);
        name = other.name;
        version_text = other.version_text;
        count = other.count;
    }
    return *this;
}

codable *counter_element::clone() const { return new (std::nothrow) counter_element(*this); }

counter_element::~counter_element() {}

const char *counter_element::codable_name() const { return cod_name; }

// No base part on the wire.
codable *counter_element::decode_object(decoder &d, zlong) {
    TRACED("counter_element::decode_object", own_level);
    // The field numbers and their types must stay in step with encode_object, or existing records
    // would be read into the wrong members.
    d.decode_string_field(1, name);
    d.decode_string_field(2, version_text);
    d.decode_integer_field(3, count);
    return this;
}

void counter_element::encode_object(encoder &e) const {
    TRACED("counter_element::encode_object", own_level);
    // An empty name and a count of 0 are written like other values; no field is left out here.
    e.encode_string_field(1, name);
    e.encode_string_field(2, version_text);
    e.encode_integer_field(3, count);
}

void counter_element::import(importer &) {}

void counter_element::export_(exporter &) {}

zlong counter_element::codable_version() const { return 1; }
