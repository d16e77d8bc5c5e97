// The host's real log protocols: the proxies of queued reports ask this
// factory for the protocol of their kind before each delivery. Every kind
// gets the same file protocol, which appends one line per report to the
// host's report log; the other channels are the library's defaults.
#ifndef ULVEX_HOST_PROTOCOLS_H
#define ULVEX_HOST_PROTOCOLS_H

#include <string>

#include "report/log_protocol.h"
#include "report/log_protocol_factory.h"

class host_file_protocol : public log_protocol {
public:
    host_file_protocol(const std::string &log_path, int kind);
    host_file_protocol(const host_file_protocol &other);

    codable *clone() const override;
    const char *codable_name() const override;
    void import(importer &) override {}
    void export_(exporter &) override {}

    // One line "<time> pid= kind= dist_id= name= version= state= message=",
    // appended and flushed; 0 when the line could not be written whole.
    int do_file_log() override;

    void initialize(zlong operation_type, zlong operation_mode, const ustring &endpoint_name,
                    const ustring &endpoint_id, const ustring &endpoint_guid, const ustring &spo_oid,
                    const ustring &base_name, const ustring &base_version, const ustring &base_oid,
                    const ustring &origin_user, const ustring &exec_time, const ustring &user_name,
                    const ustring &message, const ustring &exit_codes_msg, zlong state,
                    const ustring &distribution_id, const ustring &name, const ustring &version,
                    const ustring &spname, const zq_pathname &pathname, int exception, int primary,
                    codable *opt_params) override;

private:
    std::string log_path;
    int kind;
};

class host_protocol_factory : public log_protocol_factory {
public:
    explicit host_protocol_factory(const std::string &log_path) : log_path(log_path) {}
    ~host_protocol_factory() {}

    log_protocol *create_standard_log_protocol() override { return make(1); }
    log_protocol *create_bulk_log_protocol() override { return make(2); }
    log_protocol *create_delete_db_entries() override { return make(3); }
    log_protocol *create_delete_db_entry() override { return make(4); }
    log_protocol *create_add_db_entry() override { return make(5); }
    log_protocol *create_edit_db_entry() override { return make(6); }
    log_protocol *create_ext_log_protocol() override { return make(7); }
    log_protocol *create_dm_log_protocol() override { return make(8); }
    log_protocol *create_inventory_log_protocol() override { return make(9); }
    log_protocol *create_gw_protocol() override { return make(10); }
    log_protocol *create_post_log_protocol() override { return make(11); }
    log_protocol *create_publish() override { return make(12); }
    log_protocol *create_vorn2_db_log_protocol() override { return make(13); }
    log_protocol *create_web_protocol() override { return make(14); }
    log_protocol *create_device_log_protocol() override { return make(15); }
    // Copies deliver through the same factory, which outlives them.
    log_protocol_factory *factory_for_copy() override { return this; }

private:
    log_protocol *make(int kind) { return new host_file_protocol(log_path, kind); }
    std::string log_path;
};

#endif
