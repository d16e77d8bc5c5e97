/*
 * Implements a key made of two strings that can be hashed, compared, cloned and encoded. Hash and
 * equality both work on the exact units of name and version, so equal keys hash alike; a change to
 * one must be made to the other. The error value is copied along but takes no part in hash,
 * equality or encoding.
 */
#include "store/cm_catalog_key.h"

#include <cstring>
#include <new>
#include <typeinfo>

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

const char *const cm_catalog_key::cod_name = "com.corvex.zq.cmObjects.cm_catalog_key";

extern "C" ULVEX_EXPORT codable *make_cm_catalog_key() { return cm_catalog_key::build(); }

codable *cm_catalog_key::build() { return new (std::nothrow) cm_catalog_key(); }

cm_catalog_key::cm_catalog_key() : error(0) {}

cm_catalog_key::cm_catalog_key(const ustring &n, const ustring &v)
    : name(n), version_text(v), error(0) {}

cm_catalog_key::cm_catalog_key(const cm_catalog_key &other)
    : codable(other), name(other.name), version_text(other.version_text), error(other.error) {}

cm_catalog_key &cm_catalog_key::operator=(const cm_catalog_key &other) {
    if (this != &other) {
        name = other.name;
        version_text = other.version_text;
        error = other.error;
    }
    return *this;
}

cm_catalog_key::~cm_catalog_key() {}

// The string hash of name + "^" + version, without building that text.
zlong cm_catalog_key::hash_code() const {
    // Each step shifts h left by one and XORs in the next unit. For name "a" and version "1": 97,
    // then 194 ^ 94 = 156, then 312 ^ 49 = 265. In long text the earliest units are shifted out at
    // the top.
    zulong h = 0;
    const zunit *p = name.data();
    for (zulong i = 0; i < name.length(); ++i) h = (h << 1) ^ p[i];
    h = (h << 1) ^ (zunit)'^';
    p = version_text.data();
    for (zulong i = 0; i < version_text.length(); ++i) h = (h << 1) ^ p[i];
    return (zlong)h;
}

codable *cm_catalog_key::clone() const { return new (std::nothrow) cm_catalog_key(*this); }

namespace {

// Equal with case counting: the same units, as compare(b, 0) == 0 tells.
int same_text(const ustring &a, const ustring &b) {
    // The length test comes first, so memcmp stays within both buffers; length counts units, hence
    // the factor sizeof(zunit).
    return a.length() == b.length() && std::memcmp(a.data(), b.data(), (size_t)a.length() * sizeof(zunit)) == 0;
}

}  // namespace

int cm_catalog_key::operator==(const cm_catalog_key &other) const {
    return same_text(version_text, other.version_text) && same_text(name, other.name);
}

int cm_catalog_key::operator==(const codable &other) const {
    // A stored key is compared with keys of its own class: that test first.
    const cm_catalog_key *k = typeid(other) == typeid(cm_catalog_key)
                                  ? static_cast<const cm_catalog_key *>(&other)
                                  : dynamic_cast<const cm_catalog_key *>(&other);
    // Since *k is a cm_catalog_key, this picks the overload above and does not call itself again.
    return k != nullptr && operator==(*k);
}

const char *cm_catalog_key::codable_name() const { return cod_name; }

codable *cm_catalog_key::decode_object(decoder &d, zlong) {
    TRACED("cm_catalog_key::decode_object", own_level);
    // The field numbers must match those in encode_object.
    d.decode_string_field(0, name);
    d.decode_string_field(1, version_text);
    return this;
}

void cm_catalog_key::encode_object(encoder &e) const {
    TRACED("cm_catalog_key::encode_object", own_level);
    e.encode_string_field(0, name);
    e.encode_string_field(1, version_text);
}

void cm_catalog_key::import(importer &) {}

void cm_catalog_key::export_(exporter &) {}

zlong cm_catalog_key::codable_version() const { return 1; }
