// A host for the report tests: a log_protocol_factory whose real protocols
// append one line per delivered channel to a file, with a scripted outcome
// per channel (succeed, fail always, or fail the first N tries), and records
// of every factory call and of the values each real protocol was given.
#ifndef ULVEX_TESTS_REPORT_REPORT_TEST_SUPPORT_H
#define ULVEX_TESTS_REPORT_REPORT_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "fs/file_input_channel.h"
#include "fs/file_output_channel.h"
#include "report/log_protocol.h"
#include "report/log_protocol_factory.h"
#include "support/test_support.h"
#include "text/ustring_writer.h"

namespace report_test {

inline std::string text_of(const ustring &s) { return s.mbcs_str(); }

// Outcome of one channel: the number of tries that still fail first
// (never_succeeds: every try fails).
const int never_succeeds = -1;

// Channel index: 0 file, 1 db, 2 mail, 3 event, 4 notice.
inline const char *channel_word(int i) {
    static const char *const words[] = {"file", "db", "mail", "event", "notice"};
    return words[i];
}

struct host_state {
    std::string log_path;             // where deliveries are appended
    int fails[5] = {0, 0, 0, 0, 0};   // per channel, see never_succeeds
    std::vector<int> factory_calls;   // operation numbers, in call order
    int made = 0;                     // real protocols built (clones too)
    int destroyed = 0;
    int initialized = 0;              // initialize calls on real protocols
    int logger_asked = 0;             // get_logger_name calls on real protocols
    std::vector<std::string> tries;   // "<kind>:<channel>" of every channel try
};

// A protocol whose initialize keeps every value it is given, after telling
// on_initialize.
class value_keeping_protocol : public log_protocol {
public:
    void initialize(zlong operation_type, zlong operation_mode, const ustring &endpoint_name,
                    const ustring &endpoint_id, const ustring &endpoint_guid, const ustring &spo_oid,
                    const ustring &base_name, const ustring &base_version, const ustring &base_oid,
                    const ustring &origin_user, const ustring &exec_time, const ustring &user_name,
                    const ustring &message, const ustring &exit_codes_msg, zlong state,
                    const ustring &distribution_id, const ustring &name, const ustring &version,
                    const ustring &spname, const zq_pathname &pathname, int exception, int primary,
                    codable *opt_params) override {
        on_initialize();
        set_values(operation_type, operation_mode, endpoint_name, endpoint_id, endpoint_guid, spo_oid, base_name,
                   base_version, base_oid, origin_user, exec_time, user_name, message, exit_codes_msg, state,
                   distribution_id, name, version, spname, pathname, exception, primary, opt_params);
    }

protected:
    virtual void on_initialize() {}
};

// The real protocol of one factory operation.
class file_protocol : public value_keeping_protocol {
public:
    file_protocol(host_state &h, int kind) : host(h), kind(kind) { ++host.made; }
    file_protocol(const file_protocol &o) : value_keeping_protocol(o), host(o.host), kind(o.kind) { ++host.made; }
    ~file_protocol() override { ++host.destroyed; }

    codable *clone() const override { return new file_protocol(*this); }
    const char *codable_name() const override { return "test.FileProtocol"; }
    void import(importer &) override {}
    void export_(exporter &) override {}

    int do_file_log() override { return deliver(0); }
    int do_db_log() override { return deliver(1); }
    int do_mail_log() override { return deliver(2); }
    int do_event_log() override { return deliver(3); }
    int do_notice_log() override { return deliver(4); }

    void on_initialize() override { ++host.initialized; }

    void get_logger_name(ustring &out) override {
        ++host.logger_asked;
        out = ("logger" + std::to_string(kind)).c_str();
    }

    // What the tests read back.
    std::string values() const {
        std::string s = text_of(distribution_id) + " " + text_of(endpoint_name) + " " + text_of(name) + " " +
                        text_of(version) + " " + text_of(message) + " " + std::to_string((long)state) + " " +
                        std::to_string((long)operation_type) + " " + std::to_string((long)operation_mode);
        if (opt_params != nullptr && opt_params->codable_name() != nullptr)
            s += std::string(" ") + opt_params->codable_name();
        if (!pathname.empty()) s += std::string(" ") + pathname.mbcs_str();
        return s;
    }

private:
    int deliver(int channel) {
        host.tries.push_back(std::to_string(kind) + ":" + channel_word(channel));
        int &f = host.fails[channel];
        if (f == never_succeeds) return 0;
        if (f > 0) {
            --f;
            return 0;
        }
        FILE *out = std::fopen(host.log_path.c_str(), "a");
        if (out == nullptr) return 0;
        std::fprintf(out, "%d %s %s\n", kind, channel_word(channel), values().c_str());
        return std::fclose(out) == 0;
    }

