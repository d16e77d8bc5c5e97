/*
 * Gives the entry-editing proxy its name, creation, cloning and streaming, with proxy_log_protocol
 * doing the reading and writing, and lets make_protocol fetch the matching real protocol from the
 * host.
 */
#include "report/proxy_edit_db_entry.h"

#include <new>

#include "report/log_protocol_factory.h"
#include "text/traced.h"

const char *const proxy_edit_db_entry::cod_name = "com.corvex.zq.cmObjects.CmProxyEditDbEntry";

extern "C" ULVEX_EXPORT codable *make_CmProxyEditDbEntry() { return proxy_edit_db_entry::build(); }

codable *proxy_edit_db_entry::build() { return new (std::nothrow) proxy_edit_db_entry(); }

proxy_edit_db_entry::proxy_edit_db_entry() {}

proxy_edit_db_entry::proxy_edit_db_entry(const proxy_edit_db_entry &other) : proxy_log_protocol(other) {}

proxy_edit_db_entry::~proxy_edit_db_entry() {}

codable *proxy_edit_db_entry::clone() const { return new (std::nothrow) proxy_edit_db_entry(*this); }

// Returns the static string itself, so the pointer stays valid for the whole run and must not be
// freed.
const char *proxy_edit_db_entry::codable_name() const { return cod_name; }

codable *proxy_edit_db_entry::decode_object(decoder &d, zlong v) {
    TRACED("proxy_edit_db_entry::decode_object", 5);
    return proxy_log_protocol::decode_object(d, v);
}

void proxy_edit_db_entry::encode_object(encoder &e) const {
    TRACED("proxy_edit_db_entry::encode_object", 5);
    proxy_log_protocol::encode_object(e);
}

// Import and export_ have empty bodies: importing leaves the proxy's values as they were, and
// exporting writes nothing.
void proxy_edit_db_entry::import(importer &) {}

void proxy_edit_db_entry::export_(exporter &) {}

zlong proxy_edit_db_entry::codable_version() const { return 1; }

// Each call asks the factory anew and keeps no pointer to the result, so the caller must release
// what it gets and be ready for null.
log_protocol *proxy_edit_db_entry::make_protocol() {
    log_protocol_factory *f = get_factory();
    return f != nullptr ? f->create_edit_db_entry() : nullptr;
}
