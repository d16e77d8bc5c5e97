/*
 * Stands in for a protocol that the host supplies: it keeps the report's values, gets the real
 * protocol from make_protocol at the first call that needs one, and hands the call on. A protocol
 * made for a listing call is kept and used again by the next do_log, which drops it. The values go
 * across before each forwarded call, so a later initialize still takes effect on a protocol
 * already held.
 */
#include "report/proxy_log_protocol.h"

#include <new>

#include "report/log_protocol_factory.h"
#include "text/traced.h"

const char *const proxy_log_protocol::cod_name = "com.corvex.zq.cmObjects.CmProxyLogProtocol";

extern "C" ULVEX_EXPORT codable *make_CmProxyLogProtocol() { return proxy_log_protocol::build(); }

codable *proxy_log_protocol::build() { return new (std::nothrow) proxy_log_protocol(); }

proxy_log_protocol::proxy_log_protocol() : factory(nullptr) {}

proxy_log_protocol::proxy_log_protocol(const proxy_log_protocol &o) : log_protocol(o), factory(nullptr) {
    if (o.real) {
        // The clone comes back as a plain codable, possibly null. If it is not a log_protocol,
        // real stays null and copy frees what it holds.
        std::unique_ptr<codable> copy(o.real->clone());
        if (dynamic_cast<log_protocol *>(copy.get()) != nullptr)
            real.reset(static_cast<log_protocol *>(copy.release()));
    }
    if (o.factory != nullptr) factory = o.factory->factory_for_copy();
    // Drops whatever the base copy left here, so the copy points at its own clone or at nothing.
    opt_params = nullptr;
    if (o.opt_params != nullptr) {
        copied_params.reset(o.opt_params->clone());
        opt_params = copied_params.get();
    }
}

// Members are destroyed in reverse order of declaration, which would free copied_params before
// real.
proxy_log_protocol::~proxy_log_protocol() {
    // The real protocol before the values it may point at.
    real.reset();
}

codable *proxy_log_protocol::clone() const { return new (std::nothrow) proxy_log_protocol(*this); }

const char *proxy_log_protocol::codable_name() const { return cod_name; }

codable *proxy_log_protocol::decode_object(decoder &d, zlong v) { return log_protocol::decode_object(d, v); }

void proxy_log_protocol::encode_object(encoder &e) const { log_protocol::encode_object(e); }

void proxy_log_protocol::import(importer &) {}

void proxy_log_protocol::export_(exporter &) {}

zlong proxy_log_protocol::codable_version() const { return 1; }

log_protocol *proxy_log_protocol::make_protocol() { return nullptr; }

// A real protocol already held stays in use until do_log releases it; the new factory serves the
// one after.
void proxy_log_protocol::set_factory(log_protocol_factory *f) { factory = f; }

void proxy_log_protocol::initialize(zlong op_type, zlong op_mode, const ustring &ep_name, const ustring &ep_id,
                                    const ustring &ep_guid, const ustring &oid, const ustring &b_name,
                                    const ustring &b_version, const ustring &b_oid, const ustring &o_user,
                                    const ustring &e_time, const ustring &u_name, const ustring &msg,
                                    const ustring &exit_codes, zlong st, const ustring &dist_id, const ustring &n,
                                    const ustring &v, const ustring &sp, const zq_pathname &path, int exc, int prim,
                                    codable *params) {
    set_values(op_type, op_mode, ep_name, ep_id, ep_guid, oid, b_name, b_version, b_oid, o_user, e_time, u_name, msg,
               exit_codes, st, dist_id, n, v, sp, path, exc, prim, params);
    // Comes after set_values, once the old clone has been replaced. A caller that passes the clone
    // itself back keeps it alive, since freeing it would leave opt_params dangling.
    if (copied_params && params != copied_params.get()) copied_params.reset();
}

log_protocol *proxy_log_protocol::ready_protocol() {
    if (!real) real.reset(make_protocol());
    if (!real) return nullptr;
    pass_values(*real);
    return real.get();
}

void proxy_log_protocol::do_log(zlong &status) {
    TRACED("proxy_log_protocol::do_log", 5);
    if (!real) real.reset(make_protocol());
    if (!real) {
        // codable_name is virtual, so the trace names the actual kind.
        TLOG(2, "no real protocol for %s: nothing delivered", codable_name());
        return;
    }
    TLOG(4, "initialize!!");
    pass_values(*real);
    TLOG(4, "before logging");
    real->do_log(status);
    // With a factory that supplies protocols, get_logger_name followed by two do_log calls makes
    // two: the first two calls share one, the last gets its own.
    real.reset();
}

void proxy_log_protocol::to_text(filter &f, ustring_writer &w, formatter &fmt, zlong status) {
    TRACED("proxy_log_protocol::to_text", 5);
    log_protocol *p = ready_protocol();
    if (p != nullptr)
        p->to_text(f, w, fmt, status);
    else
        log_protocol::to_text(f, w, fmt, status);
}

void proxy_log_protocol::get_logger_name(ustring &out) {
    log_protocol *p = ready_protocol();
    if (p != nullptr)
        p->get_logger_name(out);
    else
        log_protocol::get_logger_name(out);
}

void proxy_log_protocol::get_listeners(zlong status, ustring &delivered, ustring &pending) {
    log_protocol *p = ready_protocol();
    if (p != nullptr)
        p->get_listeners(status, delivered, pending);
    else
        log_protocol::get_listeners(status, delivered, pending);
}
