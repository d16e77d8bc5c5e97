/*
 * Builds reports that carry a device_data_holder as their optional parameters and passes device
 * names on to it. Coding is left wholly to report; this class only adds its name and version. Each
 * add looks the holder up again through holder(), so a name is dropped when the current parameters
 * are of another class.
 */
#include "report/device_report.h"

#include <new>

#include "text/traced.h"

const char *const device_report::cod_name = "com.corvex.zq.cmObjects.CmDeviceReport";

extern "C" ULVEX_EXPORT codable *make_CmDeviceReport() { return device_report::build(); }

codable *device_report::build() { return new (std::nothrow) device_report(); }

device_report::device_report() { opt_params.reset(new device_data_holder()); }

device_report::device_report(log_protocol *p) : report(p) { set_opt_params(new device_data_holder()); }

// Makes no holder of its own: the parameters of the copy come from the copy constructor of report.
device_report::device_report(const device_report &r) : report(r) {}

device_report::~device_report() {}

codable *device_report::clone() const { return new (std::nothrow) device_report(*this); }

const char *device_report::codable_name() const { return cod_name; }

codable *device_report::decode_object(decoder &d, zlong version) { return report::decode_object(d, version); }

void device_report::encode_object(encoder &e) const { report::encode_object(e); }

void device_report::import(importer &) {}

void device_report::export_(exporter &) {}

zlong device_report::codable_version() const { return 1; }

// dynamic_cast gives null both for null parameters and for an object of another class, so the
// callers need only one check.
device_data_holder *device_report::holder() const { return dynamic_cast<device_data_holder *>(get_opt_params()); }

void device_report::add_good_devices(char *name) {
    device_data_holder *h = holder();
    if (h != nullptr) h->add_good_devices(name);
}

void device_report::add_fail_devices(char *name) {
    device_data_holder *h = holder();
    if (h != nullptr) h->add_fail_devices(name);
}

int device_report::add_fail_good_targets(void *, void *) {
    TRACED("device_report::add_fail_good_targets", 5);
    return 0;
}
