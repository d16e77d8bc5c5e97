// Per-method scope object of the entry-point profiler.
#ifndef ULVEX_TEXT_Q_ENTRYPOINT_H
#define ULVEX_TEXT_Q_ENTRYPOINT_H

#include "text/ulvex_types.h"

class ustring;

// Opened by every traced method right after its func_tracer; inline because
// it sits on the path of nearly every call.
class q_entrypoint {
public:
    explicit q_entrypoint(const char *) : entered(0) {}
    explicit q_entrypoint(ustring &) : entered(0) {}
    virtual ~q_entrypoint() {
        if (entered) leave();
    }
    void init(ustring &name);
    void bookmark(ustring &tag);
    void bookmark(const char *tag);

    q_entrypoint(const q_entrypoint &) = delete;
    q_entrypoint &operator=(const q_entrypoint &) = delete;

private:
    void leave();

    zulong thread;
    int entered;
};

#endif
