// A report whose data holder lists the devices on which the operation succeeded and failed.
// The report makes an empty device_data_holder when it is built and owns it as
// its optional parameters (field 122); the host fills it through the
// operations here or through the holder itself.
#ifndef ULVEX_REPORT_DEVICE_REPORT_H
#define ULVEX_REPORT_DEVICE_REPORT_H

#include "report/report.h"
#include "report/device_data_holder.h"

class pair;

class device_report : public report {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmDeviceReport"

    device_report();
    explicit device_report(log_protocol *p);
    // r's values and a deep copy of its holder.
    device_report(const device_report &r);

    // codable slots, in order
    codable *clone() const override;
    ~device_report() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    // Uses neither pointer and changes nothing: 0.
    int add_fail_good_targets(void *a, void *b) override;

    // Forwarded to the holder; nothing without a holder of its kind.
    void add_good_devices(char *name);
    void add_fail_devices(char *name);

    static codable *build();

private:
    device_report &operator=(const device_report &) = delete;
    // The holder when it is one of this report's kind, else null.
    device_data_holder *holder() const;
};

extern "C" ULVEX_EXPORT codable *make_CmDeviceReport();

#endif
