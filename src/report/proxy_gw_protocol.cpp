/*
 * Builds, clones and names the proxy record known by cod_name, and ties it to the factory's
 * create_gw_protocol. Decoding and encoding add a trace and pass straight to proxy_log_protocol,
 * so the record carries nothing beyond the base's.
 */
#include "report/proxy_gw_protocol.h"

#include <new>

#include "report/log_protocol_factory.h"
#include "text/traced.h"

const char *const proxy_gw_protocol::cod_name = "com.corvex.zq.cmObjects.CmProxySendAnEvent";

extern "C" ULVEX_EXPORT codable *make_CmProxySendAnEvent() { return proxy_gw_protocol::build(); }

codable *proxy_gw_protocol::build() { return new (std::nothrow) proxy_gw_protocol(); }

proxy_gw_protocol::proxy_gw_protocol() {}

proxy_gw_protocol::proxy_gw_protocol(const proxy_gw_protocol &other) : proxy_log_protocol(other) {}

proxy_gw_protocol::~proxy_gw_protocol() {}

codable *proxy_gw_protocol::clone() const { return new (std::nothrow) proxy_gw_protocol(*this); }

const char *proxy_gw_protocol::codable_name() const { return cod_name; }

codable *proxy_gw_protocol::decode_object(decoder &d, zlong v) {
    TRACED("proxy_gw_protocol::decode_object", 5);
    return proxy_log_protocol::decode_object(d, v);
}

void proxy_gw_protocol::encode_object(encoder &e) const {
    TRACED("proxy_gw_protocol::encode_object", 5);
    proxy_log_protocol::encode_object(e);
}

void proxy_gw_protocol::import(importer &) {}

void proxy_gw_protocol::export_(exporter &) {}

zlong proxy_gw_protocol::codable_version() const { return 1; }

// Called by the base when it holds no real protocol. Null, whether from a missing factory or from
// the factory itself, makes do_log deliver nothing and leave the status alone.
log_protocol *proxy_gw_protocol::make_protocol() {
    log_protocol_factory *f = get_factory();
    return f != nullptr ? f->create_gw_protocol() : nullptr;
}
