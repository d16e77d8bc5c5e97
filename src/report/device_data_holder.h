// The lists of a device report: the devices on which the operation succeeded and those on which it failed, as texts, in the order added.
// Every list owns its elements; a copy holds clones of them all.
#ifndef ULVEX_REPORT_DEVICE_DATA_HOLDER_H
#define ULVEX_REPORT_DEVICE_DATA_HOLDER_H

#include "base/codable.h"
#include "codable/vector.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class pair;

class device_data_holder : public codable {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmDeviceDataHolder"

    device_data_holder();
    device_data_holder(const device_data_holder &other);

    // codable slots, in order
    codable *clone() const override;
    ~device_data_holder() override;
    const char *codable_name() const override;
    // Appends the elements that arrive to the lists (nothing is emptied first).
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    // Appends a new text made from s; null adds nothing.
    void add_good_devices(char *s);
    void add_fail_devices(char *s);

    // The lists themselves, borrowed.
    vector *get_good_devices_list() { return &good_devices_list; }
    vector *get_fail_devices_list() { return &fail_devices_list; }

    static codable *build();

private:
    device_data_holder &operator=(const device_data_holder &) = delete;

    vector good_devices_list;  // owning, ustring
    vector fail_devices_list;  // owning, ustring
};

extern "C" ULVEX_EXPORT codable *make_CmDeviceDataHolder();

#endif
