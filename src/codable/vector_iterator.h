// Walks a vector from its first element; may own the vector.
#ifndef ULVEX_CODABLE_VECTOR_ITERATOR_H
#define ULVEX_CODABLE_VECTOR_ITERATOR_H

#include "codable/iterator.h"
#include "base/ulvex_types.h"

class vector;

class vector_iterator : public iterator {
public:
    // owns_vector != 0: the iterator deletes the vector when destroyed.
    vector_iterator(const vector *v, int owns_vector);

    // iterator slots, in order
    // The size is read at each call, so elements appended meanwhile are reached.
    int hasMoreElements() override;
    codable *nextElement() override;
    ~vector_iterator() override;

private:
    // An owning copy would delete the vector twice.
    vector_iterator(const vector_iterator &) = delete;
    vector_iterator &operator=(const vector_iterator &) = delete;

    const vector *vec;
    zlong index;
    zlong owns_vector;
};

#endif
