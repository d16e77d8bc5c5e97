/*
 * Keeps three owning lists of strings for a report and carries them through the codable encoder
 * and decoder. Callers append through the add operations, and encoding writes the lists as fields
 * 300 to 302 after the base part. Decoding reads the same numbers back in the same order, so a
 * field changed on one side must change on the other.
 */
#include "report/vorn2_db_data_holder.h"

#include <new>

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "codable/pair.h"
#include "report/owned_collection.h"
#include "text/traced.h"

const char *const vorn2_db_data_holder::cod_name = "com.corvex.zq.cmObjects.CmVorn2DBDataHolder";

extern "C" ULVEX_EXPORT codable *make_CmVorn2DBDataHolder() { return vorn2_db_data_holder::build(); }

codable *vorn2_db_data_holder::build() { return new (std::nothrow) vorn2_db_data_holder(); }

vorn2_db_data_holder::vorn2_db_data_holder() : targets_by_oid(1), targets_by_name(1), error_list(1), distribution_id(0) {}

// The vectors' own copy constructors do the deep copy, so each holder can later delete its
// elements without touching the other's.
vorn2_db_data_holder::vorn2_db_data_holder(const vorn2_db_data_holder &other) : codable(other), targets_by_oid(other.targets_by_oid), targets_by_name(other.targets_by_name), error_list(other.error_list), distribution_id(0) {
    TRACED("vorn2_db_data_holder::vorn2_db_data_holder", 5);
}

vorn2_db_data_holder::~vorn2_db_data_holder() {}

codable *vorn2_db_data_holder::clone() const { return new (std::nothrow) vorn2_db_data_holder(*this); }

const char *vorn2_db_data_holder::codable_name() const { return cod_name; }

void vorn2_db_data_holder::import(importer &) {}

void vorn2_db_data_holder::export_(exporter &) {}

zlong vorn2_db_data_holder::codable_version() const { return 1; }

// The list takes ownership of the new ustring, so the caller's text may go away afterwards.
// Duplicates and empty texts are not filtered here.
void vorn2_db_data_holder::add_target_by_oid(ustring text) { targets_by_oid.push_back(new ustring(text)); }
void vorn2_db_data_holder::add_target_by_name(ustring text) { targets_by_name.push_back(new ustring(text)); }
void vorn2_db_data_holder::add_error(ustring text) { error_list.push_back(new ustring(text)); }

void vorn2_db_data_holder::encode_object(encoder &e) const {
    TRACED("vorn2_db_data_holder::encode_object", 5);
    codable::encode_object(e);
    encode_collection(e, 300, targets_by_oid);
    encode_collection(e, 301, targets_by_name);
    encode_collection(e, 302, error_list);
}

codable *vorn2_db_data_holder::decode_object(decoder &d, zlong version) {
    TRACED("vorn2_db_data_holder::decode_object", 5);
    codable::decode_object(d, version);
    // A list that already has 2 elements and receives 3 ends with 5, so a fresh holder is needed
    // for an exact image of what was sent.
    decode_owned_collection(d, 300, &is_ustring_element, targets_by_oid);
    decode_owned_collection(d, 301, &is_ustring_element, targets_by_name);
    decode_owned_collection(d, 302, &is_ustring_element, error_list);
    TLOG(4, "vorn2_db_data_holder::decode_object >> EXIT");
    return this;
}
