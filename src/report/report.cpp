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

report::policy_maker report::_policy_maker = nullptr;

extern "C" ULVEX_EXPORT codable *make_CmReport() { return report::build(); }

codable *report::build() { return new (std::nothrow) report(); }

namespace {

ustring time_now() {
    char buf[32];
    return ustring(get_time_stamp(nullptr, buf, (int)sizeof buf));
}

}  // namespace

report::report()
    : exec_time(time_now()),
      operation_mode(0),
      operation_type(0),
      state(0),
      exception(0),
      primary(0),
      status(0) {}

report::report(log_protocol *p) : report() { protocol.reset(p); }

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
    if (r.opt_params) opt_params.reset(r.opt_params->clone());
    if (r.protocol) {
        std::unique_ptr<codable> copy(r.protocol->clone());
        if (dynamic_cast<log_protocol *>(copy.get()) != nullptr) {
            protocol.reset(static_cast<log_protocol *>(copy.release()));
            // The copy's protocol points at the copy's holder, not at r's.
            refresh_protocol();
        }
    }
}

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

void report::initialize_protocol(const zq_pathname &path) {
    if (!protocol) return;
    protocol->initialize(operation_type, operation_mode, endpoint_name, endpoint_id, endpoint_guid, spo_oid,
                         base_name, base_version, base_oid, origin_user, exec_time, user_name, message,
                         exit_codes_msg, state, distribution_id, name, version, spname, path, exception,
                         primary, opt_params.get());
}

void report::refresh_protocol() {
    if (!protocol) return;
    zq_pathname path(protocol->get_pathname());
    initialize_protocol(path);
}

codable *report::decode_object(decoder &d, zlong v) {
    TRACED("report::decode_object", 5);
    codable::decode_object(d, v);
    protocol.reset();

    d.decode_string_field(100, distribution_id);
    TLOG(4, "distribution_id = %s", distribution_id.mbcs_str());
    d.decode_string_field(101, name);
    TLOG(4, "name = %s", name.mbcs_str());
    d.decode_string_field(102, version);
    TLOG(4, "version = %s", version.mbcs_str());
    d.decode_string_field(103, spname);
    TLOG(4, "spname = %s", spname.mbcs_str());
    d.decode_string_field(104, endpoint_guid);
    TLOG(4, "endpoint_guid = %s", endpoint_guid.mbcs_str());
    d.decode_string_field(105, endpoint_name);
    TLOG(4, "endpoint_name = %s", endpoint_name.mbcs_str());
    d.decode_long_field(106, operation_mode);
    TLOG(4, "operation_mode = %ld", (long)operation_mode);
    d.decode_long_field(107, operation_type);
    TLOG(4, "operation_type = %ld", (long)operation_type);
    d.decode_string_field(108, result);
    TLOG(4, "result = %s", result.mbcs_str());
    d.decode_string_field(109, data);
    TLOG(4, "data = %s", data.mbcs_str());
    d.decode_string_field(110, message);
    TLOG(4, "message = %s", message.mbcs_str());
    d.decode_long_field(111, state);
    TLOG(4, "state = %ld", (long)state);
    d.decode_boolean_field(113, exception);
    TLOG(4, "exception = %d", exception);

    codable *obj = nullptr;
    decode_owned_object_field(d, 112, obj);
    if (obj != nullptr) {
        if (dynamic_cast<log_protocol *>(obj) != nullptr) {
            protocol.reset(static_cast<log_protocol *>(obj));
        } else {
            TLOG(2, "the protocol field holds an object of class %s",
                 obj->codable_name() ? obj->codable_name() : "(none)");
            d.forget(obj);
            delete obj;
            d.flag_error();
        }
    }
    TLOG(4, "Decoding protocol... %s", protocol ? "not NULL" : "NULL");

    d.decode_long_field(114, status);
    TLOG(4, "status = %ld", (long)status);
    d.decode_boolean_field(115, primary);
    TLOG(4, "primary = %d", primary);
    d.decode_string_field(116, endpoint_id);
    TLOG(4, "endpoint_id = %s", endpoint_id.mbcs_str());
    d.decode_string_field(120, spo_oid);
    TLOG(4, "spo_oid = %s", spo_oid.mbcs_str());
    d.decode_string_field(117, base_name);
    TLOG(4, "base_name = %s", base_name.mbcs_str());
    d.decode_string_field(118, base_version);
    TLOG(4, "base_version = %s", base_version.mbcs_str());
    d.decode_string_field(119, base_oid);
    TLOG(4, "base_oid = %s", base_oid.mbcs_str());
    d.decode_string_field(121, origin_user);
    TLOG(4, "origin_user = %s", origin_user.mbcs_str());

    obj = nullptr;
    decode_owned_object_field(d, 122, obj);
    // The holder read replaces the one a subclass's constructor made.
    if (obj != nullptr) opt_params.reset(obj);
    TLOG(4, "Decoding opt_params... %s", opt_params ? "not NULL" : "NULL");

    d.decode_string_field(123, exit_codes_msg);
    TLOG(4, "exit_codes_msg = %.800s", exit_codes_msg.mbcs_str());
    d.decode_string_field(124, exec_time);
    TLOG(4, "exec_time = %s", exec_time.mbcs_str());
    d.decode_string_field(125, user_name);
    TLOG(4, "user_name = %s", user_name.mbcs_str());

    initialize_protocol(zq_pathname());
    TLOG(4, "exiting...");
    return this;
}

