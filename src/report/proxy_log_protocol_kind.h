// The one definition of the proxy kinds. A kind is a proxy_log_protocol
// that differs from it only in its class name and in the factory operation
// that makes its real protocol; it adds no member. The class that names a
// kind derives from proxy_log_protocol_kind<itself, its base> and supplies
// cod_name and kind; its base (proxy_log_protocol, or another kind) is what
// it is built, copied, encoded and decoded through.
//
// The members are defined, and instantiated for each kind, in
// proxy_log_protocol_kind.cpp.
#ifndef ULVEX_REPORT_PROXY_LOG_PROTOCOL_KIND_H
#define ULVEX_REPORT_PROXY_LOG_PROTOCOL_KIND_H

#include "report/log_protocol_factory.h"
#include "report/proxy_log_protocol.h"

// What a kind's class supplies besides its name.
struct proxy_kind {
    // The factory operation that make_protocol calls.
    log_protocol *(log_protocol_factory::*make)();
    // The names that decode_object and encode_object trace under; null for
    // a kind whose wire calls have never been traced.
    const char *decode_trace;
    const char *encode_trace;
};

template <class Self, class Base>
class ULVEX_EXPORT proxy_log_protocol_kind : public Base {
public:
    // codable slots, in order; the destructor is Self's.
    codable *clone() const override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    // What the host's factory gives for this kind (the caller's), or null
    // without a factory.
    log_protocol *make_protocol() override;

    static codable *build();
};

#endif
