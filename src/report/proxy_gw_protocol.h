// Proxy kind for an event sent through the gateway: its real protocol comes from operation 10 of
// the host's factory.
#ifndef ULVEX_REPORT_PROXY_GW_PROTOCOL_H
#define ULVEX_REPORT_PROXY_GW_PROTOCOL_H

#include "report/proxy_log_protocol.h"

class proxy_gw_protocol : public proxy_log_protocol {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmProxySendAnEvent"

    proxy_gw_protocol();
    proxy_gw_protocol(const proxy_gw_protocol &other);

    // codable slots, in order
    codable *clone() const override;
    ~proxy_gw_protocol() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    log_protocol *make_protocol() override;

    static codable *build();
};

extern "C" ULVEX_EXPORT codable *make_CmProxySendAnEvent();

#endif
