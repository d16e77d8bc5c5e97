/*
 * Defines once the members that the proxy kinds share, then gives each kind its record name,
 * factory operation and trace names and instantiates the members for it. The template reads those
 * through Self, so a class that derives from another kind still uses its own entry. Decoding,
 * encoding and copying pass on to Base and end in proxy_log_protocol, which holds the real
 * protocol and the factory. Its forwarding calls come back to make_protocol here when no real
 * protocol is held.
 */
#include "report/proxy_log_protocol_kind.h"

#include <new>

#include "report/proxy_add_db_entry.h"
#include "report/proxy_bulk_log_protocol.h"
#include "report/proxy_delete_db_entries.h"
#include "report/proxy_delete_db_entry.h"
#include "report/proxy_device_log_protocol.h"
#include "report/proxy_dm_log_protocol.h"
#include "report/proxy_edit_db_entry.h"
#include "report/proxy_ext_log_protocol.h"
#include "report/proxy_gw_protocol.h"
#include "report/proxy_inventory_log_protocol.h"
#include "report/proxy_post_log_protocol.h"
#include "report/proxy_publish.h"
#include "report/proxy_standard_log_protocol.h"
#include "report/proxy_vorn2_db_log_protocol.h"
#include "report/proxy_web_protocol.h"
#include "text/traced.h"

// Defined anew for each Self, so proxy_dm_log_protocol::build finds this version and not the one
// inherited from proxy_ext_log_protocol. Returns null when the object cannot be allocated; the
// caller owns the result.
template <class Self, class Base>
codable *proxy_log_protocol_kind<Self, Base>::build() {
    return new (std::nothrow) Self();
}

// The cast is valid only because Self is the class that derives from this instantiation. Copying
// the whole Self runs proxy_log_protocol's copy constructor, which clones the held real protocol
// and asks for the factory meant for copies. nothrow covers just the allocation of the Self
// object: an exception thrown while copying still gets out.
template <class Self, class Base>
codable *proxy_log_protocol_kind<Self, Base>::clone() const {
    return new (std::nothrow) Self(static_cast<const Self &>(*this));
}

template <class Self, class Base>
const char *proxy_log_protocol_kind<Self, Base>::codable_name() const {
    return Self::cod_name;
}

// A kind has no field of its own: its record is the base's, under its name.
template <class Self, class Base>
codable *proxy_log_protocol_kind<Self, Base>::decode_object(decoder &d, zlong v) {
    // The null test comes first so that TRACED is not handed a null name. Base is called by its
    // qualified name, so virtual dispatch does not lead back here. A kind on top of another traces
    // at both levels: proxy_dm_log_protocol traces its own name, then
    // proxy_ext_log_protocol::decode_object, then reaches proxy_log_protocol.
    if (Self::kind.decode_trace == nullptr) return Base::decode_object(d, v);
    TRACED(Self::kind.decode_trace, default_own_level);
    return Base::decode_object(d, v);
}

template <class Self, class Base>
void proxy_log_protocol_kind<Self, Base>::encode_object(encoder &e) const {
    // Tests its own name, apart from decode_trace, so a kind may have one call traced and the
    // other not.
    if (Self::kind.encode_trace == nullptr) {
        Base::encode_object(e);
        return;
    }
    TRACED(Self::kind.encode_trace, default_own_level);
    Base::encode_object(e);
}

// Does not call Base, which loses nothing: proxy_log_protocol's import and export_ are empty as
// well.
template <class Self, class Base>
void proxy_log_protocol_kind<Self, Base>::import(importer &) {}

template <class Self, class Base>
void proxy_log_protocol_kind<Self, Base>::export_(exporter &) {}

// Same number as proxy_log_protocol's. decode_object hands on the version it is given without
// comparing it with this one, so raising the number alone changes nothing in how a kind reads its
// record.
template <class Self, class Base>
zlong proxy_log_protocol_kind<Self, Base>::codable_version() const {
    return 1;
}

