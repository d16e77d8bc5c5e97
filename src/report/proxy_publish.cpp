/*
 * Builds, clones and names the proxy record for cod_name and links it to the factory's
 * create_publish. What is decoded or encoded is the record of proxy_log_protocol; this class adds
 * only the trace around it.
 */
#include "report/proxy_publish.h"

#include <new>

#include "report/log_protocol_factory.h"
#include "text/traced.h"

const char *const proxy_publish::cod_name = "com.corvex.zq.cmObjects.CmProxyPublish";

extern "C" ULVEX_EXPORT codable *make_CmProxyPublish() { return proxy_publish::build(); }

codable *proxy_publish::build() { return new (std::nothrow) proxy_publish(); }

proxy_publish::proxy_publish() {}

proxy_publish::proxy_publish(const proxy_publish &other) : proxy_log_protocol(other) {}

proxy_publish::~proxy_publish() {}

codable *proxy_publish::clone() const { return new (std::nothrow) proxy_publish(*this); }

const char *proxy_publish::codable_name() const { return cod_name; }

codable *proxy_publish::decode_object(decoder &d, zlong v) {
    TRACED("proxy_publish::decode_object", 5);
    return proxy_log_protocol::decode_object(d, v);
}

void proxy_publish::encode_object(encoder &e) const {
    TRACED("proxy_publish::encode_object", 5);
    proxy_log_protocol::encode_object(e);
}

void proxy_publish::import(importer &) {}

void proxy_publish::export_(exporter &) {}

zlong proxy_publish::codable_version() const { return 1; }

// The caller owns the new protocol; the base keeps it until do_log has run. Without a factory the
// result is null and nothing is delivered.
log_protocol *proxy_publish::make_protocol() {
    log_protocol_factory *f = get_factory();
    return f != nullptr ? f->create_publish() : nullptr;
}
