// One symbolic link between two paths: dest is the link, source the text it
// holds. Errors are not stored; get_errno() is the process's current errno.
#ifndef ULVEX_FS_SYMBLINK_H
#define ULVEX_FS_SYMBLINK_H

#include "fs/zq_pathname.h"
#include "text/ustring.h"

class ULVEX_EXPORT symblink {
public:
    symblink(const ustring &source, const ustring &dest);
    symblink(const zq_pathname &source, const zq_pathname &dest);
    symblink(const symblink &other);
    symblink &operator=(const symblink &other);

    // slots, in order
    virtual ~symblink();
    virtual int create() const;
    virtual int remove() const;
    virtual int exists() const;

    // The path the link dest points at, made absolute against dest's
    // directory; empty when the link cannot be read.
    zq_pathname read_link_info() const;
    // Renames the object at source (not the link) and keeps the new path.
    int rename_to(const zq_pathname &target);

    zq_pathname get_source() const { return source; }
    zq_pathname get_dest() const { return dest; }
    void set_source(const zq_pathname &p) { source = p; }
    void set_source(const ustring &p) { source = p; }
    void set_dest(const zq_pathname &p) { dest = p; }
    void set_dest(const ustring &p) { dest = p; }
    int get_errno() const;

protected:
    // create() of both kinds: `make` is symlink or link, the trace lines go
    // under `method`.
    int create_by(int (*make)(const char *, const char *), const char *method) const;

    zq_pathname source;
    zq_pathname dest;
};

#endif
