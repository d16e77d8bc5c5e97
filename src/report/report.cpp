/*
 * Holds the outcome of one package operation, writes it to and reads it from a record of numbered
 * fields, and has it delivered through the protocol object it owns. The value setters change only
 * the report itself; refresh_protocol hands the values to the protocol, and delivery, listing and
 * removal each call it first. One table of fields drives both decoding and encoding. The protocol
 * is given a borrowed pointer to the report's data holder, so copying, replacing or destroying
 * either object has to follow a fixed order.
 */
#include "report/report.h"

#include <new>

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "config/base_configuration.h"
#include "fs/zq_pathname.h"
#include "report/filter.h"
#include "report/log_protocol.h"
#include "report/owned_field.h"
#include "text/traced.h"

const char *const report::cod_name = "com.corvex.zq.cmObjects.CmReport";

// A constant initializer, so it is in place before any dynamic initialization runs and cannot wipe
// out a maker registered by another file's static object.
report::policy_maker report::_policy_maker = nullptr;

extern "C" ULVEX_EXPORT codable *make_CmReport() { return report::build(); }

codable *report::build() { return new (std::nothrow) report(); }

namespace {

ustring time_now() {
    char buf[32];
    return ustring(get_time_stamp(nullptr, buf, (int)sizeof buf));
}

}  // namespace

// The execution time starts as the time of construction and stands until set_exec_time or a
// decoded field 124 replaces it. Status 0 means that no channel has been delivered yet.
report::report()
    : exec_time(time_now()),
      operation_mode(0),
      operation_type(0),
      state(0),
      exception(0),
      primary(0),
      status(0) {}

// The protocol is only stored here. It gets the report's values at the next refresh, for instance
// in do_log.
report::report(log_protocol *p) : report() { protocol.reset(p); }

// The status and execution time are copied, not started afresh, so a clone does not deliver again
// the channels its source had finished.
report::report(const report &r)
    : codable(r),
      distribution_id(r.distribution_id),
      name(r.name),
      version(r.version),
      spname(r.spname),
      endpoint_guid(r.endpoint_guid),
      endpoint_name(r.endpoint_name),
      endpoint_id(r.endpoint_id),
      spo_oid(r.spo_oid),
      base_name(r.base_name),
      base_version(r.base_version),
      base_oid(r.base_oid),
      origin_user(r.origin_user),
      exec_time(r.exec_time),
      operation_mode(r.operation_mode),
      operation_type(r.operation_type),
      result(r.result),
      data(r.data),
      message(r.message),
      state(r.state),
      exception(r.exception),
      primary(r.primary),
      exit_codes_msg(r.exit_codes_msg),
      status(r.status),
      user_name(r.user_name) {
    TRACED("report::report(const report&)", 5);
    // Cloned before the protocol, because refresh_protocol below passes opt_params.get() on and
    // must find the copy's own holder there.
    if (r.opt_params) opt_params.reset(r.opt_params->clone());
    if (r.protocol) {
        // The temporary owner destroys a clone that turns out not to be a log_protocol; a null
        // clone fails the cast as well. In both cases the copy is left without a protocol.
        std::unique_ptr<codable> copy(r.protocol->clone());
        if (dynamic_cast<log_protocol *>(copy.get()) != nullptr) {
            protocol.reset(static_cast<log_protocol *>(copy.release()));
            // The copy's protocol points at the copy's holder, not at r's.
            refresh_protocol();
        }
    }
}

// Members are destroyed in reverse order of declaration, which would free opt_params ahead of the
// protocol, so both are released by hand.
report::~report() {
    // The protocol first: it may point at the holder.
    protocol.reset();
    opt_params.reset();
}

codable *report::clone() const { return new (std::nothrow) report(*this); }

const char *report::codable_name() const { return cod_name; }

void report::import(importer &) {}

void report::export_(exporter &) {}

zlong report::codable_version() const { return 1; }

