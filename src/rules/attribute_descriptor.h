// The rules of one attribute of an action, as the rules file gives them:
// its type, whether it is mandatory, its default and the choices, range
// bounds or mask entries it carries. Lives only inside a rules_checker.
#ifndef ULVEX_RULES_ATTRIBUTE_DESCRIPTOR_H
#define ULVEX_RULES_ATTRIBUTE_DESCRIPTOR_H

#include "base/codable.h"
#include "codable/vector.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class attribute_descriptor : public codable {
public:
    // Values of `type`; 0 when the rules file gives none.
    enum attribute_type {
        t_none = 0,
        t_boolean = 1,
        t_numeric = 2,
        t_string = 3,
        t_pathname = 4,
        t_hex_buffer = 5,
        t_single_choice = 6,
        t_multi_choice = 7,
        t_character_mask = 8,
        t_object = 9,
        t_range = 10
    };

    attribute_descriptor();
    // Deep: the values are copied element by element.
    attribute_descriptor(const attribute_descriptor &other);
    attribute_descriptor &operator=(const attribute_descriptor &other) = default;

    // codable slots, in order (operator== stays the base one)
    zlong hash_code() const override;
    codable *clone() const override;
    ~attribute_descriptor() override;
    // Null: descriptors are never stored or sent.
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;
    virtual zlong class_id() const;
    virtual zlong object_size() const;

    // Type 0, not mandatory.
    void init();

    // 1 and `value` set to the value of the first choice whose key is `key`;
    // 0 with `value` untouched when there is none.
    int find_choice_by_key(const ustring &key, ustring &value) const;
    // 1 and `key` set to the key of the first choice whose value is `value`; else 0.
    int find_choice_by_value(ustring &key, const ustring &value) const;

    zlong get_type() const { return type; }
    zlong get_mandatory() const { return mandatory; }
    const ustring &get_default_value() const { return default_value; }
    // Choice pairs, range bounds or mask entries: whichever the rules file gave last.
    const vector &get_values() const { return values; }
    const ustring &get_validation_rule() const { return validation_rule; }
    const ustring &get_object_builder() const { return object_builder; }

    void set_type(zlong t) { type = t; }
    void set_mandatory(zlong m) { mandatory = m; }
    void set_default_value(const ustring &v) { default_value = v; }
    // The values become copies of the elements of v.
    void set_values(const vector &v) { values = v; }
    void set_validation_rule(const ustring &v) { validation_rule = v; }
    void set_object_builder(const ustring &v) { object_builder = v; }

private:
    zlong type;
    zlong mandatory;
    ustring default_value;
    vector values;
    ustring validation_rule;
    ustring object_builder;
};

#endif
