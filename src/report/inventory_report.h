// A report whose data holder lists hardware identifiers, software package names and versions, operations and an action type.
// The report makes an empty inventory_data_holder when it is built and owns it as
// its optional parameters (field 122); the host fills it through the
// operations here or through the holder itself.
#ifndef ULVEX_REPORT_INVENTORY_REPORT_H
#define ULVEX_REPORT_INVENTORY_REPORT_H

#include "report/report.h"
#include "report/inventory_data_holder.h"

class pair;

class inventory_report : public report {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmInventoryReport"

    inventory_report();
    explicit inventory_report(log_protocol *p);
    // r's values and a deep copy of its holder.
    inventory_report(const inventory_report &r);

    // codable slots, in order
    codable *clone() const override;
    ~inventory_report() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;


    // Forwarded to the holder; nothing without a holder of its kind.
    void add_hardware_id(char *id);
    void add_sp_name_version(pair *p);
    void add_operation(char *op);
    void set_action_type(int t);

    static codable *build();

private:
    inventory_report &operator=(const inventory_report &) = delete;
    // The holder when it is one of this report's kind, else null.
    inventory_data_holder *holder() const;
};

extern "C" ULVEX_EXPORT codable *make_CmInventoryReport();

#endif
