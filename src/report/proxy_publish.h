// Proxy kind for publication of a package: its real protocol comes from operation 12 of
// the host's factory.
#ifndef ULVEX_REPORT_PROXY_PUBLISH_H
#define ULVEX_REPORT_PROXY_PUBLISH_H

#include "report/proxy_log_protocol_kind.h"

class proxy_publish : public proxy_log_protocol_kind<proxy_publish, proxy_log_protocol> {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmProxyPublish"
    static const proxy_kind kind;

    ~proxy_publish() override;
};

extern template class proxy_log_protocol_kind<proxy_publish, proxy_log_protocol>;

extern "C" ULVEX_EXPORT codable *make_CmProxyPublish();

#endif
