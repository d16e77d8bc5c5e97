// The name and version pairs of a package and of the packages nested in
// it. On the wire its pairs travel in a field of the package, so the list's
// own record holds no field.
#ifndef ULVEX_PACKAGE_NESTED_PACKAGE_LIST_H
#define ULVEX_PACKAGE_NESTED_PACKAGE_LIST_H

#include "codable/vector.h"
#include "base/ulvex_types.h"

class ULVEX_EXPORT nested_package_list : public vector {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.NestedPackageList"

    nested_package_list();
    // Every pair cloned; the copy owns the clones.
    nested_package_list(const nested_package_list &other);

    static codable *build();

    // codable slots, in order
    codable *clone() const override;
    ~nested_package_list() override;
    const char *codable_name() const override;
    // Reads and writes nothing.
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    // "package" stanzas with "name" and "version", each closed by "end".
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

private:
    nested_package_list &operator=(const nested_package_list &) = delete;
};

extern "C" ULVEX_EXPORT codable *make_NestedPackageList();

#endif
