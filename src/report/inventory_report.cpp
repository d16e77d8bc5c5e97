/*
 * Builds reports that own an inventory_data_holder as optional parameters and forwards inventory
 * entries to it. The constructors put an empty holder in place, so the add methods work at once on
 * a new report. Coding goes through report, and copies take their parameters from its copy
 * constructor.
 */
#include "report/inventory_report.h"

#include <new>

#include "codable/pair.h"
#include "text/traced.h"

const char *const inventory_report::cod_name = "com.corvex.zq.cmObjects.CmInventoryReport";

extern "C" ULVEX_EXPORT codable *make_CmInventoryReport() { return inventory_report::build(); }

codable *inventory_report::build() { return new (std::nothrow) inventory_report(); }

inventory_report::inventory_report() { opt_params.reset(new inventory_data_holder()); }

inventory_report::inventory_report(log_protocol *p) : report(p) { set_opt_params(new inventory_data_holder()); }

inventory_report::inventory_report(const inventory_report &r) : report(r) {}

inventory_report::~inventory_report() {}

codable *inventory_report::clone() const { return new (std::nothrow) inventory_report(*this); }

const char *inventory_report::codable_name() const { return cod_name; }

codable *inventory_report::decode_object(decoder &d, zlong version) {
    TRACED("inventory_report::decode_object", 5);
    report::decode_object(d, version);
    TLOG(4, "exiting.....");
    // Returns this report itself; the value returned by the base call is not used.
    return this;
}

void inventory_report::encode_object(encoder &e) const { report::encode_object(e); }

void inventory_report::import(importer &) {}

void inventory_report::export_(exporter &) {}

zlong inventory_report::codable_version() const { return 1; }

// Looked up on each call rather than kept, so the result follows a change of the parameters. Null
// parameters and parameters of another class both give null.
inventory_data_holder *inventory_report::holder() const { return dynamic_cast<inventory_data_holder *>(get_opt_params()); }

void inventory_report::add_hardware_id(char *id) {
    inventory_data_holder *h = holder();
    if (h != nullptr) h->add_hardware_id(id);
}

void inventory_report::add_sp_name_version(pair *p) {
    inventory_data_holder *h = holder();
    if (h != nullptr) h->add_sp_name_version(p);
}

void inventory_report::add_operation(char *op) {
    inventory_data_holder *h = holder();
    if (h != nullptr) h->add_operation(op);
}

// Without a fitting holder the value is dropped silently, and the caller gets no sign of it.
void inventory_report::set_action_type(int t) {
    inventory_data_holder *h = holder();
    if (h != nullptr) h->set_action_type(t);
}

