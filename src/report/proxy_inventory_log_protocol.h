// Proxy kind for delivery of an inventory report: its real protocol comes from operation 9 of
// the host's factory.
#ifndef ULVEX_REPORT_PROXY_INVENTORY_LOG_PROTOCOL_H
#define ULVEX_REPORT_PROXY_INVENTORY_LOG_PROTOCOL_H

#include "report/proxy_log_protocol.h"

class proxy_inventory_log_protocol : public proxy_log_protocol {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmProxyInventoryLogProtocol"

    proxy_inventory_log_protocol();
    proxy_inventory_log_protocol(const proxy_inventory_log_protocol &other);

    // codable slots, in order
    codable *clone() const override;
    ~proxy_inventory_log_protocol() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    log_protocol *make_protocol() override;

    static codable *build();
};

extern "C" ULVEX_EXPORT codable *make_CmProxyInventoryLogProtocol();

#endif
