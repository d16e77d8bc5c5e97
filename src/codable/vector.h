// Growable array of codable pointers, either owning its elements or only
// pointing at objects owned elsewhere.
#ifndef ULVEX_CODABLE_VECTOR_H
#define ULVEX_CODABLE_VECTOR_H

#include "base/codable.h"

class ULVEX_EXPORT vector : public codable {
public:
    // Capacity given on the first growth; later growth doubles the size.
    static constexpr zlong initial_capacity = 32;

    // owning != 0: the vector deletes the elements it drops or still holds.
    explicit vector(int owning);
    // The copy always owns its elements, which are clones.
    vector(const vector &other);
    // Empties this vector, fills it with clones and makes it owning.
    vector &operator=(const vector &other);

    // codable slots, in order
    codable *clone() const override;
    ~vector() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    int size() const { return count; }
    // No bounds check: callers keep 0 <= i < size().
    codable *operator[](int i) const { return data[i]; }
    // First index whose element's operator== accepts obj, or -1.
    int index_of(const codable &obj) const;

    void reserve(int n);
    void push_back(codable *obj);
    // The index is clamped into 0..size.
    void insert(codable *obj, int index);
    // The index is clamped into 0..size-1; an owning vector deletes the element.
    void remove(int index);
    // With del != 0 an owning vector deletes the dropped element; with 0 it
    // is handed back to whoever holds it.
    void pop_back(int del);
    // Only shrinks.
    void resize(int n);
    // The comparison gets pointers to two slots (codable **).
    void sort(int (*compare)(const void *, const void *));

protected:
    zlong capacity;
    zlong count;
    codable **data;
    zlong owning;

private:
    void append_clones(const vector &other);
};

#endif
