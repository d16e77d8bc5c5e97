/*
 * Builds, clones and names the proxy record for cod_name and has its real protocol made by the
 * factory's create_web_protocol. The wire calls trace themselves and then leave the work to
 * proxy_log_protocol, so the version passed in goes on unchecked.
 */
#include "report/proxy_web_protocol.h"

#include <new>

#include "report/log_protocol_factory.h"
#include "text/traced.h"

const char *const proxy_web_protocol::cod_name = "com.corvex.zq.cmObjects.CmProxyWebProtocol";

extern "C" ULVEX_EXPORT codable *make_CmProxyWebProtocol() { return proxy_web_protocol::build(); }

codable *proxy_web_protocol::build() { return new (std::nothrow) proxy_web_protocol(); }

proxy_web_protocol::proxy_web_protocol() {}

// The base does the copying: it clones a held real protocol and the parameters, and takes the
// factory that the other's factory gives for copies.
proxy_web_protocol::proxy_web_protocol(const proxy_web_protocol &other) : proxy_log_protocol(other) {}

proxy_web_protocol::~proxy_web_protocol() {}

codable *proxy_web_protocol::clone() const { return new (std::nothrow) proxy_web_protocol(*this); }

const char *proxy_web_protocol::codable_name() const { return cod_name; }

codable *proxy_web_protocol::decode_object(decoder &d, zlong v) {
    TRACED("proxy_web_protocol::decode_object", 5);
    return proxy_log_protocol::decode_object(d, v);
}

void proxy_web_protocol::encode_object(encoder &e) const {
    TRACED("proxy_web_protocol::encode_object", 5);
    proxy_log_protocol::encode_object(e);
}

void proxy_web_protocol::import(importer &) {}

void proxy_web_protocol::export_(exporter &) {}

zlong proxy_web_protocol::codable_version() const { return 1; }

log_protocol *proxy_web_protocol::make_protocol() {
    log_protocol_factory *f = get_factory();
    return f != nullptr ? f->create_web_protocol() : nullptr;
}
