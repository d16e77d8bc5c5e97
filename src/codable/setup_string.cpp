/*
 * Keeps settings in one text of key=value; entries and searches that text on every access; no
 * parsed form is held. Reading, setting and deleting an entry all start from the position
 * find_key() gives. They take the value to run from after the equals sign to the next end mark, or
 * to the end of the text. The named getters are lookups with fixed keys. On the wire the text is
 * one string field after the base class's.
 */
#include "codable/setup_string.h"

#include <new>

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

const zunit k_equals = '=';
// There is no escape for this mark, so a value must not contain it: the rest would be cut off on
// reading.
const zunit k_end = ';';

}  // namespace

setup_string::setup_string() {}

setup_string::setup_string(const ustring &text) : text(text) {}

setup_string::setup_string(const setup_string &other) : codable(other), text(other.text) {}

setup_string &setup_string::operator=(const setup_string &other) {
    if (this != &other) text = other.text;
    return *this;
}

setup_string::~setup_string() {}

codable *setup_string::clone() const { return new (std::nothrow) setup_string(*this); }

int setup_string::operator==(const codable &other) const {
    const setup_string *s = dynamic_cast<const setup_string *>(&other);
    if (s == nullptr) return 0;
    return codable::operator==(other) && text.compare(s->text, 0) == 0;
}

// This class has no name to give, so a caller must expect null.
const char *setup_string::codable_name() const { return nullptr; }

codable *setup_string::decode_object(decoder &d, zlong version) {
    TRACED("setup_string::decode_object", own_level);
    codable::decode_object(d, version);
    d.decode_string_field(100, text);
    return this;
}

void setup_string::encode_object(encoder &e) const {
    TRACED("setup_string::encode_object", own_level);
    codable::encode_object(e);
    e.encode_string_field(100, text);
}

void setup_string::import(importer &) {}

void setup_string::export_(exporter &) {}

zlong setup_string::codable_version() const { return 1; }

zulong setup_string::find_key(const ustring &key) const {
    ustring needle(key);
    // With the equals sign in the search, NAME does not match the start of an entry NAMES=1.
    needle += k_equals;
    return text.find(needle, 0, 0);
}

ustring setup_string::get_entry(const ustring &key) const {
    TRACED("setup_string::get_entry", own_level);
    zulong pos = find_key(key);
    // A missing key gives the same result as an entry with an empty value.
    if (pos == ustring::npos) return ustring();
    // Steps over the key and the equals sign. In "A=12;B=3;" key A has pos 0, start 2 and end 4,
    // which gives "12".
    zulong start = pos + key.size() + 1;
    zulong end = text.find(k_end, start);
    // The last entry may lack its end mark; its value then runs to the end of the text.
    if (end == ustring::npos) end = text.size();
    ustring value(text, start, end - start);
    TLOG(5, "entry '%s' = '%s'", key.mbcs_str(), value.mbcs_str());
    return value;
}

setup_string &setup_string::set_entry(const ustring &key, const ustring &value) {
    TRACED("setup_string::set_entry", own_level);
    // An empty value neither clears nor removes an entry; delete_entry() does the removing.
    if (value.empty()) return *this;
    const ustring v(value);  // value may be our own text
    zulong pos = find_key(key);
    if (pos == ustring::npos) {
        text += key;
        text += k_equals;
        text += v;
        // The new entry brings its own end mark, so another can be appended straight after it.
        text += k_end;
    } else {
        zulong start = pos + key.size() + 1;
        zulong end = text.find(k_end, start);
        if (end == ustring::npos) end = text.size();
        // Only the value is exchanged and the end mark stays: setting A to 7 in "A=12;B=3;" gives
        // "A=7;B=3;".
        text.replace(start, end - start, v);
    }
    TLOG(5, "setup string '%s'", text.mbcs_str());
    return *this;
}

setup_string &setup_string::delete_entry(const ustring &key) {
    TRACED("setup_string::delete_entry", own_level);
    zulong pos = find_key(key);
    if (pos == ustring::npos) return *this;
    zulong end = text.find(k_end, pos + key.size() + 1);
    if (end == ustring::npos) {
        text.remove(pos);
    } else {
        // The extra 1 takes the end mark too. Deleting A from "A=12;B=3;" removes 5 units from 0
        // and leaves "B=3;".
        text.remove(pos, end - pos + 1);
    }
    TLOG(5, "setup string '%s'", text.mbcs_str());
    return *this;
}

ustring setup_string::get_real_name() const { return get_entry(ustring("_REAL_NAME_")); }

ustring setup_string::get_object_class() const { return get_entry(ustring("_OBJECT_CLASS_")); }

// Any value that is not empty counts as yes, even "0"; an absent key means no. The shadow test
// below works the same way.
int setup_string::is_a_folder() const { return !get_entry(ustring("_IS_FOLDER_")).empty(); }

int setup_string::is_a_shadow() const { return !get_entry(ustring("_IS_SHADOW_")).empty(); }
