/*
 * Holds two strings and converts them to and from a text form and a wire form. set_from() splits
 * the text at the separator and to_string() joins it again. On the wire the base class's fields
 * come first, then the strings as fields 100 and 101, written and read in the same order. The
 * comparison with a codable is the one that the other whole-pair operators build on.
 */
#include "codable/pair.h"

#include <new>

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

const char *const pair::cod_name = "com.corvex.zq.cmObjects.Pair";
// The value stands in the class; this definition gives the constant storage, needed where it is
// bound to a reference.
const zunit pair::separator;

extern "C" ULVEX_EXPORT codable *make_Pair() { return new (std::nothrow) pair(); }

pair::pair(const ustring &x, const ustring &y) : x(x), y(y) {}

pair::pair(const ustring &text) { set_from(text); }

pair::pair(const pair &other) : codable(other), x(other.x), y(other.y) {}

pair &pair::operator=(const pair &other) {
    if (this != &other) {
        x = other.x;
        y = other.y;
    }
    return *this;
}

pair::~pair() {}

// Gives null when memory runs out, as clone() and make_Pair() do, so callers must check.
codable *pair::build() { return new (std::nothrow) pair(); }

codable *pair::clone() const { return new (std::nothrow) pair(*this); }

int pair::operator==(const codable &other) const {
    const pair *p = dynamic_cast<const pair *>(&other);
    // An object of an unrelated class is simply unequal, not an error.
    if (p == nullptr) return 0;
    return codable::operator==(other) && x.compare(p->x, 0) == 0 && y.compare(p->y, 0) == 0;
}

const char *pair::codable_name() const { return cod_name; }

codable *pair::decode_object(decoder &d, zlong version) {
    TRACED("pair::decode_object", own_level);
    codable::decode_object(d, version);
    d.decode_string_field(100, x);
    d.decode_string_field(101, y);
    return this;
}

void pair::encode_object(encoder &e) const {
    TRACED("pair::encode_object", own_level);
    codable::encode_object(e);
    e.encode_string_field(100, x);
    e.encode_string_field(101, y);
}

void pair::import(importer &) {}

void pair::export_(exporter &) {}

zlong pair::codable_version() const { return 1; }

void pair::set_x(const ustring &s) { x = s; }

void pair::set_y(const ustring &s) { y = s; }

void pair::set_from(const ustring &text) {
    TRACED("pair::set_from", own_level);
    zulong p = text.find(separator);
    if (p == ustring::npos) {
        // If text is our own x, clearing x first would lose it before y is set.
        ustring whole(text);  // text may be one of our own parts
        x = ustring();
        y = whole;
    } else {
        // For "k = v" p is 2, so the parts are "k " and " v" until the blanks are stripped.
        ustring nx(text, 0, p);
        ustring ny(text, p + 1, ustring::npos);
        x = nx.strip(strip_both, ' ');
        y = ny.strip(strip_both, ' ');
    }
    TLOG(5, "x = '%s'", x.mbcs_str());
    TLOG(5, "y = '%s'", y.mbcs_str());
}

ustring pair::to_string() const {
    // No separator is written for an empty x, so text without one comes back unchanged. An empty x
    // with y "b=c" gives "b=c", however, which set_from() would split.
    if (x.empty()) return y;
    ustring r(x);
    r += separator;
    r += y;
    return r;
}

int pair::operator!=(const pair &other) const {
    return !operator==(static_cast<const codable &>(other));
}

int pair::operator==(const char *text) const {
    TRACED("pair::operator==", own_level);
    pair other(text != nullptr ? ustring(text) : ustring());
    // Negated, so the sense is that of strcmp: pair a, b against "a=c" gives 1. A null text was
    // read as the empty pair.
    int r = !operator==(static_cast<const codable &>(other));
    TRETURN(r);
}

int pair::equal_x(const ustring &s) const { return x.compare(s, 0) == 0; }

int pair::equal_y(const ustring &s) const { return y.compare(s, 0) == 0; }
