// The protocol that travels with a report. It delivers nothing itself: its
// kind (the class name of its record, nothing more) chooses which real
// protocol the host's factory makes for it. Each forwarding call obtains the
// real protocol (make_protocol) when none is held and gives it the proxy's
// current values first; do_log releases it afterwards, so every delivery
// asks the factory once.
//
// Without a factory, or for a kind whose factory gives none, do_log
// delivers nothing and leaves the status as it was; the listing operations
// fall back to log_protocol's own (logger name "(none)").
#ifndef ULVEX_REPORT_PROXY_LOG_PROTOCOL_H
#define ULVEX_REPORT_PROXY_LOG_PROTOCOL_H

#include <memory>

#include "report/log_protocol.h"

class ULVEX_EXPORT proxy_log_protocol : public log_protocol {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmProxyLogProtocol"

    proxy_log_protocol();
    // Clones the real protocol held by other; the factory is what other's
    // factory gives for copies (its operation 16); opt_params is a clone that
    // this proxy owns until initialize gives it another one.
    proxy_log_protocol(const proxy_log_protocol &other);

    // codable slots, in order
    codable *clone() const override;
    ~proxy_log_protocol() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    // log_protocol slots that the proxy forwards or keeps
    void to_text(filter &f, ustring_writer &w, formatter &fmt, zlong status) override;
    void do_log(zlong &status) override;
    void initialize(zlong operation_type, zlong operation_mode, const ustring &endpoint_name,
                    const ustring &endpoint_id, const ustring &endpoint_guid, const ustring &spo_oid,
                    const ustring &base_name, const ustring &base_version, const ustring &base_oid,
                    const ustring &origin_user, const ustring &exec_time, const ustring &user_name,
                    const ustring &message, const ustring &exit_codes_msg, zlong state,
                    const ustring &distribution_id, const ustring &name, const ustring &version,
                    const ustring &spname, const zq_pathname &pathname, int exception, int primary,
                    codable *opt_params) override;
    // Stores the factory (borrowed), replacing any earlier one.
    void set_factory(log_protocol_factory *f) override;
    void get_logger_name(ustring &out) override;
    void get_listeners(zlong status, ustring &delivered, ustring &pending) override;

    // own slot: a new real protocol of this kind (the caller's), or null.
    // None for this class.
    virtual log_protocol *make_protocol();

    static codable *build();

    log_protocol_factory *get_factory() const { return factory; }
    // The real protocol held between a listing call and the next do_log; null otherwise.
    log_protocol *get_real_protocol() const { return real.get(); }

private:
    proxy_log_protocol &operator=(const proxy_log_protocol &) = delete;
    // Holds a real protocol (step A) and gives it the current values (step B);
    // null when none can be had.
    log_protocol *ready_protocol();

    std::unique_ptr<log_protocol> real;
    log_protocol_factory *factory;  // borrowed
    // The clone of opt_params that a copy made, while opt_params still points at it.
    std::unique_ptr<codable> copied_params;
};

extern "C" ULVEX_EXPORT codable *make_CmProxyLogProtocol();

#endif
