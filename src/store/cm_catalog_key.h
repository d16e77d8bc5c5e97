// Key of the package catalogue: a package's name and version.
#ifndef ULVEX_STORE_CM_CATALOG_KEY_H
#define ULVEX_STORE_CM_CATALOG_KEY_H

#include "base/codable.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class ULVEX_EXPORT cm_catalog_key : public codable {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.cm_catalog_key"

    cm_catalog_key();
    cm_catalog_key(const ustring &name, const ustring &version);
    cm_catalog_key(const cm_catalog_key &other);
    cm_catalog_key &operator=(const cm_catalog_key &other);

    // codable slots, in order
    // The hash of name + "^" + version.
    zlong hash_code() const override;
    codable *clone() const override;
    // Equal versions and names (case counting); 0 for any other kind of object.
    int operator==(const codable &other) const override;
    ~cm_catalog_key() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    static codable *build();

    int operator==(const cm_catalog_key &other) const;

    const ustring &get_name() const { return name; }
    const ustring &get_version() const { return version_text; }
    void set_name(const ustring &n) { name = n; }
    void set_version(const ustring &v) { version_text = v; }
    int get_error() const { return error; }

private:
    ustring name;
    // The package version; the codable base already has a member `version`.
    ustring version_text;
    int error;
};

extern "C" ULVEX_EXPORT codable *make_cm_catalog_key();

#endif
