// Proxy kind for standard report delivery: its real protocol comes from operation 1 of
// the host's factory.
#ifndef ULVEX_REPORT_PROXY_STANDARD_LOG_PROTOCOL_H
#define ULVEX_REPORT_PROXY_STANDARD_LOG_PROTOCOL_H

#include "report/proxy_log_protocol_kind.h"

class ULVEX_EXPORT proxy_standard_log_protocol
    : public proxy_log_protocol_kind<proxy_standard_log_protocol, proxy_log_protocol> {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmProxyStandardLogProtocol"
    static const proxy_kind kind;

    ~proxy_standard_log_protocol() override;
};

extern template class proxy_log_protocol_kind<proxy_standard_log_protocol, proxy_log_protocol>;

extern "C" ULVEX_EXPORT codable *make_CmProxyStandardLogProtocol();

#endif
