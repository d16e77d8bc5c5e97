/*
 * Holds the state that every kind of object has in common (sharing flag, reference count, package
 * pointer, result) and moves it through records, import and export. The remaining operations get
 * neutral defaults, so a kind overrides just those that apply to it. Encoding and decoding must
 * keep the same field numbers and order.
 */
#include "actions/cm_object.h"

#include "actions/record_ids.h"
#include "codable/decoder.h"
#include "codable/encoder.h"
#include "config/exporter.h"
#include "config/importer.h"
#include "package/cm_package.h"
#include "text/traced.h"

namespace {
const int own_level = default_own_level;
}

cm_object::cm_object() : codable(), shared(0), ref_count(0), package(nullptr), result(0) {}

// The copy points at the same package, which neither object owns, and starts with the source's
// count and result.
cm_object::cm_object(const cm_object &o)
    : codable(o), shared(o.shared), ref_count(o.ref_count), package(o.package), result(o.result) {}

cm_object &cm_object::operator=(const cm_object &o) {
    if (this != &o) {
        shared = o.shared;
        ref_count = o.ref_count;
        package = o.package;
        result = o.result;
    }
    return *this;
}

cm_object::~cm_object() {}

codable *cm_object::decode_object(decoder &d, zlong v) {
    TRACED("cm_object::decode_object", own_level);
    zlong own_id = record_own_id(d, this);
    codable::decode_object(d, v);
    codable *got = package;
    d.decode_object_field(100, got);
    if (got != static_cast<codable *>(package)) {
        cm_package *p = dynamic_cast<cm_package *>(got);
        // A null package is accepted; otherwise the pointer must be a package whose own decoding
        // is still under way.
        if (got == nullptr || (p != nullptr && p->is_being_decoded())) {
            package = p;
        } else {
            TLOG(2, "decoding error: field 100 is not the package being read");
            // The id right after this record's own marks an object read as part of it. With own id
            // 7, a wrong object at id 8 is deleted, while one found at id 3 is left alone. The
            // decoder must forget it first, or it would keep a dangling pointer.
            if (own_id >= 0 && d.find(own_id + 1) == got) {
                d.forget(got);
                delete got;
            }
            package = nullptr;
            // Decoding still goes on to fields 101 and 102 and returns this, so the failure shows
            // in the decoder's error flag, not in the return value.
            d.flag_error();
        }
    }
    d.decode_integer_field(101, ref_count);
    d.decode_boolean_field(102, shared);
    return this;
}

void cm_object::encode_object(encoder &e) const {
    TRACED("cm_object::encode_object", own_level);
    codable::encode_object(e);
    e.encode_object_field(100, package);
    e.encode_integer_field(101, ref_count);
    e.encode_boolean_field(102, shared);
}

void cm_object::import(importer &i) {
    // Without support in the importer, the flag keeps its present value.
    if (i.is_shared_supported()) i.get_boolean(ustring("is_shared"), shared);
}

void cm_object::export_(exporter &e) {
    if (e.is_shared_supported()) e.put_boolean(ustring("is_shared"), shared);
}

void cm_object::set_data_source(const ustring &, int) {}
int cm_object::get_size() { return 0; }
int cm_object::can_read() { return 0; }
int cm_object::is_newer() { return 0; }
time_t cm_object::load_modification_time() const { return 0; }
int cm_object::get_undo_replace_if_newer() { return 1; }
int cm_object::save(unzipping_channel *, zipping_channel *) { return 0; }
int cm_object::delta_save(zq_pathname *, unzipping_channel *, zipping_channel *) { return 0; }
int cm_object::save(zipping_channel *) { return 0; }
int cm_object::load() { return 0; }
int cm_object::skip_data() { return 0; }
ustring cm_object::get_name() { return ustring(); }
// Calls the virtual get_name(), so a kind that overrides just the name also gets it in its log
// text.
ustring cm_object::get_log(int) { return get_name(); }
int cm_object::get_ref_count() { return ref_count; }
void cm_object::set_ref_count(int c) { ref_count = c; }
void cm_object::set_package(cm_package *p) { package = p; }
void cm_object::set_container(cm_command *) {}

void cm_object::set_is_shared(int s) {
    shared = s;
    // Sharing lifts a count of 0 to 1 and leaves 3 at 3; ending the sharing does not lower the
    // count.
    if (s != 0 && ref_count < 1) ref_count = 1;
}
