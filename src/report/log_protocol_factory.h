// The host's source of real log protocols. The host registers one (through
// the notification policy, which hands it to each report); the proxy
// protocols call it for a fresh real protocol of their kind before each
// delivery. The library never releases a factory, so the destructor is not
// part of this interface: the sixteen operations below are, in this order.
#ifndef ULVEX_REPORT_LOG_PROTOCOL_FACTORY_H
#define ULVEX_REPORT_LOG_PROTOCOL_FACTORY_H

#include "base/ulvex_export.h"

class log_protocol;

class ULVEX_EXPORT log_protocol_factory {
public:
    // Operations 1 to 15: a new real protocol, which the caller owns and
    // releases through its virtual destructor; null when the host has none.
    virtual log_protocol *create_standard_log_protocol() = 0;   // 1
    virtual log_protocol *create_bulk_log_protocol() = 0;       // 2
    virtual log_protocol *create_delete_db_entries() = 0;       // 3
    virtual log_protocol *create_delete_db_entry() = 0;         // 4
    virtual log_protocol *create_add_db_entry() = 0;            // 5
    virtual log_protocol *create_edit_db_entry() = 0;           // 6
    virtual log_protocol *create_ext_log_protocol() = 0;        // 7
    virtual log_protocol *create_dm_log_protocol() = 0;         // 8
    virtual log_protocol *create_inventory_log_protocol() = 0;  // 9
    virtual log_protocol *create_gw_protocol() = 0;             // 10
    virtual log_protocol *create_post_log_protocol() = 0;       // 11
    virtual log_protocol *create_publish() = 0;                 // 12
    virtual log_protocol *create_vorn2_db_log_protocol() = 0;   // 13
    virtual log_protocol *create_web_protocol() = 0;            // 14
    virtual log_protocol *create_device_log_protocol() = 0;     // 15
    // Operation 16: the factory that a copy of a proxy uses; the host decides
    // who releases it.
    virtual log_protocol_factory *factory_for_copy() = 0;  // 16

protected:
    ~log_protocol_factory() {}
};

#endif
