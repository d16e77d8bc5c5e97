// Proxy kind for delivery to the distribution database: its real protocol comes from operation 13 of
// the host's factory.
#ifndef ULVEX_REPORT_PROXY_VORN2_DB_LOG_PROTOCOL_H
#define ULVEX_REPORT_PROXY_VORN2_DB_LOG_PROTOCOL_H

#include "report/proxy_log_protocol_kind.h"

class proxy_vorn2_db_log_protocol : public proxy_log_protocol_kind<proxy_vorn2_db_log_protocol, proxy_log_protocol> {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmVorn2DBLogProtocol"
    static const proxy_kind kind;

    ~proxy_vorn2_db_log_protocol() override;
};

extern template class proxy_log_protocol_kind<proxy_vorn2_db_log_protocol, proxy_log_protocol>;

extern "C" ULVEX_EXPORT codable *make_CmVorn2DBLogProtocol();

#endif
