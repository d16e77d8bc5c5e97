// The policy that delivers one report, which it owns, through the host's
// log protocol factory (registered once per process with set_factory).
#ifndef ULVEX_MESSAGE_ZRPNOTIFICATIONPOLICY_H
#define ULVEX_MESSAGE_ZRPNOTIFICATIONPOLICY_H

#include <memory>

#include "message/NotificationPolicy.h"

class log_protocol_factory;
class report;

class ULVEX_EXPORT ZRPNotificationPolicy : public NotificationPolicy {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.ZRPNotificationPolicy"

    // Without report (the factory's, before decoding).
    ZRPNotificationPolicy();
    // Takes r over.
    explicit ZRPNotificationPolicy(report *r);
    // Unlinked, with a clone of the report.
    ZRPNotificationPolicy(const ZRPNotificationPolicy &other);

    // codable slots, in order
    codable *clone() const override;
    ~ZRPNotificationPolicy() override;
    const char *codable_name() const override;
    // Field 100: the report; an object of another kind is a decoding error.
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    // policy slots, in order. Without a report there is nothing to deliver:
    // the policy is finished (status -1), not executable, and lists nothing.
    // Delivers the report unless the policy is disposable.
    void execute() override;
    int is_executable() override;
    // get_status() is -1.
    int is_disposable() override;
    void to_text(filter &f, ustring_writer &w, formatter &fmt) override;
    void remove(filter &f, ustring_writer &w, formatter &fmt) override;
    // The report's channel status; traces the report's dump on every call.
    zlong get_status() override;
    void set_status(zlong s) override;

    // The host's factory (borrowed), handed to the report before each delivery.
    static void set_factory(log_protocol_factory *f) { _factory = f; }
    static log_protocol_factory *get_factory() { return _factory; }

    report *get_report() const { return rep.get(); }

    static codable *build();

private:
    ZRPNotificationPolicy &operator=(const ZRPNotificationPolicy &) = delete;

    std::unique_ptr<report> rep;

    static log_protocol_factory *_factory;
};

// Writes the report's values to the trace at the information level, or
// "report not set" as an error without one.
void dump_report(report *r);

extern "C" ULVEX_EXPORT codable *make_ZRPNotificationPolicy();

#endif
