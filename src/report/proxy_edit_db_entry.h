// Proxy kind for change of a database entry: its real protocol comes from operation 6 of
// the host's factory.
#ifndef ULVEX_REPORT_PROXY_EDIT_DB_ENTRY_H
#define ULVEX_REPORT_PROXY_EDIT_DB_ENTRY_H

#include "report/proxy_log_protocol.h"

class proxy_edit_db_entry : public proxy_log_protocol {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmProxyEditDbEntry"

    proxy_edit_db_entry();
    proxy_edit_db_entry(const proxy_edit_db_entry &other);

    // codable slots, in order
    codable *clone() const override;
    ~proxy_edit_db_entry() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    log_protocol *make_protocol() override;

    static codable *build();
};

extern "C" ULVEX_EXPORT codable *make_CmProxyEditDbEntry();

#endif
