/*
 * Groups remove actions as a composite command and owns one more remove action, the defaults
 * object, which is not among the children. Since the composite part does not know of that object,
 * each step that must reach it, such as decoding, encoding, import and setting the package,
 * handles it here beside the call to the base. Replacement goes through set_global_defaults, which
 * frees the old object.
 */
#include "actions/cm_remove_object_container.h"

#include <new>

#include "actions/cm_remove_object.h"
#include "actions/container_defaults.h"
#include "actions/record_ids.h"
#include "codable/decoder.h"
#include "codable/encoder.h"
#include "config/exporter.h"
#include "config/importer.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

// The kind test given to decode_container_defaults; it is what makes the static_cast in
// decode_object valid.
int is_remove_action(const cm_command *c) { return dynamic_cast<const cm_remove_object *>(c) != nullptr; }

// Lets null through, so a container without defaults can be copied.
cm_remove_object *copy_of(const cm_remove_object *d) {
    return d != nullptr ? static_cast<cm_remove_object *>(d->clone()) : nullptr;
}

}  // namespace

const char *const cm_remove_object_container::cod_name = "com.corvex.zq.cmObjects.CmRemoveObjectsContainer";

cm_remove_object_container::cm_remove_object_container() : cm_composite_command(1), global_defaults(nullptr) {}

cm_remove_object_container::cm_remove_object_container(const cm_remove_object_container &other)
    : cm_composite_command(other), global_defaults(copy_of(other.global_defaults)) {}

cm_remove_object_container &cm_remove_object_container::operator=(const cm_remove_object_container &other) {
    // The clone is made before the setter deletes the present defaults object.
    if (this != &other) set_global_defaults(copy_of(other.global_defaults));
    return *this;
}

codable *cm_remove_object_container::build() { return new (std::nothrow) cm_remove_object_container(); }

codable *make_CmRemoveObjectsContainer() { return cm_remove_object_container::build(); }

codable *cm_remove_object_container::clone() const {
    return new (std::nothrow) cm_remove_object_container(*this);
}

cm_remove_object_container::~cm_remove_object_container() { delete global_defaults; }

const char *cm_remove_object_container::codable_name() const { return cod_name; }

zlong cm_remove_object_container::codable_version() const { return 1; }

void cm_remove_object_container::set_global_defaults(cm_remove_object *defaults) {
    if (defaults == global_defaults) return;
    delete global_defaults;
    global_defaults = defaults;
}

codable *cm_remove_object_container::decode_object(decoder &d, zlong v) {
    TRACED("cm_remove_object_container::decode_object", own_level);
    zlong own_id = record_own_id(d, this);
    cm_composite_command::decode_object(d, v);
    // The assignment below bypasses the setter, so the old object must be freed here or it would
    // leak.
    set_global_defaults(nullptr);
    global_defaults = static_cast<cm_remove_object *>(decode_container_defaults(d, 300, own_id, is_remove_action));
    return this;
}

void cm_remove_object_container::encode_object(encoder &e) const {
    TRACED("cm_remove_object_container::encode_object", own_level);
    cm_composite_command::encode_object(e);
    // Written even when null, which decoding accepts as having no defaults.
    e.encode_object_field(300, global_defaults);
}

void cm_remove_object_container::import(importer &imp) {
    TRACED("cm_remove_object_container::import", own_level);
    imp.set_action_kind(0);
    if (global_defaults != nullptr) global_defaults->import(imp);
    cm_composite_command::import(imp);
    // Done after the composite import, so that a condition read into the defaults object replaces
    // whatever that import set on the container.
    if (global_defaults != nullptr && !global_defaults->get_condition().empty()) {
        set_condition(global_defaults->get_condition());
        global_defaults->set_condition(ustring(""));
    }
}

void cm_remove_object_container::export_(exporter &exp) {
    TRACED("cm_remove_object_container::export_", own_level);
    exp.set_action_kind(0);
    // Children A, B, C reach the base as C, B, A; as the list stays reversed, a second export
    // would hand over A, B, C.
    children.reverse();
    cm_composite_command::export_(exp);
}

void cm_remove_object_container::delta_save_command(zq_pathname *, unzipping_channel *, zipping_channel *) {
    set_result(success);
}

void cm_remove_object_container::save_command(zipping_channel *) { set_result(success); }

void cm_remove_object_container::load_command() {}

void cm_remove_object_container::set_package(cm_package *p) {
    // The defaults object is no child, so the composite call below would not reach it.
    if (global_defaults != nullptr) global_defaults->set_package(p);
    cm_composite_command::set_package(p);
}
