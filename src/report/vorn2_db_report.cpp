/*
 * Puts a vorn2_db_data_holder behind a report and forwards target names, identifiers and error
 * texts to it. Both constructors that start a new report install an empty holder, while the copy
 * constructor leaves the holder to the base class. Each add operation looks the holder up again,
 * stores the text first and traces it afterwards. Encoding and decoding are left wholly to the
 * base report, which carries the holder as its optional parameters.
 */
#include "report/vorn2_db_report.h"

#include <cstring>
#include <new>

#include "platform/mg_mem.h"
#include "text/traced.h"

const char *const vorn2_db_report::cod_name = "com.corvex.zq.cmObjects.CmVOrn2DBReport";

extern "C" ULVEX_EXPORT codable *make_CmVOrn2DBReport() { return vorn2_db_report::build(); }

codable *vorn2_db_report::build() { return new (std::nothrow) vorn2_db_report(); }

vorn2_db_report::vorn2_db_report() { opt_params.reset(new vorn2_db_data_holder()); }

vorn2_db_report::vorn2_db_report(log_protocol *p) : report(p) { set_opt_params(new vorn2_db_data_holder()); }

vorn2_db_report::vorn2_db_report(const vorn2_db_report &r) : report(r) {}

vorn2_db_report::~vorn2_db_report() {}

codable *vorn2_db_report::clone() const { return new (std::nothrow) vorn2_db_report(*this); }

const char *vorn2_db_report::codable_name() const { return cod_name; }

codable *vorn2_db_report::decode_object(decoder &d, zlong version) {
    TRACED("vorn2_db_report::decode_object", 5);
    report::decode_object(d, version);
    TLOG(4, "exiting.....");
    return this;
}

void vorn2_db_report::encode_object(encoder &e) const { report::encode_object(e); }

void vorn2_db_report::import(importer &) {}

void vorn2_db_report::export_(exporter &) {}

zlong vorn2_db_report::codable_version() const { return 1; }

// The base class keeps the parameters under a general type, so the cast is checked on each call.
// Missing parameters and parameters of another class both come out as null, which the add
// operations must test for.
vorn2_db_data_holder *vorn2_db_report::holder() const { return dynamic_cast<vorn2_db_data_holder *>(get_opt_params()); }

namespace {

// At most the first 800 bytes of a text, as the trace lines show it.
const int shown = 800;

}  // namespace

void vorn2_db_report::add_target_by_oid(ustring text) {
    TRACED("vorn2_db_report::add_target_by_oid", 5);
    vorn2_db_data_holder *h = holder();
    if (h == nullptr) {
        TLOG(2, "opt_params not set");
        return;
    }
    h->add_target_by_oid(text);
    TLOG(4, "added target oid=%.*s", shown, text.mbcs_str());
}

void vorn2_db_report::add_target_by_name(ustring text) {
    TRACED("vorn2_db_report::add_target_by_name", 5);
    vorn2_db_data_holder *h = holder();
    if (h == nullptr) {
        TLOG(2, "opt_params not set");
        return;
    }
    h->add_target_by_name(text);
    TLOG(4, "added target name=%.*s", shown, text.mbcs_str());
}

void vorn2_db_report::add_error(ustring text) {
    TRACED("vorn2_db_report::add_error", 5);
    vorn2_db_data_holder *h = holder();
    if (h == nullptr) {
        TLOG(2, "opt_params not set");
        return;
    }
    h->add_error(text);
    // The line shows a cut duplicate from the framework's allocator.
    char *dup = mg_strdup(text.mbcs_str());
    // The error is already in the holder at this point, so a failed duplicate costs only the trace
    // line.
    if (dup == nullptr) return;
    // The length test keeps the write inside the duplicate: a text of 801 bytes is cut to 800, one
    // of exactly 800 stays whole, and a shorter one has no byte at index 800 to overwrite.
    if (std::strlen(dup) > (size_t)shown) dup[shown] = 0;
    TLOG(4, "msg=%s", dup);
    mg_free(dup);
}
