// The path value of the system: one normalised text with '/' as the only
// separator, and the textual operations the rest of the system needs on it.
// Nothing here touches the file system except get_absolute_path (getcwd).
#ifndef ULVEX_FS_ZQ_PATHNAME_H
#define ULVEX_FS_ZQ_PATHNAME_H

#include "base/codable.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class ULVEX_EXPORT zq_pathname : public codable {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.pathname"

    zq_pathname();
    zq_pathname(const ustring &text);  // normalised
    zq_pathname(const char *text);     // local code set, normalised
    zq_pathname(const zq_pathname &other);  // text kept as it is

    // codable slots, in order
    zlong hash_code() const override;
    codable *clone() const override;
    int operator==(const codable &other) const override;
    ~zq_pathname() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    static codable *build();

    zq_pathname &operator=(const ustring &text);  // normalised
    zq_pathname &operator=(const char *text);     // normalised
    zq_pathname &operator=(const zq_pathname &other);

    // access
    const ustring &to_string() const { return path; }
    const zunit *data() const { return path.data(); }
    const char *mbcs_str() const { return path.mbcs_str(); }
    zulong size() const { return path.size(); }
    int empty() const { return path.empty(); }
    int is_valid() const { return !path.empty(); }
    // The index must be below size().
    zunit operator[](unsigned int i) const { return path[i]; }

    // editing: each appends, cuts or rewrites without a final normalisation
    zq_pathname &operator+=(const ustring &component);
    zq_pathname &operator+=(const char *component);
    zq_pathname &operator+=(const zq_pathname &component);
    zq_pathname operator+(const ustring &component) const;
    zq_pathname operator+(const char *component) const;
    zq_pathname &operator--();
    zq_pathname operator--(int);
    zq_pathname &set_extension(const ustring &ext);
    zq_pathname &set_extension(const char *ext);
    zq_pathname &change_extension(const ustring &ext);
    zq_pathname &change_extension(const char *ext);
    zq_pathname &remove_extension();
    zq_pathname &make_absolute(const zq_pathname &base);
    zq_pathname &make_relative();

    // parts
    zq_pathname get_parent() const;
    zq_pathname get_file() const;
    ustring get_extension() const;
    zq_pathname get_root() const;
    zq_pathname get_volume() const;
    zq_pathname get_dir() const;
    zq_pathname get_absolute_path() const;

    // tests
    int is_root() const;
    int is_absolute() const;
    int is_network() const;
    int contains_wildcards() const;
    int is_subpath_of(const zq_pathname &base) const;
    int is_long_format() const;

    // comparison, case respected
    int compare(const zq_pathname &other) const;
    int compare(const ustring &other) const;
    int compare(const char *other) const;
    int matches(const zq_pathname &pattern) const;
    int matches(const ustring &pattern) const;

private:
    ustring path;
};

ULVEX_EXPORT int operator==(const zq_pathname &a, const zq_pathname &b);

// Normalises a path text in place.
void fix_path(ustring &text);
// Turns '\\' into '/' in a zero-terminated text, except inside "$(...)".
void convert_separators(unsigned short *text);

extern "C" ULVEX_EXPORT codable *make_pathname();

#endif
