// Proxy kind for publication of a package: its real protocol comes from operation 12 of
// the host's factory.
#ifndef ULVEX_REPORT_PROXY_PUBLISH_H
#define ULVEX_REPORT_PROXY_PUBLISH_H

#include "report/proxy_log_protocol.h"

class proxy_publish : public proxy_log_protocol {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmProxyPublish"

    proxy_publish();
    proxy_publish(const proxy_publish &other);

    // codable slots, in order
    codable *clone() const override;
    ~proxy_publish() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    log_protocol *make_protocol() override;

    static codable *build();
};

extern "C" ULVEX_EXPORT codable *make_CmProxyPublish();

#endif
