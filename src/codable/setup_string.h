// A text of entries "key=value;" with lookup, edit and removal by key, and the
// named entries that describe a file-system object.
#ifndef ULVEX_CODABLE_SETUP_STRING_H
#define ULVEX_CODABLE_SETUP_STRING_H

#include "base/codable.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class setup_string : public codable {
public:
    setup_string();
    explicit setup_string(const ustring &text);
    setup_string(const setup_string &other);
    setup_string &operator=(const setup_string &other);

    // codable slots, in order
    codable *clone() const override;
    int operator==(const codable &other) const override;
    ~setup_string() override;
    // Never travels by name: null.
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    const ustring &to_string() const { return text; }

    // Position of the first "key=" anywhere in the text (so the end of a
    // longer key matches too), or ustring::npos.
    zulong find_key(const ustring &key) const;
    // The value up to the next ';' (or the end); empty when absent.
    ustring get_entry(const ustring &key) const;
    // An empty value changes nothing.
    setup_string &set_entry(const ustring &key, const ustring &value);
    setup_string &delete_entry(const ustring &key);

    ustring get_real_name() const;
    ustring get_object_class() const;
    int is_a_folder() const;
    int is_a_shadow() const;

private:
    ustring text;
};

#endif
