// The protocol that delivers, lists and filters one report. It holds a copy
// of the report's values (set through initialize) and fixes the five
// delivery channels; the channel status itself belongs to the report and is
// passed in by reference.
//
// Real protocols come from the host (log_protocol_factory): they implement
// initialize (set_values does the assignment), clone, codable_name, import,
// export_ and the channel operations, and inherit the rest.
#ifndef ULVEX_REPORT_LOG_PROTOCOL_H
#define ULVEX_REPORT_LOG_PROTOCOL_H

#include "base/codable.h"
#include "fs/zq_pathname.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class filter;
class formatter;
class log_protocol_factory;
class ustring_writer;

class ULVEX_EXPORT log_protocol : public codable {
public:
    // Channel bits of the channel status.
    enum {
        channel_file = 1,
        channel_db = 2,
        channel_mail = 4,
        channel_event = 8,
        channel_notice = 16,
        all_channels = 31
    };
    // Channel status of a report that is finished (every channel delivered, or removed).
    static const zlong finished = -1;
    // Name of the marker file in the queue directory that holds delivery back.
    static const char *const test_marker;  // "test"

    log_protocol();
    log_protocol(const log_protocol &other);

    // codable slots: the destructor here; clone, codable_name, import and
    // export_ stay abstract; the wire form is the codable base part.
    ~log_protocol() override;

    // own slots, in order
    // 1 when the report passes the filter; with_targets 0 ignores the target names.
    virtual int test(filter &f, int with_targets);
    // The report's line through the formatter; the listeners field shows the
    // channels still to be delivered. f is not used.
    virtual void to_text(filter &f, ustring_writer &w, formatter &fmt, zlong status);
    // Tries each channel whose bit is clear; sets the bit of each that
    // succeeds; 31 becomes -1.
    virtual void do_log(zlong &status);
    // Channel operations: non-zero on success. These deliver nothing and succeed.
    virtual int do_file_log();
    virtual int do_notice_log();
    virtual int do_db_log();
    virtual int do_mail_log();
    virtual int do_event_log();
    virtual int do_initiate_log();
    virtual int do_send_log();
    virtual void initialize(zlong operation_type, zlong operation_mode, const ustring &endpoint_name,
                            const ustring &endpoint_id, const ustring &endpoint_guid, const ustring &spo_oid,
                            const ustring &base_name, const ustring &base_version, const ustring &base_oid,
                            const ustring &origin_user, const ustring &exec_time, const ustring &user_name,
                            const ustring &message, const ustring &exit_codes_msg, zlong state,
                            const ustring &distribution_id, const ustring &name, const ustring &version,
                            const ustring &spname, const zq_pathname &pathname, int exception, int primary,
                            codable *opt_params) = 0;
    // Nothing here; the proxies keep the factory.
    virtual void set_factory(log_protocol_factory *f);
    // 0 while the marker file "test" lies in the queue directory, else 1;
    // looked at anew on every call.
    virtual int is_executable();
    // "(none)" here.
    virtual void get_logger_name(ustring &out);
    // Appends the names of the delivered channels to delivered and of the
    // others to pending ("file", "db", "mail", "qev", "notice"), ", " between
    // names in the same text.
    virtual void get_listeners(zlong status, ustring &delivered, ustring &pending);

    void get_endpoint_name(ustring &out) const { out = endpoint_name; }
    void get_distribution_id(ustring &out) const { out = distribution_id; }
    const zq_pathname &get_pathname() const { return pathname; }

protected:
    // What initialize does: every value assigned; opt_params borrowed.
    void set_values(zlong operation_type, zlong operation_mode, const ustring &endpoint_name,
                    const ustring &endpoint_id, const ustring &endpoint_guid, const ustring &spo_oid,
                    const ustring &base_name, const ustring &base_version, const ustring &base_oid,
                    const ustring &origin_user, const ustring &exec_time, const ustring &user_name,
                    const ustring &message, const ustring &exit_codes_msg, zlong state,
                    const ustring &distribution_id, const ustring &name, const ustring &version,
                    const ustring &spname, const zq_pathname &pathname, int exception, int primary,
                    codable *opt_params);
    // Gives this protocol's values to another one (its initialize).
    void pass_values(log_protocol &target) const;

    zlong operation_type;
    zlong operation_mode;
    ustring message;
    ustring endpoint_name;
    ustring endpoint_id;
    ustring endpoint_guid;
    ustring spo_oid;
    ustring base_name;
    ustring base_version;
    ustring base_oid;
    ustring origin_user;
    ustring exec_time;
    zlong state;
    ustring distribution_id;
    ustring spname;
    ustring name;
    ustring version;
    zq_pathname pathname;
    int exception;
    int primary;
    codable *opt_params;  // borrowed: never released here
    ustring exit_codes_msg;
    ustring user_name;

private:
    log_protocol &operator=(const log_protocol &) = delete;
};

#endif
