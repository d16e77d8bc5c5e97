// Proxy kind for an event sent through the gateway: its real protocol comes from operation 10 of
// the host's factory.
#ifndef ULVEX_REPORT_PROXY_GW_PROTOCOL_H
#define ULVEX_REPORT_PROXY_GW_PROTOCOL_H

#include "report/proxy_log_protocol_kind.h"

class proxy_gw_protocol : public proxy_log_protocol_kind<proxy_gw_protocol, proxy_log_protocol> {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmProxySendAnEvent"
    static const proxy_kind kind;

    ~proxy_gw_protocol() override;
};

extern template class proxy_log_protocol_kind<proxy_gw_protocol, proxy_log_protocol>;

extern "C" ULVEX_EXPORT codable *make_CmProxySendAnEvent();

#endif