// Passes every value except result, data and status. Many neighbouring arguments share a type, so
// the compiler does not notice two that are swapped: operation_type comes before operation_mode
// here, the reverse of their order in the field table. The holder is passed as a bare pointer and
// stays owned by the report.
void report::initialize_protocol(const zq_pathname &path) {
    if (!protocol) return;
    protocol->initialize(operation_type, operation_mode, endpoint_name, endpoint_id, endpoint_guid, spo_oid,
                         base_name, base_version, base_oid, origin_user, exec_time, user_name, message,
                         exit_codes_msg, state, distribution_id, name, version, spname, path, exception,
                         primary, opt_params.get());
}

void report::refresh_protocol() {
    if (!protocol) return;
    // A separate object, so that initialize is not handed a path that lives inside the very
    // protocol it is changing.
    zq_pathname path(protocol->get_pathname());
    initialize_protocol(path);
}

// One field of the record: its number, the name its trace line shows and
// where the value lives (one of the three member pointers; none for the two
// object fields, which the codec handles itself).
struct report_field {
    int id;
    const char *label;
    // A row for a plain value sets exactly one of these three. The code tests text, then number,
    // and takes flag for whatever remains, so a row with none set must be handled by its id before
    // that point.
    ustring report::*text;
    zlong report::*number;
    int report::*flag;
};

namespace {

// These numbers select special handling in the loops below. The table rows use the same constants,
// so a row and its handling stay in step.
const int protocol_field = 112;
const int opt_params_field = 122;
const int exit_codes_field = 123;

// Each value as it is read or about to be written.
void trace_field(const trace_site &site, const report &r, const report_field &f) {
    if (f.text != nullptr) {
        // The trace shows the start of a long text; the field holds all of it.
        if (f.id == exit_codes_field)
            TLOG_AT(site, 4, "%s = %.800s", f.label, (r.*f.text).mbcs_str());
        else
            TLOG_AT(site, 4, "%s = %s", f.label, (r.*f.text).mbcs_str());
    } else if (f.number != nullptr) {
        TLOG_AT(site, 4, "%s = %ld", f.label, (long)(r.*f.number));
    } else {
        // Reached with a null flag, this would be undefined behaviour; the two object fields never
        // get here because both codec loops branch on their ids first.
        TLOG_AT(site, 4, "%s = %d", f.label, r.*f.flag);
    }
}

}  // namespace

// The fields in record order (not in number order), ending with id 0.
const report_field *report::fields() {
    // Decoding and encoding both walk this table, so moving a row changes the record's layout for
    // reading and writing alike. Around the protocol the ids run 111, 113, 112, 114, and 120 comes
    // before 117. The table sits inside a member function because it takes pointers to protected
    // members. A new field needs a row ahead of the closing id 0, or the loops never reach it.
    static const report_field table[] = {
        {100, "distribution_id", &report::distribution_id, nullptr, nullptr},
        {101, "name", &report::name, nullptr, nullptr},
        {102, "version", &report::version, nullptr, nullptr},
        {103, "spname", &report::spname, nullptr, nullptr},
        {104, "endpoint_guid", &report::endpoint_guid, nullptr, nullptr},
        {105, "endpoint_name", &report::endpoint_name, nullptr, nullptr},
        {106, "operation_mode", nullptr, &report::operation_mode, nullptr},
        {107, "operation_type", nullptr, &report::operation_type, nullptr},
        {108, "result", &report::result, nullptr, nullptr},
        {109, "data", &report::data, nullptr, nullptr},
        {110, "message", &report::message, nullptr, nullptr},
        {111, "state", nullptr, &report::state, nullptr},
        {113, "exception", nullptr, nullptr, &report::exception},
        {protocol_field, "protocol", nullptr, nullptr, nullptr},
        {114, "status", nullptr, &report::status, nullptr},
        {115, "primary", nullptr, nullptr, &report::primary},
        {116, "endpoint_id", &report::endpoint_id, nullptr, nullptr},
        {120, "spo_oid", &report::spo_oid, nullptr, nullptr},
        {117, "base_name", &report::base_name, nullptr, nullptr},
        {118, "base_version", &report::base_version, nullptr, nullptr},
        {119, "base_oid", &report::base_oid, nullptr, nullptr},
        {121, "origin_user", &report::origin_user, nullptr, nullptr},
        {opt_params_field, "opt_params", nullptr, nullptr, nullptr},
        {exit_codes_field, "exit_codes_msg", &report::exit_codes_msg, nullptr, nullptr},
        {124, "exec_time", &report::exec_time, nullptr, nullptr},
        {125, "user_name", &report::user_name, nullptr, nullptr},
        {0, nullptr, nullptr, nullptr, nullptr},
    };
    return table;
}