// The kind's own operation, also for a kind built on another kind.
template <class Self, class Base>
log_protocol *proxy_log_protocol_kind<Self, Base>::make_protocol() {
    // this-> is required: Base depends on a template argument, so a bare get_factory would not be
    // looked up there.
    log_protocol_factory *f = this->get_factory();
    // Base::make_protocol is not tried when this gives null. For proxy_post_log_protocol,
    // Self::kind hides proxy_standard_log_protocol::kind, so create_post_log_protocol runs and
    // create_standard_log_protocol does not.
    return f != nullptr ? (f->*Self::kind.make)() : nullptr;
}

// The kinds. Each: its name, its factory operation and trace names, the
// destructor that anchors its vtable here, its members and its factory.

const char *const proxy_standard_log_protocol::cod_name = "com.corvex.zq.cmObjects.CmProxyStandardLogProtocol";
// Values follow the field order of proxy_kind: make, decode_trace, encode_trace. The operations
// share one pointer type, so naming the wrong one still compiles and the kind would deliver
// through another protocol.
const proxy_kind proxy_standard_log_protocol::kind = {&log_protocol_factory::create_standard_log_protocol,
                                                      "proxy_standard_log_protocol::decode_object",
                                                      "proxy_standard_log_protocol::encode_object"};
proxy_standard_log_protocol::~proxy_standard_log_protocol() {}
// The extern template in the header keeps other units from instantiating these members, so this
// line provides them. It has to stand below the member definitions, because an explicit
// instantiation covers only the members already defined.
template class proxy_log_protocol_kind<proxy_standard_log_protocol, proxy_log_protocol>;
// The symbol is make_ plus the last part of cod_name, and extern "C" keeps it unmangled.
extern "C" ULVEX_EXPORT codable *make_CmProxyStandardLogProtocol() { return proxy_standard_log_protocol::build(); }

const char *const proxy_bulk_log_protocol::cod_name = "com.corvex.zq.cmObjects.CmProxyBulkLogProtocol";
const proxy_kind proxy_bulk_log_protocol::kind = {&log_protocol_factory::create_bulk_log_protocol,
                                                  "proxy_bulk_log_protocol::decode_object",
                                                  "proxy_bulk_log_protocol::encode_object"};
// Nothing to release here: proxy_log_protocol's destructor frees the real protocol and then the
// copied parameters.
proxy_bulk_log_protocol::~proxy_bulk_log_protocol() {}
template class proxy_log_protocol_kind<proxy_bulk_log_protocol, proxy_log_protocol>;
extern "C" ULVEX_EXPORT codable *make_CmProxyBulkLogProtocol() { return proxy_bulk_log_protocol::build(); }

const char *const proxy_delete_db_entries::cod_name = "com.corvex.zq.cmObjects.CmProxyDeleteDbEntries";
// Only the ending tells this entry from proxy_delete_db_entry's, in the class, the record and the
// operation alike; all three have to agree within a block.
const proxy_kind proxy_delete_db_entries::kind = {&log_protocol_factory::create_delete_db_entries,
                                                  "proxy_delete_db_entries::decode_object",
                                                  "proxy_delete_db_entries::encode_object"};
proxy_delete_db_entries::~proxy_delete_db_entries() {}
template class proxy_log_protocol_kind<proxy_delete_db_entries, proxy_log_protocol>;
extern "C" ULVEX_EXPORT codable *make_CmProxyDeleteDbEntries() { return proxy_delete_db_entries::build(); }

const char *const proxy_delete_db_entry::cod_name = "com.corvex.zq.cmObjects.CmProxyDeleteDbEntry";
const proxy_kind proxy_delete_db_entry::kind = {&log_protocol_factory::create_delete_db_entry,
                                                "proxy_delete_db_entry::decode_object",
                                                "proxy_delete_db_entry::encode_object"};
proxy_delete_db_entry::~proxy_delete_db_entry() {}
template class proxy_log_protocol_kind<proxy_delete_db_entry, proxy_log_protocol>;
extern "C" ULVEX_EXPORT codable *make_CmProxyDeleteDbEntry() { return proxy_delete_db_entry::build(); }

