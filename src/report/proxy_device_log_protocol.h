// Proxy kind for delivery of a device report: its real protocol comes from operation 15 of
// the host's factory.
#ifndef ULVEX_REPORT_PROXY_DEVICE_LOG_PROTOCOL_H
#define ULVEX_REPORT_PROXY_DEVICE_LOG_PROTOCOL_H

#include "report/proxy_log_protocol_kind.h"

class proxy_device_log_protocol : public proxy_log_protocol_kind<proxy_device_log_protocol, proxy_log_protocol> {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmProxyDeviceLogProtocol"
    static const proxy_kind kind;

    ~proxy_device_log_protocol() override;
};

extern template class proxy_log_protocol_kind<proxy_device_log_protocol, proxy_log_protocol>;

extern "C" ULVEX_EXPORT codable *make_CmProxyDeviceLogProtocol();

#endif
