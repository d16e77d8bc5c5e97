// One package's reference count on one shared object.
#ifndef ULVEX_STORE_COUNTER_ELEMENT_H
#define ULVEX_STORE_COUNTER_ELEMENT_H

#include "base/codable.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class counter_element : public codable {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.counter_element"

    counter_element();
    counter_element(const ustring &name, const ustring &version, int count);
    counter_element(const counter_element &other);
    counter_element &operator=(const counter_element &other);

    // codable slots, in order
    codable *clone() const override;
    ~counter_element() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    static codable *build();

    const ustring &get_name() const { return name; }
    const ustring &get_version() const { return version_text; }
    int get_count() const { return count; }
    void set_count(int c) { count = c; }

private:
    ustring name;          // the package that holds the reference
    ustring version_text;  // its version (the codable base has a `version` of its own)
    int count;
};

extern "C" ULVEX_EXPORT codable *make_counter_element();

#endif