    host_state &host;
    int kind;
};

class scripted_factory : public log_protocol_factory {
public:
    explicit scripted_factory(host_state &h) : host(h), for_copies(this) {}
    ~scripted_factory() {}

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
    log_protocol_factory *factory_for_copy() override {
        host.factory_calls.push_back(16);
        return for_copies;
    }

    // The factory that operation 16 gives.
    void set_for_copies(log_protocol_factory *f) { for_copies = f; }
    // Operations 1 to 15 give none.
    void set_empty(bool e) { empty = e; }

private:
    log_protocol *make(int op) {
        host.factory_calls.push_back(op);
        return empty ? nullptr : new file_protocol(host, op);
    }

    host_state &host;
    log_protocol_factory *for_copies;
    bool empty = false;
};

// A temp directory with the delivery log in it and a scripted factory that
// writes there; the test class names the directory (tag).
class delivery_test : public ulvex_test::temp_dir_test {
protected:
    void SetUp() override {
        temp_dir_test::SetUp();
        host.log_path = at("delivered.log");
    }
    std::string delivered() const { return ulvex_test::read_file(host.log_path); }
    host_state host;
    scripted_factory factory{host};
};

// A writer into memory that gives plain text (no terminating 0 bytes).
class text_sink {
public:
    text_sink() : channel(16), writer(&channel, 0) { writer.set_terminate_strings(0); }
    ustring_writer &w() { return writer; }
    std::string text() const {
        return std::string(reinterpret_cast<const char *>(channel.get_buffer()), (size_t)channel.get_index());
    }

private:
    array_output_channel channel;
    ustring_writer writer;
};

// Writes one object record into a file, as a message file holds it.
inline bool encode_to_file(const codable *obj, const std::string &path) {
    file_output_channel out(zq_pathname(path.c_str()), 0);
    int error = 0;
    {
        encode_channel channel(&out);
        encoder e(&channel);
        e.encode_object(obj);
        e.flush();
        error = e.get_error();
    }
    return error == 0 && out.get_error() == 0;
}

// The object of the file's first record, or null; the caller deletes it.
inline codable *decode_from_file(const std::string &path, int *error = nullptr) {
    decode_channel channel(new file_input_channel(path.c_str()), nullptr);
    decoder d(&channel);
    codable *obj = nullptr;
    d.decode_object(obj);
    if (error != nullptr) *error = d.get_error();
    return obj;
}

// The fields of a record: what lies between its header (kind, class name,
// version) and its end mark.
inline ulvex_test::bytes fields_of(const ulvex_test::bytes &record) {
    size_t name = ((size_t)record[1] << 8) | record[2];
    return ulvex_test::bytes(record.begin() + 3 + name + 4, record.end() - 2);
}

// The header of a record of class `name`, version 1.
inline ulvex_test::bytes record_header(const char *name) {
    using ulvex_test::operator+;
    return ulvex_test::from_hex("01") + ulvex_test::utf_form(name) + ulvex_test::from_hex("00000001");
}

// Runs body(work) in a child, as an ordinary user whose configuration names
// `work` (made under dir) as the working directory, so the process-wide
// working and queue directories are the test's own. The child's status:
// body's result, 1 after a failed check, 99 when memory leaked.
template <class F>
int in_work_dir(const std::string &dir, F body) {
    if (ulvex_test::is_root() && ::chown(dir.c_str(), ulvex_test::nobody, ulvex_test::nobody) != 0) return 102;
    const std::string home = dir + "/home", work = dir + "/work";
    return ulvex_test::as_ordinary_user([&]() -> int {
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("ZRPIS_INI_SECTION");
        if (::mkdir(home.c_str(), 0700) != 0 || ::mkdir((home + "/.zrpis").c_str(), 0700) != 0 ||
            ::mkdir(work.c_str(), 0700) != 0)
            return 101;
        ulvex_test::write_file(home + "/.zrpis/zrpis.ini", "[#MOBILE]\nworking_dir=" + work + "\n[#GENERIC]\n");
        int rc = body(work);
        if (rc == 0 && ulvex_test::child_leaks()) rc = 99;
        return rc;
    });
}

// The names in a directory, sorted.
inline std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace report_test

#endif