codable *report::decode_object(decoder &d, zlong v) {
    TRACED("report::decode_object", 5);
    codable::decode_object(d, v);
    // Dropped before reading, so a record with no protocol leaves the report with none instead of
    // the one it held earlier.
    protocol.reset();

    for (const report_field *f = fields(); f->id != 0; ++f) {
        if (f->id == protocol_field) {
            codable *obj = nullptr;
            decode_owned_object_field(d, f->id, obj);
            if (obj != nullptr) {
                if (dynamic_cast<log_protocol *>(obj) != nullptr) {
                    protocol.reset(static_cast<log_protocol *>(obj));
                } else {
                    TLOG(2, "the protocol field holds an object of class %s",
                         obj->codable_name() ? obj->codable_name() : "(none)");
                    // The decoder is told to let go of the object while it still exists; the
                    // delete must come second. The report then carries on with the remaining
                    // fields, without a protocol and with the error flagged.
                    d.forget(obj);
                    delete obj;
                    d.flag_error();
                }
            }
            TLOG(4, "Decoding protocol... %s", protocol ? "not NULL" : "NULL");
        } else if (f->id == opt_params_field) {
            codable *obj = nullptr;
            // A null result keeps the present holder, unlike the protocol, which was dropped
            // before the loop.
            decode_owned_object_field(d, f->id, obj);
            // The holder read replaces the one a subclass's constructor made.
            if (obj != nullptr) opt_params.reset(obj);
            TLOG(4, "Decoding opt_params... %s", opt_params ? "not NULL" : "NULL");
        } else {
            if (f->text != nullptr)
                d.decode_string_field(f->id, this->*f->text);
            else if (f->number != nullptr)
                d.decode_long_field(f->id, this->*f->number);
            else
                d.decode_boolean_field(f->id, this->*f->flag);
            trace_field(TRACE_SITE, *this, *f);
        }
    }

    // Done only after the loop, since values the protocol needs, such as opt_params (122) and
    // user_name (125), come later in the record than the protocol itself. The empty path is
    // deliberate in effect: a path that the decoded protocol already held is not carried over, as
    // refresh_protocol would do.
    initialize_protocol(zq_pathname());
    TLOG(4, "exiting...");
    return this;
}

void report::encode_object(encoder &e) const {
    TRACED("report::encode_object", 5);
    codable::encode_object(e);
    for (const report_field *f = fields(); f->id != 0; ++f) {
        if (f->id == protocol_field) {
            TLOG(4, "Encoding protocol... %s", protocol ? "not NULL" : "NULL");
            // Called for a null protocol too, because decode_object asks for every field in the
            // table.
            e.encode_object_field(f->id, protocol.get());
        } else if (f->id == opt_params_field) {
            TLOG(4, "Encoding opt_params... %s", opt_params ? "not NULL" : "NULL");
            e.encode_object_field(f->id, opt_params.get());
        } else {
            trace_field(TRACE_SITE, *this, *f);
            if (f->text != nullptr)
                e.encode_string_field(f->id, this->*f->text);
            else if (f->number != nullptr)
                e.encode_long_field(f->id, this->*f->number);
            else
                e.encode_boolean_field(f->id, this->*f->flag);
        }
    }
    TLOG(4, "exiting...");
}