const char *const proxy_add_db_entry::cod_name = "com.corvex.zq.cmObjects.CmProxyAddDbEntry";
const proxy_kind proxy_add_db_entry::kind = {&log_protocol_factory::create_add_db_entry,
                                             "proxy_add_db_entry::decode_object", "proxy_add_db_entry::encode_object"};
proxy_add_db_entry::~proxy_add_db_entry() {}
template class proxy_log_protocol_kind<proxy_add_db_entry, proxy_log_protocol>;
extern "C" ULVEX_EXPORT codable *make_CmProxyAddDbEntry() { return proxy_add_db_entry::build(); }

const char *const proxy_edit_db_entry::cod_name = "com.corvex.zq.cmObjects.CmProxyEditDbEntry";
const proxy_kind proxy_edit_db_entry::kind = {&log_protocol_factory::create_edit_db_entry,
                                              "proxy_edit_db_entry::decode_object",
                                              "proxy_edit_db_entry::encode_object"};
proxy_edit_db_entry::~proxy_edit_db_entry() {}
template class proxy_log_protocol_kind<proxy_edit_db_entry, proxy_log_protocol>;
extern "C" ULVEX_EXPORT codable *make_CmProxyEditDbEntry() { return proxy_edit_db_entry::build(); }

const char *const proxy_ext_log_protocol::cod_name = "com.corvex.zq.cmObjects.CmProxyExtLogProtocol";
// proxy_dm_log_protocol is built on this kind, so these trace names also appear when one of those
// is decoded or encoded.
const proxy_kind proxy_ext_log_protocol::kind = {&log_protocol_factory::create_ext_log_protocol,
                                                 "proxy_ext_log_protocol::decode_object",
                                                 "proxy_ext_log_protocol::encode_object"};
proxy_ext_log_protocol::~proxy_ext_log_protocol() {}
template class proxy_log_protocol_kind<proxy_ext_log_protocol, proxy_log_protocol>;
extern "C" ULVEX_EXPORT codable *make_CmProxyExtLogProtocol() { return proxy_ext_log_protocol::build(); }

const char *const proxy_dm_log_protocol::cod_name = "com.corvex.zq.cmObjects.CmProxyDMLogProtocol";
const proxy_kind proxy_dm_log_protocol::kind = {&log_protocol_factory::create_dm_log_protocol,
                                                "proxy_dm_log_protocol::decode_object",
                                                "proxy_dm_log_protocol::encode_object"};
proxy_dm_log_protocol::~proxy_dm_log_protocol() {}
// The second argument has to repeat the base that the class derives from. With another one here,
// the members that proxy_dm_log_protocol inherits would be left without definitions.
template class proxy_log_protocol_kind<proxy_dm_log_protocol, proxy_ext_log_protocol>;
extern "C" ULVEX_EXPORT codable *make_CmProxyDMLogProtocol() { return proxy_dm_log_protocol::build(); }

const char *const proxy_inventory_log_protocol::cod_name = "com.corvex.zq.cmObjects.CmProxyInventoryLogProtocol";
// Its wire calls are not traced.
const proxy_kind proxy_inventory_log_protocol::kind = {&log_protocol_factory::create_inventory_log_protocol, nullptr,
                                                       nullptr};
proxy_inventory_log_protocol::~proxy_inventory_log_protocol() {}
template class proxy_log_protocol_kind<proxy_inventory_log_protocol, proxy_log_protocol>;
extern "C" ULVEX_EXPORT codable *make_CmProxyInventoryLogProtocol() { return proxy_inventory_log_protocol::build(); }

// The record name does not follow the class name here; make_CmProxySendAnEvent follows the record.
const char *const proxy_gw_protocol::cod_name = "com.corvex.zq.cmObjects.CmProxySendAnEvent";
const proxy_kind proxy_gw_protocol::kind = {&log_protocol_factory::create_gw_protocol,
                                            "proxy_gw_protocol::decode_object", "proxy_gw_protocol::encode_object"};
