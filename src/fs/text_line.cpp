/*
 * Keeps a line's text together with its unit sum, which settles most comparisons, and the bytes it
 * was read from. The text constructor and set_text bring the sum up to date; set_text also drops
 * the bytes, so set_read_bytes has to come after the text is set. The command methods parse the
 * text afresh on each call, and all but get_command_name rest on get_command_text_position.
 */
#include "fs/text_line.h"

#include <new>

namespace {

int is_blank_or_tab(zunit c) { return c == ' ' || c == '\t'; }

}  // namespace

text_line::text_line() : text_sum(0xFFFFFFFFu) {}

text_line::text_line(const ustring &t) : text(t) { text_sum = checksum(); }

text_line::text_line(const text_line &other)
    : codable(other),
      text(other.text),
      text_sum(other.text_sum),
      read_bytes(other.read_bytes),
      bytes_valid(other.bytes_valid) {}

text_line &text_line::operator=(const text_line &other) {
    if (this != &other) {
        text = other.text;
        text_sum = other.text_sum;
        read_bytes = other.read_bytes;
        bytes_valid = other.bytes_valid;
    }
    return *this;
}

codable *text_line::clone() const { return new (std::nothrow) text_line(*this); }

text_line::~text_line() {}

// Lines never travel on the wire.
const char *text_line::codable_name() const { return nullptr; }

codable *text_line::decode_object(decoder &, zlong) { return nullptr; }

void text_line::encode_object(encoder &) const {}

void text_line::import(importer &) {}

void text_line::export_(exporter &) {}

zlong text_line::codable_version() const { return 1; }

int text_line::operator==(const text_line &other) const {
    // Different sums prove different texts. Equal sums prove nothing, as "ab" and "ba" both give
    // 195, so then the texts decide.
    return text_sum == other.text_sum && text.compare(other.text, 0) == 0;
}

zulong text_line::set_text(const ustring &t) {
    text = t;
    text_sum = checksum();
    read_bytes.clear();
    bytes_valid = 0;
    return text_sum;
}

zulong text_line::checksum() const {
    zulong sum = 0;
    for (const zunit *p = text.data(); *p != 0; ++p) sum += *p;
    return sum;
}

void text_line::set_read_bytes(const char *bytes, size_t n) {
    read_bytes.assign(bytes, n);
    bytes_valid = 1;
}

ustring text_line::get_command_name() const {
    zulong eq = text.find(static_cast<zunit>('='));
    if (eq == ustring::npos) return ustring();
    ustring name(text, 0, eq);
    name.strip(strip_both, ' ');
    name.strip(strip_both, '\t');
    return name;
}

// For "opt =  x:y" and name "opt", p starts at 3, passes the blank, finds '=' at 4 and stops at 7,
// on the 'x'. With name "op" it stands on 't', so the result is -1. A line ending right after '='
// gives its length, not -1.
zlong text_line::get_command_text_position(const ustring &name) const {
    if (text.find(name, 0, 0) != 0) return -1;
    zulong p = name.size();
    zulong n = text.size();
    while (p < n && is_blank_or_tab(text[p])) ++p;
    if (p >= n || text[p] != '=') return -1;
    ++p;
    while (p < n && is_blank_or_tab(text[p])) ++p;
    return static_cast<zlong>(p);
}

ustring text_line::get_command_text(const ustring &name) const {
    zlong p = get_command_text_position(name);
    if (p == -1) return ustring();
    return ustring(text, static_cast<zulong>(p), ustring::npos);
}

ustring text_line::get_command_key(const ustring &name) const {
    zlong p = get_command_text_position(name);
    if (p == -1) return ustring();
    return ustring(text, 0, static_cast<zulong>(p));
}

int text_line::is_command(const ustring &name) const {
    return get_command_text_position(name) != -1;
}

int text_line::is_command_with_key(const ustring &name, const ustring &key) const {
    ustring cmd = get_command_text(name);
    // A substring search, not a token compare: key "ab" is also found in "xaby".
    return !cmd.empty() && cmd.find(key, 0, 0) != ustring::npos;
}

int text_line::has_more_tokens(const ustring &name) const {
    return !get_command_text(name).empty();
}
