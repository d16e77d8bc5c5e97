/*
 * Collects hardware ids, package name and version pairs, operations and an action type, and codes
 * them as fields 300 to 303. The add methods store objects made here, never the caller's own, so
 * the lists can own what they hold. encode_object and decode_object must agree on field numbers
 * and order.
 */
#include "report/inventory_data_holder.h"

#include <new>

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "codable/pair.h"
#include "report/owned_collection.h"
#include "text/traced.h"

const char *const inventory_data_holder::cod_name = "com.corvex.zq.cmObjects.CmInventoryDataHolder";

extern "C" ULVEX_EXPORT codable *make_CmInventoryDataHolder() { return inventory_data_holder::build(); }

codable *inventory_data_holder::build() { return new (std::nothrow) inventory_data_holder(); }

inventory_data_holder::inventory_data_holder() : hwd_id_list(1), sp_name_version_list(1), operation_list(1), action_type(4) {}

inventory_data_holder::inventory_data_holder(const inventory_data_holder &other) : codable(other), hwd_id_list(other.hwd_id_list), sp_name_version_list(other.sp_name_version_list), operation_list(other.operation_list), action_type(other.action_type) {
    TRACED("inventory_data_holder::inventory_data_holder", 5);
}

inventory_data_holder::~inventory_data_holder() {}

// nothrow covers only the memory of the holder itself: an exception thrown while the lists are
// being copied still reaches the caller.
codable *inventory_data_holder::clone() const { return new (std::nothrow) inventory_data_holder(*this); }

const char *inventory_data_holder::codable_name() const { return cod_name; }

void inventory_data_holder::import(importer &) {}

void inventory_data_holder::export_(exporter &) {}

zlong inventory_data_holder::codable_version() const { return 1; }

void inventory_data_holder::add_hardware_id(char *s) {
    if (s != nullptr) hwd_id_list.push_back(new ustring(s));
}
void inventory_data_holder::add_operation(char *s) {
    if (s != nullptr) operation_list.push_back(new ustring(s));
}
void inventory_data_holder::add_sp_name_version(pair *p) {
    if (p == nullptr) return;
    // The list deletes its elements, so it gets a clone and the caller's pair stays untouched. A
    // clone that comes back null is not added.
    codable *c = p->clone();
    if (c != nullptr) sp_name_version_list.push_back(c);
}

void inventory_data_holder::encode_object(encoder &e) const {
    TRACED("inventory_data_holder::encode_object", 5);
    codable::encode_object(e);
    // The base part goes first, then the fields in rising order; decode_object reads them back in
    // the same sequence.
    e.encode_integer_field(300, action_type);
    encode_collection(e, 301, hwd_id_list);
    encode_collection(e, 302, sp_name_version_list);
    encode_collection(e, 303, operation_list);
}

codable *inventory_data_holder::decode_object(decoder &d, zlong version) {
    TRACED("inventory_data_holder::decode_object", 5);
    codable::decode_object(d, version);
    d.decode_integer_field(300, action_type);
    // The check handed over names the element kind of the list: texts for 301 and 303, pairs for
    // 302. It has to match what the add methods store, because users of the lists rely on that
    // kind.
    decode_owned_collection(d, 301, &is_ustring_element, hwd_id_list);
    decode_owned_collection(d, 302, &is_pair_element, sp_name_version_list);
    decode_owned_collection(d, 303, &is_ustring_element, operation_list);
    TLOG(4, "inventory_data_holder::decode_object >> EXIT");
    return this;
}
