// Proxy kind for removal of database entries: its real protocol comes from operation 3 of
// the host's factory.
#ifndef ULVEX_REPORT_PROXY_DELETE_DB_ENTRIES_H
#define ULVEX_REPORT_PROXY_DELETE_DB_ENTRIES_H

#include "report/proxy_log_protocol.h"

class proxy_delete_db_entries : public proxy_log_protocol {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmProxyDeleteDbEntries"

    proxy_delete_db_entries();
    proxy_delete_db_entries(const proxy_delete_db_entries &other);

    // codable slots, in order
    codable *clone() const override;
    ~proxy_delete_db_entries() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    log_protocol *make_protocol() override;

    static codable *build();
};

extern "C" ULVEX_EXPORT codable *make_CmProxyDeleteDbEntries();

#endif
