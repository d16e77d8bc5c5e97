// Allocation of working buffers. A buffer sized by outside data (a length
// read from a stream or a file, a file's size) is allocated with these: a
// failure is a null result that the caller checks and reports. Buffers of a
// size the library fixes may use plain new and std::vector, which throw.
#ifndef ULVEX_BASE_OWNED_BUFFER_H
#define ULVEX_BASE_OWNED_BUFFER_H

#include <cstddef>
#include <memory>
#include <new>

namespace base {

// n elements left uninitialised (for plain types), or null.
template <class T>
inline std::unique_ptr<T[]> try_buffer(size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

// n value-initialised (zeroed) elements, or null.
template <class T>
inline std::unique_ptr<T[]> try_zeroed_buffer(size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

}  // namespace base

#endif
