// The lists of an inventory report: hardware identifiers, software package names with their versions (pairs: name x, version y), operations, and an action type (4 when new).
// Every list owns its elements; a copy holds clones of them all.
#ifndef ULVEX_REPORT_INVENTORY_DATA_HOLDER_H
#define ULVEX_REPORT_INVENTORY_DATA_HOLDER_H

#include "base/codable.h"
#include "codable/vector.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class pair;

class inventory_data_holder : public codable {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmInventoryDataHolder"

    inventory_data_holder();
    inventory_data_holder(const inventory_data_holder &other);

    // codable slots, in order
    codable *clone() const override;
    ~inventory_data_holder() override;
    const char *codable_name() const override;
    // Appends the elements that arrive to the lists (nothing is emptied first).
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    // Appends a new text made from s; null adds nothing.
    void add_hardware_id(char *s);
    void add_operation(char *s);
    // Appends a clone of p; the caller keeps p. Null adds nothing.
    void add_sp_name_version(pair *p);
    void set_action_type(int t) { action_type = t; }
    int get_action_type() const { return action_type; }

    // The lists themselves, borrowed.
    vector *get_hwd_id_list() { return &hwd_id_list; }
    vector *get_sp_name_version_list() { return &sp_name_version_list; }
    vector *get_operation_list() { return &operation_list; }

    static codable *build();

private:
    inventory_data_holder &operator=(const inventory_data_holder &) = delete;

    vector hwd_id_list;  // owning, ustring
    vector sp_name_version_list;  // owning, pair
    vector operation_list;  // owning, ustring
    int action_type;
};

extern "C" ULVEX_EXPORT codable *make_CmInventoryDataHolder();

#endif
