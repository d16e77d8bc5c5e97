// The object form of ustring: the text as string field 1.
#include "codable/decoder.h"
#include "codable/encoder.h"
#include "text/ustring.h"

void ustring::encode_object(encoder &e) const { e.encode_string_field(1, *this); }

codable *ustring::decode_object(decoder &d, zlong) {
    d.decode_string_field(1, *this);
    return this;
}
