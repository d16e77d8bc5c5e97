// The outcome of one operation on a software package, as the host describes
// it, and the object that delivers it. A report owns its protocol (a proxy
// whose kind picks the host's real protocol) and its optional data holder,
// and keeps the channel status: the bits of the channels already delivered
// (see log_protocol), or -1 once every channel is delivered or the report was
// removed. The status travels with the report, so a report read back from a
// message file delivers only the channels still missing.
//
// What a notification policy calls, in this order: set_factory with the
// host's log_protocol_factory, then do_log (or to_text / remove for the
// host's listings), and is_executable to learn whether delivery is held back.
//
// Before every delivery, listing, removal and test the protocol is given the
// report's current values, so no setter can leave it with stale ones.
#ifndef ULVEX_REPORT_REPORT_H
#define ULVEX_REPORT_REPORT_H

#include <memory>

#include "base/codable.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class NotificationPolicy;
class filter;
class formatter;
class log_protocol;
class log_protocol_factory;
class ustring_writer;
struct report_field;
class zq_pathname;
struct _sequence_BXQ_Vorn2_Property;
struct _sequence_sequence_BXQ_Vorn2_Property;

class ULVEX_EXPORT report : public codable {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmReport"

    // Makes the notification policy that carries a report. The message layer,
    // which lies above this one, registers it; until then
    // createNotificationPolicy gives none.
    typedef NotificationPolicy *(*policy_maker)(report *r);
    static void set_policy_maker(policy_maker maker) { _policy_maker = maker; }
    static policy_maker get_policy_maker() { return _policy_maker; }

    report();
    // Takes p over.
    explicit report(log_protocol *p);
    // Every value and the status; clones of the protocol and the data holder.
    report(const report &r);

    // codable slots, in order
    codable *clone() const override;
    ~report() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    // own slots, in order
    virtual void set_distribution_id(const ustring &v);
    virtual void set_name(const ustring &v);
    virtual void set_version(const ustring &v);
    virtual void set_spname(const ustring &v);
    virtual void set_endpoint_guid(const ustring &v);
    virtual void set_operation_mode(zlong v);
    virtual void set_operation_type(zlong v);
    virtual void set_result(const ustring &v);
    virtual void set_endpoint_name(const ustring &v);
    virtual void set_endpoint_id(const ustring &v);
    virtual void set_spo_oid(const ustring &v);
    virtual void set_base_name(const ustring &v);
    virtual void set_base_version(const ustring &v);
    virtual void set_base_oid(const ustring &v);
    virtual void set_origin_user(const ustring &v);
    virtual void set_exec_time(const ustring &v);
    virtual void set_message(const ustring &v);
    virtual void set_exit_codes_msg(const ustring &v);
    virtual void set_state(zlong v);
    virtual void set_status(zlong v);
    virtual void set_exception(int v);
    virtual void set_primary(int v);
    // Takes the holder over; the one held before is destroyed (unless it is h).
    virtual void set_opt_params(codable *h);
    virtual void set_user_name(const ustring &v);
    // A new policy that takes this report over (see set_policy_maker); null
    // while none is registered.
    virtual NotificationPolicy *createNotificationPolicy();
    // The property sequences of a property-file report; ignored here.
    virtual void set_data(_sequence_BXQ_Vorn2_Property *props, _sequence_sequence_BXQ_Vorn2_Property *list);
    // Writes the report's line when it passes the filter and is not
    // finished, or is finished and the filter includes deleted reports.
    virtual void to_text(filter &f, ustring_writer &w, formatter &fmt);
    // Marks a report that passes the filter finished (-1) and writes its
    // line, once: a finished report is left alone.
    virtual void remove(filter &f, ustring_writer &w, formatter &fmt);
    // Delivers through the protocol the channels not yet delivered.
    virtual void do_log();
    // Takes p over; the protocol held before is destroyed (unless it is p).
    virtual void set_protocol(log_protocol *p);
    // Hands the host's factory (borrowed) to the protocol.
    virtual void set_factory(log_protocol_factory *f);
    // The protocol's answer; 0 without a protocol.
    virtual int is_executable();
    // 0 here.
    virtual int add_fail_good_targets(void *, void *);

    const ustring &get_distribution_id() const { return distribution_id; }
    const ustring &get_name() const { return name; }
    const ustring &get_version() const { return version; }
    const ustring &get_spname() const { return spname; }
    const ustring &get_endpoint_guid() const { return endpoint_guid; }
    const ustring &get_endpoint_name() const { return endpoint_name; }
    const ustring &get_endpoint_id() const { return endpoint_id; }
    const ustring &get_spo_oid() const { return spo_oid; }
    const ustring &get_base_name() const { return base_name; }
    const ustring &get_base_version() const { return base_version; }
    const ustring &get_base_oid() const { return base_oid; }
    const ustring &get_origin_user() const { return origin_user; }
    const ustring &get_exec_time() const { return exec_time; }
    zlong get_operation_mode() const { return operation_mode; }
    zlong get_operation_type() const { return operation_type; }
    const ustring &get_result() const { return result; }
    const ustring &get_message() const { return message; }
    zlong get_state() const { return state; }
    int get_exception() const { return exception; }
    int get_primary() const { return primary; }
    codable *get_opt_params() const { return opt_params.get(); }
    const ustring &get_exit_codes_msg() const { return exit_codes_msg; }
    zlong get_status() const { return status; }
    const ustring &get_user_name() const { return user_name; }

    void append_data(const ustring &text);

    static codable *build();

protected:
    // Gives the protocol the report's values. The data file path stays the
    // one the protocol holds (a subclass with a data file set it).
    void refresh_protocol();
    log_protocol *get_protocol() const { return protocol.get(); }

    std::unique_ptr<log_protocol> protocol;
    ustring distribution_id;
    ustring name;
    ustring version;
    ustring spname;
    ustring endpoint_guid;
    ustring endpoint_name;
    ustring endpoint_id;
    ustring spo_oid;
    ustring base_name;
    ustring base_version;
    ustring base_oid;
    ustring origin_user;
    ustring exec_time;
    zlong operation_mode;
    zlong operation_type;
    ustring result;
    ustring data;
    ustring message;
    zlong state;
    int exception;
    int primary;
    std::unique_ptr<codable> opt_params;
    ustring exit_codes_msg;
    zlong status;
    ustring user_name;

private:
    report &operator=(const report &) = delete;
    // initialize of the protocol with the report's values and this path.
    void initialize_protocol(const zq_pathname &path);
    // The record's fields, in the order they travel.
    static const report_field *fields();

    static policy_maker _policy_maker;
};

extern "C" ULVEX_EXPORT codable *make_CmReport();

#endif
