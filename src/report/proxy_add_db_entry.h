// Proxy kind for addition of a database entry: its real protocol comes from operation 5 of
// the host's factory.
#ifndef ULVEX_REPORT_PROXY_ADD_DB_ENTRY_H
#define ULVEX_REPORT_PROXY_ADD_DB_ENTRY_H

#include "report/proxy_log_protocol_kind.h"

class proxy_add_db_entry : public proxy_log_protocol_kind<proxy_add_db_entry, proxy_log_protocol> {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmProxyAddDbEntry"
    static const proxy_kind kind;

    ~proxy_add_db_entry() override;
};

extern template class proxy_log_protocol_kind<proxy_add_db_entry, proxy_log_protocol>;

extern "C" ULVEX_EXPORT codable *make_CmProxyAddDbEntry();

#endif
