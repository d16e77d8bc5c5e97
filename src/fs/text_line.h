// One line of a text_file: its text without the terminator and the sum of
// its units, which lets line comparisons skip most text compares. A line may
// be a command line "name = text", whose text is a ':'-separated token list.
#ifndef ULVEX_FS_TEXT_LINE_H
#define ULVEX_FS_TEXT_LINE_H

#include <string>

#include "base/codable.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class ULVEX_EXPORT text_line : public codable {
public:
    // Empty text; the checksum has all bits set, unlike an empty given text.
    text_line();
    explicit text_line(const ustring &text);
    text_line(const text_line &other);
    text_line &operator=(const text_line &other);

    // codable slots, in order (hash_code and operator== are the base's)
    codable *clone() const override;
    ~text_line() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    using codable::operator==;
    // Checksums first, then the texts, case respected.
    int operator==(const text_line &other) const;

    const ustring &get_text() const { return text; }
    // Returns the new checksum.
    zulong set_text(const ustring &t);
    // The sum of the units up to the first 0 unit, modulo 2^32.
    zulong checksum() const;

    // The bytes the line was read from, without its line end and stripped
    // as its text is; kept until the text changes, so that a commit writes
    // an untouched line back as it was read, bytes that no character forms
    // included. Null once the text has changed.
    void set_read_bytes(const char *bytes, size_t n);
    const std::string *get_read_bytes() const { return bytes_valid ? &read_bytes : nullptr; }

    // The text before the first '=', stripped of blanks, then of tabs, at
    // both ends; empty without '='.
    ustring get_command_name() const;
    // Index where the command text for `name` starts, or -1 when this is no
    // command line for it: name at index 0, blanks/tabs, '=', blanks/tabs.
    zlong get_command_text_position(const ustring &name) const;
    ustring get_command_text(const ustring &name) const;
    // Everything before the command text: name, blanks, '=' and blanks.
    ustring get_command_key(const ustring &name) const;
    int is_command(const ustring &name) const;
    // The command text is not empty and contains key (case respected).
    int is_command_with_key(const ustring &name, const ustring &key) const;
    int has_more_tokens(const ustring &name) const;

private:
    ustring text;
    zulong text_sum;
    std::string read_bytes;
    int bytes_valid = 0;
};

#endif
