/*
 * Supplies the device variant of the proxy: creation and cloning give null when memory runs out,
 * streaming is handed to proxy_log_protocol, and make_protocol turns the factory set on the proxy
 * into a real protocol.
 */
#include "report/proxy_device_log_protocol.h"

#include <new>

#include "report/log_protocol_factory.h"

const char *const proxy_device_log_protocol::cod_name = "com.corvex.zq.cmObjects.CmProxyDeviceLogProtocol";

extern "C" ULVEX_EXPORT codable *make_CmProxyDeviceLogProtocol() { return proxy_device_log_protocol::build(); }

codable *proxy_device_log_protocol::build() { return new (std::nothrow) proxy_device_log_protocol(); }

proxy_device_log_protocol::proxy_device_log_protocol() {}

proxy_device_log_protocol::proxy_device_log_protocol(const proxy_device_log_protocol &other)
    : proxy_log_protocol(other) {}

proxy_device_log_protocol::~proxy_device_log_protocol() {}

codable *proxy_device_log_protocol::clone() const { return new (std::nothrow) proxy_device_log_protocol(*this); }

const char *proxy_device_log_protocol::codable_name() const { return cod_name; }

codable *proxy_device_log_protocol::decode_object(decoder &d, zlong v) {
    return proxy_log_protocol::decode_object(d, v);
}

// Writes nothing of its own before or after the base part, which keeps it in step with
// decode_object; a change to one needs the same change in the other.
void proxy_device_log_protocol::encode_object(encoder &e) const { proxy_log_protocol::encode_object(e); }

void proxy_device_log_protocol::import(importer &) {}

void proxy_device_log_protocol::export_(exporter &) {}

zlong proxy_device_log_protocol::codable_version() const { return 1; }

// The factory is tested first because a proxy may have none yet; the caller then gets null, just
// as when the host offers no device protocol.
log_protocol *proxy_device_log_protocol::make_protocol() {
    log_protocol_factory *f = get_factory();
    return f != nullptr ? f->create_device_log_protocol() : nullptr;
}
