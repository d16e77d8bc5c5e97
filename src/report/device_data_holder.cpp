/*
 * Holds two lists of device names, good and failed, and moves them through the codable encoder and
 * decoder. Names enter through the add methods or by decoding; each list has its own field number,
 * which both directions must share.
 */
#include "report/device_data_holder.h"

#include <new>

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "codable/pair.h"
#include "report/owned_collection.h"
#include "text/traced.h"

const char *const device_data_holder::cod_name = "com.corvex.zq.cmObjects.CmDeviceDataHolder";

extern "C" ULVEX_EXPORT codable *make_CmDeviceDataHolder() { return device_data_holder::build(); }

codable *device_data_holder::build() { return new (std::nothrow) device_data_holder(); }

device_data_holder::device_data_holder() : good_devices_list(1), fail_devices_list(1) {}

device_data_holder::device_data_holder(const device_data_holder &other) : codable(other), good_devices_list(other.good_devices_list), fail_devices_list(other.fail_devices_list) {
    TRACED("device_data_holder::device_data_holder", 5);
}

device_data_holder::~device_data_holder() {}

// Gives null when there is no memory for the holder object itself.
codable *device_data_holder::clone() const { return new (std::nothrow) device_data_holder(*this); }

const char *device_data_holder::codable_name() const { return cod_name; }

void device_data_holder::import(importer &) {}

void device_data_holder::export_(exporter &) {}

zlong device_data_holder::codable_version() const { return 1; }

void device_data_holder::add_good_devices(char *s) {
    // The list receives a new ustring built from s, not the caller's pointer; a null s adds
    // nothing.
    if (s != nullptr) good_devices_list.push_back(new ustring(s));
}
void device_data_holder::add_fail_devices(char *s) {
    if (s != nullptr) fail_devices_list.push_back(new ustring(s));
}

void device_data_holder::encode_object(encoder &e) const {
    TRACED("device_data_holder::encode_object", 5);
    // The base part comes first, then 300 and 301. decode_object reads in this same order, so a
    // change here needs the same change there.
    codable::encode_object(e);
    encode_collection(e, 300, good_devices_list);
    encode_collection(e, 301, fail_devices_list);
}

codable *device_data_holder::decode_object(decoder &d, zlong version) {
    TRACED("device_data_holder::decode_object", 5);
    codable::decode_object(d, version);
    // The element check names ustring, the type that the add methods put into both lists.
    decode_owned_collection(d, 300, &is_ustring_element, good_devices_list);
    decode_owned_collection(d, 301, &is_ustring_element, fail_devices_list);
    TLOG(4, "device_data_holder::decode_object >> EXIT");
    return this;
}
