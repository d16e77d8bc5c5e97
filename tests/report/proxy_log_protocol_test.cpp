#include "report/proxy_log_protocol.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "factories/factory_table.h"
#include "report/filter.h"
#include "report/formatter.h"
#include "report/proxy_add_db_entry.h"
#include "report/proxy_bulk_log_protocol.h"
#include "report/proxy_delete_db_entries.h"
#include "report/proxy_delete_db_entry.h"
#include "report/proxy_device_log_protocol.h"
#include "report/proxy_dm_log_protocol.h"
#include "report/proxy_edit_db_entry.h"
#include "report/proxy_ext_log_protocol.h"
#include "report/proxy_gw_protocol.h"
#include "report/proxy_inventory_log_protocol.h"
#include "report/proxy_post_log_protocol.h"
#include "report/proxy_publish.h"
#include "report/proxy_standard_log_protocol.h"
#include "report/proxy_vorn2_db_log_protocol.h"
#include "report/proxy_web_protocol.h"
#include "report_test_support.h"

namespace {

using report_test::file_protocol;
using report_test::host_state;
using report_test::scripted_factory;
using report_test::text_of;
using report_test::text_sink;
using ulvex_test::bytes;
using ulvex_test::from_hex;
using ulvex_test::operator+;

// The sixteen classes: last part of the server class name and the factory
// operation of make_protocol (0: none).
const struct {
    const char *last;
    int op;
} k_kinds[] = {
    {"CmProxyLogProtocol", 0},         {"CmProxyStandardLogProtocol", 1}, {"CmProxyBulkLogProtocol", 2},
    {"CmProxyDeleteDbEntries", 3},     {"CmProxyDeleteDbEntry", 4},       {"CmProxyAddDbEntry", 5},
    {"CmProxyEditDbEntry", 6},         {"CmProxyExtLogProtocol", 7},      {"CmProxyDMLogProtocol", 8},
    {"CmProxyInventoryLogProtocol", 9}, {"CmProxySendAnEvent", 10},       {"CmProxyPostLogProtocol", 11},
    {"CmProxyPublish", 12},            {"CmVorn2DBLogProtocol", 13},      {"CmProxyWebProtocol", 14},
    {"CmProxyDeviceLogProtocol", 15},
};

// A new proxy of the kind through the library's own factory table.
std::unique_ptr<proxy_log_protocol> make_kind(const char *last) {
    codable_factory f = factory_table::find(("make_" + std::string(last)).c_str());
    EXPECT_NE(nullptr, f) << last;
    if (f == nullptr) return nullptr;
    codable *c = f();
    proxy_log_protocol *p = dynamic_cast<proxy_log_protocol *>(c);
    EXPECT_NE(nullptr, p) << last;
    if (p == nullptr) delete c;
    return std::unique_ptr<proxy_log_protocol>(p);
}

void give_values(log_protocol &p, const char *dist, const char *ep, const char *msg, codable *params = nullptr) {
    p.initialize(1, 2, ustring(ep), ustring(), ustring(), ustring(), ustring(), ustring(), ustring(), ustring(),
                 ustring(), ustring(), ustring(msg), ustring(), 3, ustring(dist), ustring("pkg"), ustring("1.0"),
                 ustring(), zq_pathname(), 0, 0, params);
}

class ProxyTest : public report_test::delivery_test {
protected:
    const char *tag() const override { return "proxy"; }
};

TEST(ProxyKinds, EncodeAsNameVersionAndFieldZeroAlone) {
    for (const auto &k : k_kinds) {
        auto p = make_kind(k.last);
        ASSERT_TRUE(p);
        std::string name = std::string("com.corvex.zq.cmObjects.") + k.last;
        EXPECT_EQ(name, p->codable_name());
        EXPECT_EQ(1, p->codable_version());
        bytes expected = from_hex("01") + ulvex_test::utf_form(name) + from_hex("00000001 0000 04 00000001 FFFF");
        EXPECT_EQ(ulvex_test::show_hex(expected), ulvex_test::show_hex(ulvex_test::encoded(p.get()))) << k.last;
    }
}

TEST(ProxyKinds, DecodingReadsFieldZeroAndLeavesTheRest) {
    for (const auto &k : k_kinds) {
        auto p = make_kind(k.last);
        ASSERT_TRUE(p);
        // Field 0 holding 7, then a field of no proxy (id 100).
        bytes fields = from_hex("0000 04 00000007 0064 08") + ulvex_test::utf_form("x");
        decode_channel channel(new array_input_channel(&fields[0], (int)fields.size()), nullptr);
        decoder d(&channel);
        EXPECT_EQ(p.get(), p->decode_object(d, 1));
        ustring next;
        d.decode_string_field(100, next);
        EXPECT_EQ("x", text_of(next)) << k.last;
        EXPECT_EQ(0, d.get_error());
        // Decoded from its record, the class is the kind.
        std::string name = std::string("com.corvex.zq.cmObjects.") + k.last;
        std::unique_ptr<codable> c(ulvex_test::decoded(ulvex_test::encoded(p.get())));
        ASSERT_TRUE(c);
        EXPECT_EQ(name, c->codable_name());
    }
}

TEST_F(ProxyTest, MakeProtocolCallsTheKindsOwnOperation) {
    for (const auto &k : k_kinds) {
        auto p = make_kind(k.last);
        ASSERT_TRUE(p);
        EXPECT_EQ(nullptr, p->make_protocol()) << "no factory yet: " << k.last;
        p->set_factory(&factory);
        host.factory_calls.clear();
        std::unique_ptr<log_protocol> real(p->make_protocol());
        if (k.op == 0) {
            EXPECT_EQ(nullptr, real);
            EXPECT_TRUE(host.factory_calls.empty());
        } else {
            EXPECT_NE(nullptr, real);
            ASSERT_EQ(1u, host.factory_calls.size()) << k.last;
            EXPECT_EQ(k.op, host.factory_calls[0]) << k.last;
        }
    }
}

TEST(ProxyKinds, DerivedKindsKeepTheirBases) {
    proxy_dm_log_protocol dm;
    proxy_post_log_protocol post;
    EXPECT_NE(nullptr, dynamic_cast<proxy_ext_log_protocol *>(&dm));
    EXPECT_NE(nullptr, dynamic_cast<proxy_standard_log_protocol *>(&post));
}

TEST_F(ProxyTest, EachDeliveryAsksTheFactoryOnce) {
    proxy_standard_log_protocol p;
    p.set_factory(&factory);
    give_values(p, "1.2", "ep1", "m");
    host.fails[2] = report_test::never_succeeds;
    zlong status = 0;
    p.do_log(status);
    EXPECT_EQ(27, status);
    EXPECT_EQ(nullptr, p.get_real_protocol());
    EXPECT_EQ(1, host.destroyed);
    host.fails[2] = 0;
    p.do_log(status);
    EXPECT_EQ(-1, status);
    EXPECT_EQ((std::vector<int>{1, 1}), host.factory_calls);
    EXPECT_EQ(2, host.made);
    EXPECT_EQ(2, host.destroyed);
    EXPECT_EQ(
        "1 file 1.2 ep1 pkg 1.0 m 3 1 2\n1 db 1.2 ep1 pkg 1.0 m 3 1 2\n1 event 1.2 ep1 pkg 1.0 m 3 1 2\n"
        "1 notice 1.2 ep1 pkg 1.0 m 3 1 2\n1 mail 1.2 ep1 pkg 1.0 m 3 1 2\n",
        delivered());
}

TEST_F(ProxyTest, ListingKeepsTheRealProtocolForTheNextDelivery) {
    proxy_web_protocol p;
    p.set_factory(&factory);
    give_values(p, "1.2", "ep1", "first");
    filter f;
    formatter fmt(nullptr);
    text_sink out;
    p.to_text(f, out.w(), fmt, 1);
    EXPECT_EQ("1.2 logger14 [ db, mail, qev, notice ] ep1\n", out.text());
    ASSERT_NE(nullptr, p.get_real_protocol());
    EXPECT_EQ(1u, host.factory_calls.size());

    // New values reach the held protocol at the next forwarding call.
    give_values(p, "1.2", "ep1", "second");
    zlong status = 1;
    p.do_log(status);
    EXPECT_EQ(-1, status);
    EXPECT_EQ(1u, host.factory_calls.size());
    EXPECT_EQ(nullptr, p.get_real_protocol());
    EXPECT_NE(std::string::npos, delivered().find("14 db 1.2 ep1 pkg 1.0 second"));

    text_sink again;
    p.to_text(f, again.w(), fmt, -1);
    EXPECT_EQ(2u, host.factory_calls.size());
}

TEST_F(ProxyTest, FilteringByLoggerMakesTheRealProtocol) {
    proxy_gw_protocol p;
    p.set_factory(&factory);
    give_values(p, "1.2", "ep1", "m");
    filter none;
    EXPECT_EQ(1, p.test(none, 1));
    EXPECT_TRUE(host.factory_calls.empty());
    filter loggers;
    loggers.add_logger_name("logger10");
    EXPECT_EQ(1, p.test(loggers, 1));
    EXPECT_EQ((std::vector<int>{10}), host.factory_calls);
    ustring logger;
    p.get_logger_name(logger);
    EXPECT_EQ("logger10", text_of(logger));
    ustring d, pe;
    p.get_listeners(3, d, pe);
    EXPECT_EQ("file, db", text_of(d));
    EXPECT_EQ(1u, host.factory_calls.size());
}

TEST_F(ProxyTest, WithoutRealProtocolNothingIsDelivered) {
    proxy_log_protocol base;  // never has one
    base.set_factory(&factory);
    zlong status = 4;
    base.do_log(status);
    EXPECT_EQ(4, status);
    EXPECT_TRUE(host.factory_calls.empty());

    proxy_publish no_factory;
    no_factory.do_log(status);
    EXPECT_EQ(4, status);

    factory.set_empty(true);
    proxy_publish empty;
    empty.set_factory(&factory);
    empty.do_log(status);
    EXPECT_EQ(4, status);
    EXPECT_EQ((std::vector<int>{12}), host.factory_calls);

    // Listing still works, with the base's logger name.
    give_values(base, "7.8", "ep9", "m");
    filter f;
    formatter fmt(nullptr);
    text_sink out;
    base.to_text(f, out.w(), fmt, 0);
    EXPECT_EQ("7.8 (none) [ file, db, mail, qev, notice ] ep9\n", out.text());
}

TEST_F(ProxyTest, CopyClonesTheHeldProtocolAndTakesTheCopyFactory) {
    scripted_factory other(host);
    factory.set_for_copies(&other);
    ustring holder("holder");

    proxy_bulk_log_protocol bare;
    std::unique_ptr<codable> bare_copy(bare.clone());
    proxy_bulk_log_protocol *bc = dynamic_cast<proxy_bulk_log_protocol *>(bare_copy.get());
    ASSERT_NE(nullptr, bc);
    EXPECT_EQ(nullptr, bc->get_factory());
    EXPECT_EQ(nullptr, bc->get_real_protocol());

    proxy_bulk_log_protocol p;
    p.set_factory(&factory);
    give_values(p, "1.2", "ep1", "m", &holder);
    ustring logger;
    p.get_logger_name(logger);  // now holds a real protocol
    host.factory_calls.clear();
    int made = host.made;
    std::unique_ptr<codable> copy(p.clone());
    proxy_bulk_log_protocol *c = dynamic_cast<proxy_bulk_log_protocol *>(copy.get());
    ASSERT_NE(nullptr, c);
    EXPECT_EQ((std::vector<int>{16}), host.factory_calls);  // no new real protocol asked for
    EXPECT_EQ(&other, c->get_factory());
    ASSERT_NE(nullptr, c->get_real_protocol());
    EXPECT_NE(p.get_real_protocol(), c->get_real_protocol());
    EXPECT_EQ(made + 1, host.made);  // the clone
    // The copy's values include its own clone of the holder.
    zlong status = 0;
    c->do_log(status);
    EXPECT_EQ(-1, status);
    EXPECT_NE(std::string::npos, delivered().find("2 file 1.2 ep1 pkg 1.0 m 3 1 2 com.corvex.zq.cmObjects.ustring"));
}

TEST(ProxyKinds, ImportAndExportChangeNothing) {
    ulvex_test::blank_importer in;
    for (const auto &k : k_kinds) {
        auto p = make_kind(k.last);
        ASSERT_TRUE(p);
        bytes before = ulvex_test::encoded(p.get());
        p->import(in);
        EXPECT_EQ(before, ulvex_test::encoded(p.get()));
    }
}

}  // namespace
