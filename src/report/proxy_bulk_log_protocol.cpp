/*
 * Builds, copies and streams the bulk proxy, leaving the record's contents to proxy_log_protocol,
 * and obtains the real protocol from the host's factory through make_protocol.
 */
#include "report/proxy_bulk_log_protocol.h"

#include <new>

#include "report/log_protocol_factory.h"
#include "text/traced.h"

const char *const proxy_bulk_log_protocol::cod_name = "com.corvex.zq.cmObjects.CmProxyBulkLogProtocol";

extern "C" ULVEX_EXPORT codable *make_CmProxyBulkLogProtocol() { return proxy_bulk_log_protocol::build(); }

codable *proxy_bulk_log_protocol::build() { return new (std::nothrow) proxy_bulk_log_protocol(); }

proxy_bulk_log_protocol::proxy_bulk_log_protocol() {}

proxy_bulk_log_protocol::proxy_bulk_log_protocol(const proxy_bulk_log_protocol &other) : proxy_log_protocol(other) {}

proxy_bulk_log_protocol::~proxy_bulk_log_protocol() {}

// The nothrow form makes a failed allocation a null result, so callers have to test it, as they do
// for build.
codable *proxy_bulk_log_protocol::clone() const { return new (std::nothrow) proxy_bulk_log_protocol(*this); }

const char *proxy_bulk_log_protocol::codable_name() const { return cod_name; }

// The version v goes to the base unchanged, and no field is read here. A field added to this
// record would need matching steps in encode_object.
codable *proxy_bulk_log_protocol::decode_object(decoder &d, zlong v) {
    TRACED("proxy_bulk_log_protocol::decode_object", 5);
    return proxy_log_protocol::decode_object(d, v);
}

void proxy_bulk_log_protocol::encode_object(encoder &e) const {
    TRACED("proxy_bulk_log_protocol::encode_object", 5);
    proxy_log_protocol::encode_object(e);
}

void proxy_bulk_log_protocol::import(importer &) {}

void proxy_bulk_log_protocol::export_(exporter &) {}

zlong proxy_bulk_log_protocol::codable_version() const { return 1; }

// Null means either that no factory is set or that the host has no such protocol; otherwise the
// caller owns the result.
log_protocol *proxy_bulk_log_protocol::make_protocol() {
    log_protocol_factory *f = get_factory();
    return f != nullptr ? f->create_bulk_log_protocol() : nullptr;
}
