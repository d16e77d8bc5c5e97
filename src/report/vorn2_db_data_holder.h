// The lists of a distribution-database report: targets by object identifier and by name, and error texts.
// Every list owns its elements; a copy holds clones of them all.
#ifndef ULVEX_REPORT_VORN2_DB_DATA_HOLDER_H
#define ULVEX_REPORT_VORN2_DB_DATA_HOLDER_H

#include "base/codable.h"
#include "codable/vector.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class pair;

class vorn2_db_data_holder : public codable {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmVorn2DBDataHolder"

    vorn2_db_data_holder();
    vorn2_db_data_holder(const vorn2_db_data_holder &other);

    // codable slots, in order
    codable *clone() const override;
    ~vorn2_db_data_holder() override;
    const char *codable_name() const override;
    // Appends the elements that arrive to the lists (nothing is emptied first).
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    void add_target_by_oid(ustring text);
    void add_target_by_name(ustring text);
    void add_error(ustring text);

    // The lists themselves, borrowed.
    vector *get_targets_by_oid() { return &targets_by_oid; }
    vector *get_targets_by_name() { return &targets_by_name; }
    vector *get_error_list() { return &error_list; }
    // Set, copied and sent by nothing: always 0.
    zlong get_distribution_id() const { return distribution_id; }

    static codable *build();

private:
    vorn2_db_data_holder &operator=(const vorn2_db_data_holder &) = delete;

    vector targets_by_oid;  // owning, ustring
    vector targets_by_name;  // owning, ustring
    vector error_list;  // owning, ustring
    zlong distribution_id;
};

extern "C" ULVEX_EXPORT codable *make_CmVorn2DBDataHolder();

#endif
