// Proxy kind for delivery of a device-management report: its real protocol comes from operation 8 of
// the host's factory.
#ifndef ULVEX_REPORT_PROXY_DM_LOG_PROTOCOL_H
#define ULVEX_REPORT_PROXY_DM_LOG_PROTOCOL_H

#include "report/proxy_ext_log_protocol.h"

class proxy_dm_log_protocol : public proxy_log_protocol_kind<proxy_dm_log_protocol, proxy_ext_log_protocol> {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmProxyDMLogProtocol"
    static const proxy_kind kind;

    ~proxy_dm_log_protocol() override;
};

extern template class proxy_log_protocol_kind<proxy_dm_log_protocol, proxy_ext_log_protocol>;

extern "C" ULVEX_EXPORT codable *make_CmProxyDMLogProtocol();

#endif
