// An input channel whose next bytes may already lie in memory: a reader
// above it can take them in place instead of copying them through read().
#ifndef ULVEX_CODABLE_MEMORY_WINDOW_H
#define ULVEX_CODABLE_MEMORY_WINDOW_H

#include "base/ulvex_export.h"

class ULVEX_EXPORT memory_window {
public:
    // The next bytes that read() would deliver without reading anything
    // new, and their count in available (0: none now, read() as usual).
    // A class whose read() a derived class may change gives its window only
    // for its own exact type.
    virtual const unsigned char *window(int &available) = 0;
    // The first n (<= available) bytes of the window were taken: read() goes
    // on after them.
    virtual void take(int n) = 0;

protected:
    ~memory_window() = default;
};

#endif