proxy_gw_protocol::~proxy_gw_protocol() {}
template class proxy_log_protocol_kind<proxy_gw_protocol, proxy_log_protocol>;
extern "C" ULVEX_EXPORT codable *make_CmProxySendAnEvent() { return proxy_gw_protocol::build(); }

const char *const proxy_post_log_protocol::cod_name = "com.corvex.zq.cmObjects.CmProxyPostLogProtocol";
const proxy_kind proxy_post_log_protocol::kind = {&log_protocol_factory::create_post_log_protocol,
                                                  "proxy_post_log_protocol::decode_object",
                                                  "proxy_post_log_protocol::encode_object"};
proxy_post_log_protocol::~proxy_post_log_protocol() {}
// Deriving from proxy_standard_log_protocol lets this kind pass for the standard one by type and
// adds that kind's traces, yet clone, codable_name and make_protocol remain its own.
template class proxy_log_protocol_kind<proxy_post_log_protocol, proxy_standard_log_protocol>;
extern "C" ULVEX_EXPORT codable *make_CmProxyPostLogProtocol() { return proxy_post_log_protocol::build(); }

const char *const proxy_publish::cod_name = "com.corvex.zq.cmObjects.CmProxyPublish";
const proxy_kind proxy_publish::kind = {&log_protocol_factory::create_publish, "proxy_publish::decode_object",
                                        "proxy_publish::encode_object"};
proxy_publish::~proxy_publish() {}
template class proxy_log_protocol_kind<proxy_publish, proxy_log_protocol>;
extern "C" ULVEX_EXPORT codable *make_CmProxyPublish() { return proxy_publish::build(); }

// Unlike the other kinds' record names, this one has no Proxy in it, and make_CmVorn2DBLogProtocol
// matches it.
const char *const proxy_vorn2_db_log_protocol::cod_name = "com.corvex.zq.cmObjects.CmVorn2DBLogProtocol";
const proxy_kind proxy_vorn2_db_log_protocol::kind = {&log_protocol_factory::create_vorn2_db_log_protocol,
                                                      "proxy_vorn2_db_log_protocol::decode_object",
                                                      "proxy_vorn2_db_log_protocol::encode_object"};
proxy_vorn2_db_log_protocol::~proxy_vorn2_db_log_protocol() {}
template class proxy_log_protocol_kind<proxy_vorn2_db_log_protocol, proxy_log_protocol>;
extern "C" ULVEX_EXPORT codable *make_CmVorn2DBLogProtocol() { return proxy_vorn2_db_log_protocol::build(); }

const char *const proxy_web_protocol::cod_name = "com.corvex.zq.cmObjects.CmProxyWebProtocol";
// The operation is a pointer to member, not bound to an object, so this one entry serves whichever
// factory set_factory last gave the proxy.
const proxy_kind proxy_web_protocol::kind = {&log_protocol_factory::create_web_protocol,
                                             "proxy_web_protocol::decode_object", "proxy_web_protocol::encode_object"};
proxy_web_protocol::~proxy_web_protocol() {}
template class proxy_log_protocol_kind<proxy_web_protocol, proxy_log_protocol>;
extern "C" ULVEX_EXPORT codable *make_CmProxyWebProtocol() { return proxy_web_protocol::build(); }

const char *const proxy_device_log_protocol::cod_name = "com.corvex.zq.cmObjects.CmProxyDeviceLogProtocol";
// Its wire calls are not traced.
const proxy_kind proxy_device_log_protocol::kind = {&log_protocol_factory::create_device_log_protocol, nullptr,
                                                    nullptr};
proxy_device_log_protocol::~proxy_device_log_protocol() {}
template class proxy_log_protocol_kind<proxy_device_log_protocol, proxy_log_protocol>;
// As with the other make_ functions, the new proxy has no factory: until set_factory is called,
// do_log delivers nothing.
extern "C" ULVEX_EXPORT codable *make_CmProxyDeviceLogProtocol() { return proxy_device_log_protocol::build(); }
