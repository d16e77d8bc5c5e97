/*
 * Makes the proxy for removing several entries creatable by name, clonable and streamable, while
 * its record is read and written wholly by proxy_log_protocol; the real protocol is requested from
 * the factory on each make_protocol call.
 */
#include "report/proxy_delete_db_entries.h"

#include <new>

#include "report/log_protocol_factory.h"
#include "text/traced.h"

const char *const proxy_delete_db_entries::cod_name = "com.corvex.zq.cmObjects.CmProxyDeleteDbEntries";

extern "C" ULVEX_EXPORT codable *make_CmProxyDeleteDbEntries() { return proxy_delete_db_entries::build(); }

codable *proxy_delete_db_entries::build() { return new (std::nothrow) proxy_delete_db_entries(); }

proxy_delete_db_entries::proxy_delete_db_entries() {}

// Copies nothing beyond what the base constructor copies, so a data member added to this class
// must be added here too, or clone would lose it.
proxy_delete_db_entries::proxy_delete_db_entries(const proxy_delete_db_entries &other) : proxy_log_protocol(other) {}

proxy_delete_db_entries::~proxy_delete_db_entries() {}

codable *proxy_delete_db_entries::clone() const { return new (std::nothrow) proxy_delete_db_entries(*this); }

const char *proxy_delete_db_entries::codable_name() const { return cod_name; }

codable *proxy_delete_db_entries::decode_object(decoder &d, zlong v) {
    TRACED("proxy_delete_db_entries::decode_object", 5);
    return proxy_log_protocol::decode_object(d, v);
}

void proxy_delete_db_entries::encode_object(encoder &e) const {
    TRACED("proxy_delete_db_entries::encode_object", 5);
    proxy_log_protocol::encode_object(e);
}

void proxy_delete_db_entries::import(importer &) {}

void proxy_delete_db_entries::export_(exporter &) {}

zlong proxy_delete_db_entries::codable_version() const { return 1; }

// The factory also has create_delete_db_entry with the same signature, so a mix-up of the two
// would compile. The factory is only borrowed, but the protocol it returns belongs to the caller.
log_protocol *proxy_delete_db_entries::make_protocol() {
    log_protocol_factory *f = get_factory();
    return f != nullptr ? f->create_delete_db_entries() : nullptr;
}
