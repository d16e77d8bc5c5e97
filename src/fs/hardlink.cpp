/*
 * Specialises symblink for hard links: construction, copying and the paths stay with the base,
 * while creation, the existence test and reading the target are replaced here.
 */
#include "fs/hardlink.h"

#include <unistd.h>

#include "fs/file.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

hardlink::hardlink(const ustring &src, const ustring &dst) : symblink(src, dst) {}

hardlink::hardlink(const zq_pathname &src, const zq_pathname &dst) : symblink(src, dst) {}

hardlink::hardlink(const hardlink &other) : symblink(other) {}

hardlink &hardlink::operator=(const hardlink &other) {
    symblink::operator=(other);
    return *this;
}

hardlink::~hardlink() {}

// The base does the work; only the system call and the trace name differ.
int hardlink::create() const { return create_by(::link, "hardlink::create"); }

int hardlink::exists() const {
    TRACED("hardlink::exists", own_level);
    TLOG(4, "Testing for existence of: %s", dest.mbcs_str() ? dest.mbcs_str() : "");
    file f(dest);
    if (f.is_file()) {
        TLOG(4, "FSO exists and is a link (hard)");
        TRETURN(1);
    }
    TLOG(4, "FSO exists but is **NOT** a hard link  ");
    TRETURN(0);
}

// A hard link stores no target path, so the result is a default-constructed pathname.
zq_pathname hardlink::read_link_info() const {
    TRACED("hardlink::read_link_info", own_level);
    return zq_pathname();
}
