#include "base/codable.h"

#include <cstdint>

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "text/traced.h"
#include "text/ustring.h"

namespace {

const int own_level = quiet_own_level;

}  // namespace

codable::codable(const codable &other) : version(other.version) {}

zlong codable::hash_code() const { return (zlong)(uintptr_t)this; }

// Without an override every object equals every other.
int codable::operator==(const codable &) const { return 1; }

codable::~codable() {}

// The base part on the wire: integer field 0 holding the version.
codable *codable::decode_object(decoder &d, zlong) {
    TRACED("codable::decode_object", own_level);
    // Left unchanged when the next field of the stream is not field 0.
    d.decode_integer_field(0, version);
    return this;
}

void codable::encode_object(encoder &e) const {
    TRACED("codable::encode_object", own_level);
    e.encode_integer_field(0, version);
}

zlong codable::codable_version() const { return version; }

ustring &builder_name(ustring &name) {
    TRACED("::builder_name", own_level);
    const ustring prefix("make_");
    zulong dot = name.rfind((zunit)'.');
    if (dot == ustring::npos) {
        name.insert(0, prefix);
    } else {
        name.replace(0, dot + 1, prefix);
    }
    TLOG(5, "factory name '%s'", name.mbcs_str());
    return name;
}
