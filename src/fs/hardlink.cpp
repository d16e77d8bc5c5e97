#include "fs/hardlink.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "fs/file.h"
#include "text/traced.h"

namespace {

const int own_level = 5;

const char *error_text(int e) {
    const char *s = std::strerror(e);
    return s ? s : "UNKNOWN";
}

}  // namespace

hardlink::hardlink(const ustring &src, const ustring &dst) : symblink(src, dst) {}

hardlink::hardlink(const zq_pathname &src, const zq_pathname &dst) : symblink(src, dst) {}

hardlink::hardlink(const hardlink &other) : symblink(other) {}

hardlink &hardlink::operator=(const hardlink &other) {
    symblink::operator=(other);
    return *this;
}

hardlink::~hardlink() {}

int hardlink::create() const {
    TRACED("hardlink::create", own_level);
    const char *s = source.mbcs_str();
    const char *d = dest.mbcs_str();
    if (s == nullptr || d == nullptr) {
        errno = EILSEQ;
        TLOG(4, "Error Creating Link: ERROR -- %s", error_text(errno));
        TRETURN_INT(0);
        return 0;
    }
    std::string src(s), dst(d);
    TLOG(4, "Creating link with source: %s  -- dest %s\n", src.c_str(), dst.c_str());
    if (::link(src.c_str(), dst.c_str()) == -1) {
        TLOG(4, "Error Creating Link: ERROR -- %s", error_text(errno));
        TRETURN_INT(0);
        return 0;
    }
    TRETURN_INT(1);
    return 1;
}

int hardlink::exists() const {
    TRACED("hardlink::exists", own_level);
    TLOG(4, "Testing for existence of: %s", dest.mbcs_str() ? dest.mbcs_str() : "");
    file f(dest);
    if (f.is_file()) {
        TLOG(4, "FSO exists and is a link (hard)");
        TRETURN_INT(1);
        return 1;
    }
    TLOG(4, "FSO exists but is **NOT** a hard link  ");
    TRETURN_INT(0);
    return 0;
}

zq_pathname hardlink::read_link_info() const {
    TRACED("hardlink::read_link_info", own_level);
    return zq_pathname();
}
