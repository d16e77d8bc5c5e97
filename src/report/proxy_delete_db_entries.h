// Proxy kind for removal of database entries: its real protocol comes from operation 3 of
// the host's factory.
#ifndef ULVEX_REPORT_PROXY_DELETE_DB_ENTRIES_H
#define ULVEX_REPORT_PROXY_DELETE_DB_ENTRIES_H

#include "report/proxy_log_protocol_kind.h"

class proxy_delete_db_entries : public proxy_log_protocol_kind<proxy_delete_db_entries, proxy_log_protocol> {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmProxyDeleteDbEntries"
    static const proxy_kind kind;

    ~proxy_delete_db_entries() override;
};

extern template class proxy_log_protocol_kind<proxy_delete_db_entries, proxy_log_protocol>;

extern "C" ULVEX_EXPORT codable *make_CmProxyDeleteDbEntries();

#endif
