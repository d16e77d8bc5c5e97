// Per-method scope object of the entry-point profiler.
#ifndef ULVEX_TEXT_Q_ENTRYPOINT_H
#define ULVEX_TEXT_Q_ENTRYPOINT_H

#include "text/ulvex_types.h"

class ustring;

class q_entrypoint {
public:
    explicit q_entrypoint(const char *name);
    explicit q_entrypoint(ustring &name);
    virtual ~q_entrypoint();
    void init(ustring &name);
    void bookmark(ustring &tag);
    void bookmark(const char *tag);

private:
    zulong thread;
    int entered;
};

#endif
