/*
 * Keeps the parsed rules of one action block. rules_checker fills it through the setters and
 * add_attribute while parsing, and later reads it through the const lookups. The coding functions
 * are stubs that carry no data.
 */
#include "rules/stanza_descriptor.h"

#include <memory>
#include <new>

#include "rules/attribute_descriptor.h"
#include "text/traced.h"

stanza_descriptor::stanza_descriptor() : contexts(1), inherits(1) {}

stanza_descriptor::stanza_descriptor(const stanza_descriptor &other)
    : codable(other),
      contexts(other.contexts),
      inherits(other.inherits),
      builder(other.builder),
      attributes(other.attributes) {}

zlong stanza_descriptor::hash_code() const { return 0; }

codable *stanza_descriptor::clone() const { return new (std::nothrow) stanza_descriptor(*this); }

stanza_descriptor::~stanza_descriptor() {}

const char *stanza_descriptor::codable_name() const { return nullptr; }

codable *stanza_descriptor::decode_object(decoder &, zlong) { return this; }

void stanza_descriptor::encode_object(encoder &) const {}

void stanza_descriptor::import(importer &) {}

void stanza_descriptor::export_(exporter &) {}

zlong stanza_descriptor::codable_version() const { return 1; }

zlong stanza_descriptor::class_id() const { return 0; }

zlong stanza_descriptor::object_size() const { return 0; }

const attribute_descriptor *stanza_descriptor::get_attribute(const ustring &name) const {
    return dynamic_cast<const attribute_descriptor *>(attributes.get(name));
}

// An empty list gives 0, so rules_checker tests for an action without contexts before it asks
// here.
int stanza_descriptor::has_context(const ustring &context) const {
    for (int i = 0; i < contexts.size(); ++i) {
        const ustring *c = dynamic_cast<const ustring *>(contexts[i]);
        if (c != nullptr && c->compare(context, 0) == 0) return 1;
    }
    return 0;
}

int stanza_descriptor::add_attribute(const ustring &name, attribute_descriptor *attribute) {
    TRACED("stanza_descriptor::add_attribute", 5);
    std::unique_ptr<attribute_descriptor> held(attribute);
    std::unique_ptr<ustring> key(new (std::nothrow) ustring(name));
    // A null attribute ends here as well as a failed allocation of the key.
    if (held == nullptr || key == nullptr) return 0;
    // The table takes both over only when put succeeds, so they are released after it; when the
    // name is taken, the unique_ptrs delete the new key and descriptor.
    if (!attributes.put(key.get(), held.get())) {
        TLOG(4, "attribute '%s' given before: the first one stays", name.mbcs_str());
        return 0;
    }
    key.release();
    held.release();
    return 1;
}
