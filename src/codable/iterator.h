// Abstract enumeration of codable objects; the encoder writes any iterator
// as a collection field.
#ifndef ULVEX_CODABLE_ITERATOR_H
#define ULVEX_CODABLE_ITERATOR_H

#include "base/ulvex_export.h"

class codable;

class ULVEX_EXPORT iterator {
public:
    // Slot order matters: keep it.
    virtual int hasMoreElements() = 0;
    // Borrowed element, or null at the end.
    virtual codable *nextElement() = 0;
    virtual ~iterator() {}
};

#endif
