// Proxy kind for standard report delivery: its real protocol comes from operation 1 of
// the host's factory.
#ifndef ULVEX_REPORT_PROXY_STANDARD_LOG_PROTOCOL_H
#define ULVEX_REPORT_PROXY_STANDARD_LOG_PROTOCOL_H

#include "report/proxy_log_protocol.h"

class ULVEX_EXPORT proxy_standard_log_protocol : public proxy_log_protocol {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmProxyStandardLogProtocol"

    proxy_standard_log_protocol();
    proxy_standard_log_protocol(const proxy_standard_log_protocol &other);

    // codable slots, in order
    codable *clone() const override;
    ~proxy_standard_log_protocol() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    log_protocol *make_protocol() override;

    static codable *build();
};

extern "C" ULVEX_EXPORT codable *make_CmProxyStandardLogProtocol();

#endif
