/*
 * Steps an index through a vector, checking the current size before each access, and gives null
 * once the end is reached or when there is no vector.
 */
#include "codable/vector_iterator.h"

#include "codable/vector.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

vector_iterator::vector_iterator(const vector *v, int owns_vector)
    : vec(v), index(0), owns_vector(owns_vector) {}

int vector_iterator::hasMoreElements() { return vec != nullptr && index < vec->size(); }

codable *vector_iterator::nextElement() {
    // Repeated calls at the end leave index unchanged.
    if (!hasMoreElements()) return nullptr;
    return (*vec)[index++];
}

vector_iterator::~vector_iterator() {
    TRACED("vector_iterator::~vector_iterator", own_level);
    if (owns_vector && vec != nullptr) delete vec;
}
