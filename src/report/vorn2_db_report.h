// A report whose data holder lists the targets of a distribution by object identifier and by name, and error texts.
// The report makes an empty vorn2_db_data_holder when it is built and owns it as
// its optional parameters (field 122); the host fills it through the
// operations here or through the holder itself.
#ifndef ULVEX_REPORT_VORN2_DB_REPORT_H
#define ULVEX_REPORT_VORN2_DB_REPORT_H

#include "report/report.h"
#include "report/vorn2_db_data_holder.h"

class pair;

class vorn2_db_report : public report {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmVOrn2DBReport"

    vorn2_db_report();
    explicit vorn2_db_report(log_protocol *p);
    // r's values and a deep copy of its holder.
    vorn2_db_report(const vorn2_db_report &r);

    // codable slots, in order
    codable *clone() const override;
    ~vorn2_db_report() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;


    // Each hands a copy of the text to the holder and traces at most its
    // first 800 bytes; without a holder of its kind: an error line, nothing
    // stored.
    void add_target_by_oid(ustring text);
    void add_target_by_name(ustring text);
    void add_error(ustring text);

    static codable *build();

private:
    vorn2_db_report &operator=(const vorn2_db_report &) = delete;
    // The holder when it is one of this report's kind, else null.
    vorn2_db_data_holder *holder() const;
};

extern "C" ULVEX_EXPORT codable *make_CmVOrn2DBReport();

#endif