void report::set_distribution_id(const ustring &v) { distribution_id = v; }
void report::set_name(const ustring &v) { name = v; }
void report::set_version(const ustring &v) { version = v; }
void report::set_spname(const ustring &v) { spname = v; }
void report::set_endpoint_guid(const ustring &v) { endpoint_guid = v; }
void report::set_operation_mode(zlong v) { operation_mode = v; }
void report::set_operation_type(zlong v) { operation_type = v; }
void report::set_result(const ustring &v) { result = v; }
void report::set_endpoint_name(const ustring &v) { endpoint_name = v; }
void report::set_endpoint_id(const ustring &v) { endpoint_id = v; }
void report::set_spo_oid(const ustring &v) { spo_oid = v; }
void report::set_base_name(const ustring &v) { base_name = v; }
void report::set_base_version(const ustring &v) { base_version = v; }
void report::set_base_oid(const ustring &v) { base_oid = v; }
void report::set_origin_user(const ustring &v) { origin_user = v; }
void report::set_exec_time(const ustring &v) { exec_time = v; }
void report::set_message(const ustring &v) { message = v; }
void report::set_exit_codes_msg(const ustring &v) { exit_codes_msg = v; }
void report::set_state(zlong v) { state = v; }
void report::set_status(zlong v) { status = v; }
void report::set_exception(int v) { exception = v; }
void report::set_primary(int v) { primary = v; }
void report::set_user_name(const ustring &v) { user_name = v; }

void report::set_opt_params(codable *h) {
    // Resetting a unique_ptr to the pointer it already holds would destroy the object and keep a
    // dangling pointer.
    if (h == opt_params.get()) return;
    opt_params.reset(h);
    // The protocol must not keep pointing at the holder just destroyed.
    refresh_protocol();
}

void report::set_protocol(log_protocol *p) {
    if (p == protocol.get()) return;
    protocol.reset(p);
    // The data file path comes from the new protocol; the one held by the replaced protocol is
    // gone with it.
    refresh_protocol();
}

// Text accumulates over calls. It travels as field 109 but is not among the values given to the
// protocol.
void report::append_data(const ustring &text) { data += text; }

// A null answer means the report was not taken over; report_list relies on this to put the member
// back into its list.
NotificationPolicy *report::createNotificationPolicy() {
    return _policy_maker != nullptr ? _policy_maker(this) : nullptr;
}

void report::set_data(_sequence_BXQ_Vorn2_Property *, _sequence_sequence_BXQ_Vorn2_Property *) {}

void report::set_factory(log_protocol_factory *f) {
    // The factory is not remembered by the report: without a protocol the call has no effect, and
    // a protocol set later needs its own set_factory.
    if (protocol) protocol->set_factory(f);
}

int report::is_executable() { return protocol ? protocol->is_executable() : 0; }

int report::add_fail_good_targets(void *, void *) { return 0; }

void report::do_log() {
    TRACED("report::do_log", 5);
    if (!protocol) {
        TLOG(2, "no protocol: nothing delivered");
    } else {
        // Setters may have run since the protocol last got its values, so they are handed over
        // again before delivery.
        refresh_protocol();
        protocol->do_log(status);
    }
    TLOG(4, "exiting.....");
}

void report::to_text(filter &f, ustring_writer &w, formatter &fmt) {
    TRACED("report::to_text", 5);
    if (!protocol) return;
    // The refresh has to come before test, or the filter would be applied to values from before
    // the latest setter calls.
    refresh_protocol();
    if (!protocol->test(f, 1)) return;
    // Only the finished value hides a report. One with some channels delivered, say status 1, is
    // still listed.
    if (status == log_protocol::finished && !f.get_include_deleted()) return;
    protocol->to_text(f, w, fmt, status);
}

void report::remove(filter &f, ustring_writer &w, formatter &fmt) {
    TRACED("report::remove", 5);
    if (!protocol) return;
    refresh_protocol();
    if (!protocol->test(f, 1)) return;
    if (status == log_protocol::finished) return;
    // Set before the line is written, so a second call returns at the check above and writes
    // nothing more.
    status = log_protocol::finished;
    protocol->to_text(f, w, fmt, log_protocol::finished);
}
