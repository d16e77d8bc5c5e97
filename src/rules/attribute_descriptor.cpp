/*
 * Holds the rules of one attribute and searches its choices in both directions. The choices sit in
 * a general vector as pairs of key and value, so each search walks the elements in order and tests
 * their type first. The coding methods do nothing, in keeping with the null codable name.
 */
#include "rules/attribute_descriptor.h"

#include <new>

#include "codable/pair.h"
#include "text/traced.h"

attribute_descriptor::attribute_descriptor() : type(0), mandatory(0), values(1) { init(); }

attribute_descriptor::attribute_descriptor(const attribute_descriptor &other)
    : codable(other),
      type(other.type),
      mandatory(other.mandatory),
      default_value(other.default_value),
      values(other.values),
      validation_rule(other.validation_rule),
      object_builder(other.object_builder) {}

zlong attribute_descriptor::hash_code() const { return 0; }

codable *attribute_descriptor::clone() const { return new (std::nothrow) attribute_descriptor(*this); }

attribute_descriptor::~attribute_descriptor() {}

const char *attribute_descriptor::codable_name() const { return nullptr; }

codable *attribute_descriptor::decode_object(decoder &, zlong) { return this; }

void attribute_descriptor::encode_object(encoder &) const {}

void attribute_descriptor::import(importer &) {}

void attribute_descriptor::export_(exporter &) {}

zlong attribute_descriptor::codable_version() const { return 1; }

zlong attribute_descriptor::class_id() const { return 0; }

zlong attribute_descriptor::object_size() const { return 0; }

void attribute_descriptor::init() {
    type = 0;
    mandatory = 0;
}

// The first match wins, so a later pair with the same key is never reached. With the pairs (1,
// yes) and (2, no), key 2 fails at index 0 and sets value to no at index 1. Elements that are not
// pairs are skipped.
int attribute_descriptor::find_choice_by_key(const ustring &key, ustring &value) const {
    TRACED("attribute_descriptor::find_choice_by_key", 5);
    for (int i = 0; i < values.size(); ++i) {
        const pair *p = dynamic_cast<const pair *>(values[i]);
        if (p != nullptr && p->equal_x(key)) {
            value = p->get_y();
            TRETURN(1);
        }
    }
    TRETURN(0);
}

// The output comes first in this signature, unlike find_choice_by_key, and both arguments are
// ustrings, so swapped ones can still compile.
int attribute_descriptor::find_choice_by_value(ustring &key, const ustring &value) const {
    TRACED("attribute_descriptor::find_choice_by_value", 5);
    for (int i = 0; i < values.size(); ++i) {
        const pair *p = dynamic_cast<const pair *>(values[i]);
        if (p != nullptr && p->equal_y(value)) {
            key = p->get_x();
            TRETURN(1);
        }
    }
    TRETURN(0);
}