void report::encode_object(encoder &e) const {
    TRACED("report::encode_object", 5);
    codable::encode_object(e);
    TLOG(4, "distribution_id = %s", distribution_id.mbcs_str());
    e.encode_string_field(100, distribution_id);
    TLOG(4, "name = %s", name.mbcs_str());
    e.encode_string_field(101, name);
    TLOG(4, "version = %s", version.mbcs_str());
    e.encode_string_field(102, version);
    TLOG(4, "spname = %s", spname.mbcs_str());
    e.encode_string_field(103, spname);
    TLOG(4, "endpoint_guid = %s", endpoint_guid.mbcs_str());
    e.encode_string_field(104, endpoint_guid);
    TLOG(4, "endpoint_name = %s", endpoint_name.mbcs_str());
    e.encode_string_field(105, endpoint_name);
    TLOG(4, "operation_mode = %ld", (long)operation_mode);
    e.encode_long_field(106, operation_mode);
    TLOG(4, "operation_type = %ld", (long)operation_type);
    e.encode_long_field(107, operation_type);
    TLOG(4, "result = %s", result.mbcs_str());
    e.encode_string_field(108, result);
    TLOG(4, "data = %s", data.mbcs_str());
    e.encode_string_field(109, data);
    TLOG(4, "message = %s", message.mbcs_str());
    e.encode_string_field(110, message);
    TLOG(4, "state = %ld", (long)state);
    e.encode_long_field(111, state);
    TLOG(4, "exception = %d", exception);
    e.encode_boolean_field(113, exception);
    TLOG(4, "Encoding protocol... %s", protocol ? "not NULL" : "NULL");
    e.encode_object_field(112, protocol.get());
    TLOG(4, "status = %ld", (long)status);
    e.encode_long_field(114, status);
    TLOG(4, "primary = %d", primary);
    e.encode_boolean_field(115, primary);
    TLOG(4, "endpoint_id = %s", endpoint_id.mbcs_str());
    e.encode_string_field(116, endpoint_id);
    TLOG(4, "spo_oid = %s", spo_oid.mbcs_str());
    e.encode_string_field(120, spo_oid);
    TLOG(4, "base_name = %s", base_name.mbcs_str());
    e.encode_string_field(117, base_name);
    TLOG(4, "base_version = %s", base_version.mbcs_str());
    e.encode_string_field(118, base_version);
    TLOG(4, "base_oid = %s", base_oid.mbcs_str());
    e.encode_string_field(119, base_oid);
    TLOG(4, "origin_user = %s", origin_user.mbcs_str());
    e.encode_string_field(121, origin_user);
    TLOG(4, "Encoding opt_params... %s", opt_params ? "not NULL" : "NULL");
    e.encode_object_field(122, opt_params.get());
    // The trace shows the start of a long text; the field holds all of it.
    TLOG(4, "exit_codes_msg = %.800s", exit_codes_msg.mbcs_str());
    e.encode_string_field(123, exit_codes_msg);
    TLOG(4, "exec_time = %s", exec_time.mbcs_str());
    e.encode_string_field(124, exec_time);
    TLOG(4, "user_name = %s", user_name.mbcs_str());
    e.encode_string_field(125, user_name);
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
    if (h == opt_params.get()) return;
    opt_params.reset(h);
    // The protocol must not keep pointing at the holder just destroyed.
    refresh_protocol();
}

void report::set_protocol(log_protocol *p) {
    if (p == protocol.get()) return;
    protocol.reset(p);
    refresh_protocol();
}

void report::append_data(const ustring &text) { data += text; }

NotificationPolicy *report::createNotificationPolicy() {
    return _policy_maker != nullptr ? _policy_maker(this) : nullptr;
}

void report::set_data(_sequence_BXQ_Vorn2_Property *, _sequence_sequence_BXQ_Vorn2_Property *) {}

void report::set_factory(log_protocol_factory *f) {
    if (protocol) protocol->set_factory(f);
}

int report::is_executable() { return protocol ? protocol->is_executable() : 0; }

int report::add_fail_good_targets(void *, void *) { return 0; }

void report::do_log() {
    TRACED("report::do_log", 5);
    if (!protocol) {
        TLOG(2, "no protocol: nothing delivered");
    } else {
        refresh_protocol();
        protocol->do_log(status);
    }
    TLOG(4, "exiting.....");
}

void report::to_text(filter &f, ustring_writer &w, formatter &fmt) {
    TRACED("report::to_text", 5);
    if (!protocol) return;
    refresh_protocol();
    if (!protocol->test(f, 1)) return;
    if (status == log_protocol::finished && !f.get_include_deleted()) return;
    protocol->to_text(f, w, fmt, status);
}

void report::remove(filter &f, ustring_writer &w, formatter &fmt) {
    TRACED("report::remove", 5);
    if (!protocol) return;
    refresh_protocol();
    if (!protocol->test(f, 1)) return;
    if (status == log_protocol::finished) return;
    status = log_protocol::finished;
    protocol->to_text(f, w, fmt, log_protocol::finished);
}
