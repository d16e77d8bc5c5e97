// Proxy kind for extended report delivery: its real protocol comes from operation 7 of
// the host's factory.
#ifndef ULVEX_REPORT_PROXY_EXT_LOG_PROTOCOL_H
#define ULVEX_REPORT_PROXY_EXT_LOG_PROTOCOL_H

#include "report/proxy_log_protocol_kind.h"

class proxy_ext_log_protocol : public proxy_log_protocol_kind<proxy_ext_log_protocol, proxy_log_protocol> {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmProxyExtLogProtocol"
    static const proxy_kind kind;

    ~proxy_ext_log_protocol() override;
};

extern template class proxy_log_protocol_kind<proxy_ext_log_protocol, proxy_log_protocol>;

extern "C" ULVEX_EXPORT codable *make_CmProxyExtLogProtocol();

#endif
