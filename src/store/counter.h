// All the reference counts of one shared object: at most one element per
// package name and version, in insertion order.
#ifndef ULVEX_STORE_COUNTER_H
#define ULVEX_STORE_COUNTER_H

#include "base/codable.h"
#include "codable/vector.h"
#include "base/ulvex_types.h"

class counter_element;
class ustring;

class counter : public codable {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.counter"

    counter();
    // Deep copy of the elements.
    counter(const counter &other);
    counter &operator=(const counter &other);

    // codable slots, in order
    codable *clone() const override;
    ~counter() override;
    const char *codable_name() const override;
    // Elements that are not counter_element objects make the record fail.
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    static codable *build();

    // The count of that package (names and versions compared exactly), else 0.
    int get_counter(const ustring &name, const ustring &version) const;
    // The sum over all packages.
    int get_absolute_counter() const;
    // Replaces that package's count or appends a new element; a count of 0
    // or less does nothing.
    void set_counter(const ustring &name, const ustring &version, int count);
    // Removes that package's element: non-zero when there was one.
    int reset_counter(const ustring &name, const ustring &version);
    int is_empty() const { return elements.size() == 0 ? 1 : 0; }
    // The elements themselves (counter_element objects).
    const vector &get_references() const { return elements; }

private:
    // Index of the first element of that package, or -1.
    int find(const ustring &name, const ustring &version) const;

    vector elements;  // owning
};

extern "C" ULVEX_EXPORT codable *make_counter();

#endif
