/*
 * Carries one owned report through the codable and the policy interface, passing policy calls on
 * to that report. A report arrives by constructor, by cloning or from field 100, and stays until
 * the policy dies or another report replaces it. Delivery and listing first give the report the
 * shared static factory, so the host has to register that beforehand. Whether a policy is
 * disposable rests on its status alone, and a policy holding no report counts as finished.
 */
#include "message/ZRPNotificationPolicy.h"

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "report/log_protocol.h"
#include "report/owned_field.h"
#include "report/report.h"
#include "text/traced.h"

const char *const ZRPNotificationPolicy::cod_name = "com.corvex.zq.cmObjects.ZRPNotificationPolicy";

// Stays null until set_factory() is called. A report gets the value that is current at delivery or
// listing, so a policy can be built or decoded before the factory is registered.
log_protocol_factory *ZRPNotificationPolicy::_factory = nullptr;

namespace {

const char stars[] = "************************************************************";

}  // namespace

void dump_report(report *r) {
    TRACED("dump_report", 5);
    if (r == nullptr) {
        TLOG(2, "report not set");
        return;
    }
    TLOG(4, "%s", stars);
    TLOG(4, "dist_id=%s name=%s version=%s \n", r->get_distribution_id().mbcs_str(), r->get_name().mbcs_str(),
         r->get_version().mbcs_str());
    TLOG(4, "spname=%s ep_name=%s \n", r->get_spname().mbcs_str(), r->get_endpoint_name().mbcs_str());
    // The casts make the arguments match %ld whatever width zlong has.
    TLOG(4, "epid=%s spoid=%s opmode=%ld optype=%ld \n", r->get_endpoint_id().mbcs_str(),
         r->get_spo_oid().mbcs_str(), (long)r->get_operation_mode(), (long)r->get_operation_type());
    TLOG(4, "result=%s \n", r->get_result().mbcs_str());
    TLOG(4, "state= %ld  ", (long)r->get_state());
    TLOG(4, "exception=%d primary=%d status=%ld \n", r->get_exception(), r->get_primary(), (long)r->get_status());
    TLOG(4, "%s", stars);
}

ZRPNotificationPolicy::ZRPNotificationPolicy() {}

ZRPNotificationPolicy::ZRPNotificationPolicy(report *r) : rep(r) {}

ZRPNotificationPolicy::ZRPNotificationPolicy(const ZRPNotificationPolicy &other) : NotificationPolicy(other) {
    // Each policy needs a report of its own, since two unique_ptrs on one report would both delete
    // it.
    if (other.rep) rep.reset(static_cast<report *>(other.rep->clone()));
}

codable *ZRPNotificationPolicy::clone() const { return new ZRPNotificationPolicy(*this); }

ZRPNotificationPolicy::~ZRPNotificationPolicy() {}

const char *ZRPNotificationPolicy::codable_name() const { return cod_name; }

codable *ZRPNotificationPolicy::decode_object(decoder &d, zlong v) {
    NotificationPolicy::decode_object(d, v);
    codable *obj = nullptr;
    decode_owned_object_field(d, 100, obj);
    // Without an object in the field, a report already held stays in place.
    if (obj == nullptr) return this;
    report *r = dynamic_cast<report *>(obj);
    if (r == nullptr) {
        // Nothing else may stand where the report is delivered from.
        d.forget(obj);
        // The decoder has dropped the object by now, so it cannot name it again after this delete.
        delete obj;
        d.flag_error();
        return this;
    }
    rep.reset(r);
    return this;
}

void ZRPNotificationPolicy::encode_object(encoder &e) const {
    NotificationPolicy::encode_object(e);
    e.encode_object_field(100, rep.get());
}

void ZRPNotificationPolicy::import(importer &) {}

void ZRPNotificationPolicy::export_(exporter &) {}

zlong ZRPNotificationPolicy::codable_version() const { return 1; }

void ZRPNotificationPolicy::execute() {
    TRACED("ZRPNotificationPolicy::execute", 5);
    // A finished report is not logged again. The test goes through get_status(), so one delivery
    // traces the report twice: there and in the dump below.
    if (is_disposable() || !rep) return;
    dump_report(rep.get());
    rep->set_factory(_factory);
    rep->do_log();
}

int ZRPNotificationPolicy::is_executable() { return rep ? rep->is_executable() : 0; }

int ZRPNotificationPolicy::is_disposable() { return get_status() == log_protocol::finished; }

void ZRPNotificationPolicy::to_text(filter &f, ustring_writer &w, formatter &fmt) {
    if (!rep) return;
    rep->set_factory(_factory);
    rep->to_text(f, w, fmt);
}

void ZRPNotificationPolicy::remove(filter &f, ustring_writer &w, formatter &fmt) {
    if (!rep) return;
    rep->set_factory(_factory);
    rep->remove(f, w, fmt);
}

zlong ZRPNotificationPolicy::get_status() {
    TRACED("ZRPNotificationPolicy::get_status", 5);
    dump_report(rep.get());
    // Answering finished without a report makes is_disposable() true for an empty policy.
    return rep ? rep->get_status() : log_protocol::finished;
}

void ZRPNotificationPolicy::set_status(zlong s) {
    if (rep) rep->set_status(s);
}

codable *ZRPNotificationPolicy::build() { return new ZRPNotificationPolicy(); }

codable *make_ZRPNotificationPolicy() { return ZRPNotificationPolicy::build(); }
