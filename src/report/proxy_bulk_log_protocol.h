// Proxy kind for delivery of a bulk report: its real protocol comes from operation 2 of
// the host's factory.
#ifndef ULVEX_REPORT_PROXY_BULK_LOG_PROTOCOL_H
#define ULVEX_REPORT_PROXY_BULK_LOG_PROTOCOL_H

#include "report/proxy_log_protocol_kind.h"

class proxy_bulk_log_protocol : public proxy_log_protocol_kind<proxy_bulk_log_protocol, proxy_log_protocol> {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmProxyBulkLogProtocol"
    static const proxy_kind kind;

    ~proxy_bulk_log_protocol() override;
};

extern template class proxy_log_protocol_kind<proxy_bulk_log_protocol, proxy_log_protocol>;

extern "C" ULVEX_EXPORT codable *make_CmProxyBulkLogProtocol();

#endif
