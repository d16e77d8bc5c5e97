// The property-file report with the data file prefix "dm" and a server
// class name of its own; otherwise a vorn2_report.
#ifndef ULVEX_REPORT_DM_REPORT_H
#define ULVEX_REPORT_DM_REPORT_H

#include "report/vorn2_report.h"

class dm_report : public vorn2_report {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmDMReport"

    dm_report();
    explicit dm_report(log_protocol *p);
    dm_report(const dm_report &r);

    // codable slots, in order
    codable *clone() const override;
    ~dm_report() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    static codable *build();

private:
    dm_report &operator=(const dm_report &) = delete;
};

extern "C" ULVEX_EXPORT codable *make_CmDMReport();

#endif
