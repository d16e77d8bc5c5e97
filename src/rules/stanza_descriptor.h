// The rules of one kind of action: the stanzas it may stand in, the stanzas
// whose attributes it also has, its builder and its own attributes. Lives
// only inside a rules_checker.
#ifndef ULVEX_RULES_STANZA_DESCRIPTOR_H
#define ULVEX_RULES_STANZA_DESCRIPTOR_H

#include "codable/Hashtable.h"
#include "base/codable.h"
#include "codable/vector.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class attribute_descriptor;

class stanza_descriptor : public codable {
public:
    stanza_descriptor();
    // Deep: vectors and the attribute table hold copies of their elements.
    stanza_descriptor(const stanza_descriptor &other);
    stanza_descriptor &operator=(const stanza_descriptor &other) = default;

    // codable slots, in order (operator== stays the base one)
    zlong hash_code() const override;
    codable *clone() const override;
    ~stanza_descriptor() override;
    // Null: descriptors are never stored or sent.
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;
    virtual zlong class_id() const;
    virtual zlong object_size() const;

    // ustring elements. The first context also names the key of a second
    // action of the same name; "root" there marks the root stanza.
    const vector &get_contexts() const { return contexts; }
    // ustring elements: stanza keys whose attributes this action also has.
    const vector &get_inherits() const { return inherits; }
    const ustring &get_builder() const { return builder; }
    // Attribute name (ustring) to attribute_descriptor.
    const Hashtable &get_attributes() const { return attributes; }

    // The action's own attribute of that name (borrowed), or null.
    const attribute_descriptor *get_attribute(const ustring &name) const;
    // 1 when the context is one of the contexts, exact case.
    int has_context(const ustring &context) const;

    // The vectors become copies of the elements of v.
    void set_contexts(const vector &v) { contexts = v; }
    void set_inherits(const vector &v) { inherits = v; }
    void set_builder(const ustring &b) { builder = b; }
    // Takes `attribute` over and returns 1; returns 0 and deletes it when the
    // name is taken (the first descriptor stays) or nothing could be stored.
    int add_attribute(const ustring &name, attribute_descriptor *attribute);

private:
    vector contexts;
    vector inherits;
    ustring builder;
    Hashtable attributes;
};

#endif
