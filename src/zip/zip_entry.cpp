/*
 * Keeps the metadata of one archive member and carries it over the codable wire. The entry owns
 * three heap buffers (name, extra, comment), null when absent, and extra_len is the only record of
 * how long the extra data is. Constructors that take text start from the empty entry and then set
 * a normalised name; copies duplicate the buffers, so a copy and its source are freed
 * independently. encode_object() and decode_object() pair up by field number and width, so a
 * change to one needs the same change to the other.
 */
#include "zip/zip_entry.h"

#include <cstring>
#include <new>

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "fs/file.h"
#include "fs/zq_pathname.h"
#include "text/traced.h"
#include "text/ustring.h"

const char *const zip_entry::cod_name = "com.corvex.zq.cmObjects.zip_entry";
const zulong zip_entry::max_name_len;

extern "C" ULVEX_EXPORT codable *make_zip_entry() { return new (std::nothrow) zip_entry(); }

namespace {

const int own_level = default_own_level;

// Null means either no text or no memory, and callers do not tell the two apart: a name that could
// not be copied leaves an invalid entry.
char *copy_text(const char *s) {
    if (s == nullptr) return nullptr;
    size_t n = std::strlen(s);
    char *r = new (std::nothrow) char[n + 1];
    if (r != nullptr) std::memcpy(r, s, n + 1);
    return r;
}

unsigned char *copy_bytes(const unsigned char *b, int n) {
    if (b == nullptr || n <= 0) return nullptr;
    unsigned char *r = new (std::nothrow) unsigned char[n];
    if (r != nullptr) std::memcpy(r, b, (size_t)n);
    return r;
}

const char k_hex[] = "0123456789abcdef";

// Accepts both cases although encode_object() writes lower case only. -1 marks a character that is
// no hex digit and makes decode_object() drop the whole field.
int hex_value(zunit c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

zip_entry::zip_entry()
    : name(nullptr),
      time(-1),
      crc(-1),
      size(-1),
      method(-1),
      extra(nullptr),
      comment(nullptr),
      flag(0),
      version_needed(0),
      csize(-1),
      offset(-1),
      extra_len(0) {}

// Delegating to the default constructor sets every field first, so an early return from
// set_from_text() still leaves a well-defined entry without a name.
zip_entry::zip_entry(const char *n) : zip_entry() { set_from_text(n); }

zip_entry::zip_entry(const ustring &n) : zip_entry() { set_from_text(n.mbcs_str()); }

zip_entry::zip_entry(const zq_pathname &p) : zip_entry() { set_from_text(p.mbcs_str()); }

void zip_entry::set_from_text(const char *text) {
    TRACED("zip_entry::zip_entry", own_level);
    if (text == nullptr || std::strlen(text) > max_name_len) {
        TLOG(3, "no name or a name longer than %lu bytes: invalid entry",
             (unsigned long)max_name_len);
        return;
    }
    ustring normal = file::convert_to_pathname(text);
    name = copy_text(normal.mbcs_str());
    init();
}

// The pointers must be null before copy_from() runs, because it deletes comment and extra before
// replacing them. The name is copied here since copy_from() leaves it alone.
zip_entry::zip_entry(const zip_entry &o)
    : codable(o),
      name(nullptr),
      time(-1),
      crc(-1),
      size(-1),
      method(-1),
      extra(nullptr),
      comment(nullptr),
      flag(0),
      version_needed(0),
      csize(-1),
      offset(-1),
      extra_len(0) {
    name = copy_text(o.name);
    copy_from(o);
}

zip_entry &zip_entry::operator=(const zip_entry &o) {
    // Without this test copy_from() would delete comment and extra and then copy from the freed
    // memory.
    if (this == &o) return *this;
    if (o.name != nullptr) {
        char *n = copy_text(o.name);
        delete[] name;
        name = n;
    }
    copy_from(o);
    return *this;
}

// Everything but the name.
void zip_entry::copy_from(const zip_entry &o) {
    codable::operator=(o);
    delete[] comment;
    comment = copy_text(o.comment);
    delete[] extra;
    extra = copy_bytes(o.extra, o.extra_len);
    // A copy that could not be made is no extra data at all.
    extra_len = extra != nullptr ? o.extra_len : 0;
    time = o.time;
    crc = o.crc;
    size = o.size;
    method = o.method;
    flag = o.flag;
    version_needed = o.version_needed;
    csize = o.csize;
    offset = o.offset;
}

void zip_entry::free_buffers() {
    delete[] name;
    name = nullptr;
    delete[] extra;
    extra = nullptr;
    delete[] comment;
    comment = nullptr;
}

zip_entry::~zip_entry() { free_buffers(); }

void zip_entry::init() {
    time = -1;
    crc = -1;
    size = -1;
    method = -1;
    csize = -1;
    offset = -1;
    delete[] extra;
    extra = nullptr;
    delete[] comment;
    comment = nullptr;
    extra_len = 0;
}

codable *zip_entry::build() { return new (std::nothrow) zip_entry(); }

codable *zip_entry::clone() const { return new (std::nothrow) zip_entry(*this); }

const char *zip_entry::codable_name() const { return cod_name; }

// Field 308 carries the extra bytes as lower-case hex digits, so that they
// survive the text form of the wire; name, comment and offset do not travel.
void zip_entry::encode_object(encoder &e) const {
    TRACED("zip_entry::encode_object", own_level);
    codable::encode_object(e);
    e.encode_integer_field(300, version_needed);
    e.encode_integer_field(301, flag);
    e.encode_integer_field(302, method);
    e.encode_long_field(303, time);
    e.encode_long_field(304, crc);
    e.encode_long_field(305, csize);
    e.encode_long_field(306, size);
    e.encode_short_field(307, extra_len);
    ustring hex;
    if (extra != nullptr) {
        for (int i = 0; i < extra_len; ++i) {
            // The high half goes first: byte 0x5A becomes '5' and 'a', and decoding computes 5 <<
            // 4 | 10 to get 0x5A back.
            hex += (zunit)k_hex[extra[i] >> 4];
            hex += (zunit)k_hex[extra[i] & 0x0F];
        }
    }
    e.encode_string_field(308, hex);
}

codable *zip_entry::decode_object(decoder &d, zlong v) {
    TRACED("zip_entry::decode_object", own_level);
    codable::decode_object(d, v);
    d.decode_integer_field(300, version_needed);
    d.decode_integer_field(301, flag);
    d.decode_integer_field(302, method);
    d.decode_long_field(303, time);
    d.decode_long_field(304, crc);
    d.decode_long_field(305, csize);
    d.decode_long_field(306, size);
    short len = extra_len;
    d.decode_short_field(307, len);
    ustring hex;
    d.decode_string_field(308, hex);
    // Only bytes that match the stated length are taken: an entry never
    // claims extra data that it does not hold.
    unsigned char *bytes = nullptr;
    zulong n = hex.size() / 2;
    // A length of 3 needs exactly 6 digits. With 5 or 8 digits, or a length of zero or less, bytes
    // stays null and the entry ends up without extra data.
    if (len > 0 && hex.size() % 2 == 0 && n == (zulong)len) {
        bytes = new (std::nothrow) unsigned char[n];
        for (zulong i = 0; bytes != nullptr && i < n; ++i) {
            int hi = hex_value(hex[2 * i]);
            int lo = hex_value(hex[2 * i + 1]);
            if (hi < 0 || lo < 0) {
                delete[] bytes;
                bytes = nullptr;
                break;
            }
            bytes[i] = (unsigned char)(hi << 4 | lo);
        }
    }
    delete[] extra;
    extra = bytes;
    extra_len = bytes != nullptr ? len : 0;
    if (len != extra_len) TLOG(3, "extra data of %d bytes not carried: dropped", (int)len);
    return this;
}

void zip_entry::import(importer &) {}

void zip_entry::export_(exporter &) {}

zlong zip_entry::codable_version() const { return 1; }

void zip_entry::set_name(char *n) {
    delete[] name;
    name = n;
}

short zip_entry::get_name_len() const {
    return name != nullptr ? (short)std::strlen(name) : 0;
}

int zip_entry::set_size(zlong s) {
    if (s < 0) return 0;
    size = s;
    return 1;
}

int zip_entry::set_csize(zlong s) {
    if (s < 0) return 0;
    csize = s;
    return 1;
}

// In the zip format 0 is stored and 8 is deflated. Other values are refused here, but
// decode_object() and zip_file write the field directly and can leave them in it.
int zip_entry::set_method(int m) {
    if (m != 0 && m != 8) return 0;
    method = m;
    return 1;
}

int zip_entry::set_offset(zlong o) {
    if (o < 0) return 0;
    offset = o;
    return 1;
}

int zip_entry::set_extra_len(short l) {
    if (l < 0) return 0;
    extra_len = l;
    return 1;
}

// Call set_extra_len() first: no length is passed here, and copying and encoding read extra_len
// bytes from e. The buffer must come from new[], as it is released with delete[].
int zip_entry::set_extra(unsigned char *e) {
    if (extra_len < 0) return 0;
    delete[] extra;
    extra = e;
    return 1;
}

short zip_entry::get_comment_len() const {
    return comment != nullptr ? (short)std::strlen(comment) : 0;
}

int zip_entry::set_comment(char *c) {
    if (c != nullptr) return 0;
    delete[] comment;
    comment = nullptr;
    return 1;
}

// The empty-name test also protects the index, since strlen(name) - 1 would wrap round. "lib/"
// gives 1, "lib/a" gives 0.
int zip_entry::isDirectory() const {
    if (name == nullptr || name[0] == '\0') return 0;
    return name[std::strlen(name) - 1] == '/';
}

// Dropping the name is enough for is_valid() to give 0; sizes, CRC and extra data stay readable.
void zip_entry::invalidate() {
    delete[] name;
    name = nullptr;
}
