// A hard link: dest becomes another name of the existing file source.
#ifndef ULVEX_FS_HARDLINK_H
#define ULVEX_FS_HARDLINK_H

#include "fs/symblink.h"

class ULVEX_EXPORT hardlink : public symblink {
public:
    hardlink(const ustring &source, const ustring &dest);
    hardlink(const zq_pathname &source, const zq_pathname &dest);
    hardlink(const hardlink &other);
    hardlink &operator=(const hardlink &other);

    // slots, in order (remove is symblink's)
    ~hardlink() override;
    int create() const override;
    int exists() const override;
    // A hard link holds no path of its own: always empty. Hides symblink's
    // non-virtual reader, so through a symblink reference the dest reads as
    // a symbolic link.
    virtual zq_pathname read_link_info() const;
};

#endif
