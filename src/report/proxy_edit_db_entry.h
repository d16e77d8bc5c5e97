// Proxy kind for change of a database entry: its real protocol comes from operation 6 of
// the host's factory.
#ifndef ULVEX_REPORT_PROXY_EDIT_DB_ENTRY_H
#define ULVEX_REPORT_PROXY_EDIT_DB_ENTRY_H

#include "report/proxy_log_protocol_kind.h"

class proxy_edit_db_entry : public proxy_log_protocol_kind<proxy_edit_db_entry, proxy_log_protocol> {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmProxyEditDbEntry"
    static const proxy_kind kind;

    ~proxy_edit_db_entry() override;
};

extern template class proxy_log_protocol_kind<proxy_edit_db_entry, proxy_log_protocol>;

extern "C" ULVEX_EXPORT codable *make_CmProxyEditDbEntry();

#endif
