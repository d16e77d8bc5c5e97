// Proxy kind for report delivery after the standard one: its real protocol comes from operation 11 of
// the host's factory.
#ifndef ULVEX_REPORT_PROXY_POST_LOG_PROTOCOL_H
#define ULVEX_REPORT_PROXY_POST_LOG_PROTOCOL_H

#include "report/proxy_standard_log_protocol.h"

class proxy_post_log_protocol : public proxy_log_protocol_kind<proxy_post_log_protocol, proxy_standard_log_protocol> {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmProxyPostLogProtocol"
    static const proxy_kind kind;

    ~proxy_post_log_protocol() override;
};

extern template class proxy_log_protocol_kind<proxy_post_log_protocol, proxy_standard_log_protocol>;

extern "C" ULVEX_EXPORT codable *make_CmProxyPostLogProtocol();

#endif
