// Proxy kind for delivery to the web interface: its real protocol comes from operation 14 of
// the host's factory.
#ifndef ULVEX_REPORT_PROXY_WEB_PROTOCOL_H
#define ULVEX_REPORT_PROXY_WEB_PROTOCOL_H

#include "report/proxy_log_protocol_kind.h"

class proxy_web_protocol : public proxy_log_protocol_kind<proxy_web_protocol, proxy_log_protocol> {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmProxyWebProtocol"
    static const proxy_kind kind;

    ~proxy_web_protocol() override;
};

extern template class proxy_log_protocol_kind<proxy_web_protocol, proxy_log_protocol>;

extern "C" ULVEX_EXPORT codable *make_CmProxyWebProtocol();

#endif
