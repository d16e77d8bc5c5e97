/*
 * Checks the proxies that stand for log protocols and do their work through a real one obtained
 * from a factory. A proxy asks its factory for the real protocol when it first needs it, passes
 * its own values on, keeps it through listing and filtering, and gives it up after a delivery. One
 * table describes the kinds, and most tests run over all of it to check class, record, factory
 * operation and traces. The others follow single proxies through failed deliveries, missing
 * factories and copying, with a shared host that counts the protocols made and destroyed.
 */
#include "report/proxy_log_protocol.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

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
#include "text/trace.h"

namespace {

using report_test::file_protocol;
using report_test::host_state;
using report_test::scripted_factory;
using report_test::text_of;
using report_test::text_sink;
using ulvex_test::bytes;
using ulvex_test::from_hex;
using ulvex_test::operator+;

// The sixteen classes: the plain proxy and its fifteen kinds.
struct kind_case {
    const char *last;                   // last part of the server class name
    int op;                             // factory operation of make_protocol (0: none)
    const char *cls;                    // the class, as its traces name it
    const std::type_info *type;         // the class itself
    codable *(*build)();                // its static build
    const char *const *cod_name;        // its static name
    bool (*on_base)(const codable *);   // of the base it is built through
    bool traced;                        // encode_object and decode_object trace
};

// Also accepts classes derived from T, so it can check a base but cannot tell one kind from
// another; the tests compare typeid for that.
template <class T>
bool is_a(const codable *c) {
    return dynamic_cast<const T *>(c) != nullptr;
}

// Stores the address of cod_name and not its value, so the name is read when a test runs and not
// while this table is being initialised.
template <class T, class Base>
kind_case kind_of(const char *last, int op, bool traced, const char *cls) {
    return {last, op, cls, &typeid(T), &T::build, &T::cod_name, &is_a<Base>, traced};
}

// Server names are spelled out because they do not follow from the class names: proxy_gw_protocol
// travels as CmProxySendAnEvent, and one name has no "Proxy" in it. Two kinds are built on another
// kind instead of on the plain proxy: the one with operation 8 on that with 7, and the one with 11
// on that with 1.
const kind_case k_kinds[] = {
    kind_of<proxy_log_protocol, log_protocol>("CmProxyLogProtocol", 0, false, "proxy_log_protocol"),
    kind_of<proxy_standard_log_protocol, proxy_log_protocol>("CmProxyStandardLogProtocol", 1, true,
                                                             "proxy_standard_log_protocol"),
    kind_of<proxy_bulk_log_protocol, proxy_log_protocol>("CmProxyBulkLogProtocol", 2, true, "proxy_bulk_log_protocol"),
    kind_of<proxy_delete_db_entries, proxy_log_protocol>("CmProxyDeleteDbEntries", 3, true, "proxy_delete_db_entries"),
    kind_of<proxy_delete_db_entry, proxy_log_protocol>("CmProxyDeleteDbEntry", 4, true, "proxy_delete_db_entry"),
    kind_of<proxy_add_db_entry, proxy_log_protocol>("CmProxyAddDbEntry", 5, true, "proxy_add_db_entry"),
    kind_of<proxy_edit_db_entry, proxy_log_protocol>("CmProxyEditDbEntry", 6, true, "proxy_edit_db_entry"),
    kind_of<proxy_ext_log_protocol, proxy_log_protocol>("CmProxyExtLogProtocol", 7, true, "proxy_ext_log_protocol"),
    kind_of<proxy_dm_log_protocol, proxy_ext_log_protocol>("CmProxyDMLogProtocol", 8, true, "proxy_dm_log_protocol"),
    kind_of<proxy_inventory_log_protocol, proxy_log_protocol>("CmProxyInventoryLogProtocol", 9, false,
                                                              "proxy_inventory_log_protocol"),
    kind_of<proxy_gw_protocol, proxy_log_protocol>("CmProxySendAnEvent", 10, true, "proxy_gw_protocol"),
    kind_of<proxy_post_log_protocol, proxy_standard_log_protocol>("CmProxyPostLogProtocol", 11, true,
                                                                  "proxy_post_log_protocol"),
    kind_of<proxy_publish, proxy_log_protocol>("CmProxyPublish", 12, true, "proxy_publish"),
    kind_of<proxy_vorn2_db_log_protocol, proxy_log_protocol>("CmVorn2DBLogProtocol", 13, true,
                                                             "proxy_vorn2_db_log_protocol"),
    kind_of<proxy_web_protocol, proxy_log_protocol>("CmProxyWebProtocol", 14, true, "proxy_web_protocol"),
    kind_of<proxy_device_log_protocol, proxy_log_protocol>("CmProxyDeviceLogProtocol", 15, false,
                                                           "proxy_device_log_protocol"),
};

std::string full_name(const kind_case &k) { return std::string("com.corvex.zq.cmObjects.") + k.last; }

// A new proxy of the kind through the library's own factory table.
std::unique_ptr<proxy_log_protocol> make_kind(const char *last) {
    codable_factory f = factory_table::find(("make_" + std::string(last)).c_str());
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function has one to
    // return. Callers check the pointer for null themselves.
    EXPECT_NE(nullptr, f) << last;
    if (f == nullptr) return nullptr;
    codable *c = f();
    proxy_log_protocol *p = dynamic_cast<proxy_log_protocol *>(c);
    EXPECT_NE(nullptr, p) << last;
    // A failed cast leaves the new object without an owner, so it is deleted through the codable
    // pointer; otherwise the unique_ptr takes it.
    if (p == nullptr) delete c;
    return std::unique_ptr<proxy_log_protocol>(p);
}

// Gives operation type 1, mode 2 and state 3, which is why delivered lines end in "3 1 2" after
// the message. A proxy does not own params, so the caller must keep it alive.
void give_values(log_protocol &p, const char *dist, const char *ep, const char *msg, codable *params = nullptr) {
    p.initialize(1, 2, ustring(ep), ustring(), ustring(), ustring(), ustring(), ustring(), ustring(), ustring(),
                 ustring(), ustring(), ustring(msg), ustring(), 3, ustring(dist), ustring("pkg"), ustring("1.0"),
                 ustring(), zq_pathname(), 0, 0, params);
}

class ProxyTest : public report_test::delivery_test {
protected:
    const char *tag() const override { return "proxy"; }
};

TEST(ProxyKinds, EachFactoryMakesItsOwnClass) {
    for (const auto &k : k_kinds) {
        auto p = make_kind(k.last);
        ASSERT_TRUE(p) << k.last;
        // Compares the exact dynamic type; a dynamic_cast would also accept a derived class, such
        // as the post proxy where the standard one is meant.
        EXPECT_TRUE(typeid(*p) == *k.type) << k.last << " made a " << typeid(*p).name();
        EXPECT_EQ(full_name(k), p->codable_name());
        EXPECT_EQ(full_name(k), *k.cod_name);
        EXPECT_TRUE(k.on_base(p.get())) << k.last;
        std::unique_ptr<codable> built(k.build());
        ASSERT_TRUE(built) << k.last;
        EXPECT_TRUE(typeid(*built) == *k.type) << k.last;
        // A kind that inherited clone from its base would come back as that base, which the type
        // comparison below catches.
        std::unique_ptr<codable> copy(p->clone());
        ASSERT_TRUE(copy) << k.last;
        EXPECT_TRUE(typeid(*copy) == *k.type) << k.last;
        EXPECT_EQ(full_name(k), copy->codable_name());
    }
}

TEST(ProxyKinds, EncodeAsNameVersionAndFieldZeroAlone) {
    for (const auto &k : k_kinds) {
        auto p = make_kind(k.last);
        ASSERT_TRUE(p);
        EXPECT_EQ(full_name(k), p->codable_name());
        EXPECT_EQ(1, p->codable_version());
        // After the name come version 1, then field 0 holding the number 1, then the closing FFFF.
        // No other field is written, so nothing set by initialize could be carried in this record.
        bytes expected = from_hex("01") + ulvex_test::utf_form(full_name(k)) + from_hex("00000001 0000 04 00000001 FFFF");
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
        // Returns the object it was called on, so a caller can go on with the result.
        EXPECT_EQ(p.get(), p->decode_object(d, 1));
        ustring next;
        // Field 100 must still be there to read: decode_object stops after field 0 and does not
        // skip ahead to the end of the record.
        d.decode_string_field(100, next);
        EXPECT_EQ("x", text_of(next)) << k.last;
        EXPECT_EQ(0, d.get_error());
        // Decoded from its record, the class is the kind, and it writes the same record.
        bytes record = ulvex_test::encoded(p.get());
        std::unique_ptr<codable> c(ulvex_test::decoded(record));
        ASSERT_TRUE(c);
        EXPECT_TRUE(typeid(*c) == *k.type) << k.last;
        EXPECT_EQ(full_name(k), c->codable_name());
        EXPECT_EQ(ulvex_test::show_hex(record), ulvex_test::show_hex(ulvex_test::encoded(c.get())));
    }
}

TEST_F(ProxyTest, MakeProtocolCallsTheKindsOwnOperation) {
    for (const auto &k : k_kinds) {
        auto p = make_kind(k.last);
        ASSERT_TRUE(p);
        // Without a factory there is nothing to ask, and the answer is null rather than a failure.
        EXPECT_EQ(nullptr, p->make_protocol()) << "no factory yet: " << k.last;
        // The proxies share one factory that belongs to the fixture, so a proxy must not delete
        // it.
        p->set_factory(&factory);
        host.factory_calls.clear();
        // The caller owns what make_protocol returns; the proxy does not keep it.
        std::unique_ptr<log_protocol> real(p->make_protocol());
        // The plain proxy has no operation of its own and returns null without calling the
        // factory.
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

TEST_F(ProxyTest, EachKindDeliversThroughItsOwnRealProtocol) {
    for (const auto &k : k_kinds) {
        auto p = make_kind(k.last);
        ASSERT_TRUE(p);
        p->set_factory(&factory);
        // The log file collects the lines of all the kinds, so the class name serves as the
        // message to tell them apart.
        give_values(*p, "4.5", "ep", k.last);
        host.factory_calls.clear();
        ustring logger;
        // Asking for the name already makes the real protocol, and the delivery below uses the
        // same one. That is why a single factory call is expected for the two steps together.
        p->get_logger_name(logger);
        zlong status = 0;
        p->do_log(status);
        std::string mine = std::to_string(k.op) + " file 4.5 ep pkg 1.0 " + k.last + " ";
        if (k.op == 0) {
            EXPECT_EQ("(none)", text_of(logger));
            // With no real protocol no channel is tried, so the status stays 0 and the report
            // remains pending.
            EXPECT_EQ(0, status);
            EXPECT_TRUE(host.factory_calls.empty()) << k.last;
            EXPECT_EQ(std::string::npos, delivered().find(std::string(" ") + k.last + " ")) << k.last;
        } else {
            EXPECT_EQ("logger" + std::to_string(k.op), text_of(logger));
            EXPECT_EQ(-1, status) << k.last;
            EXPECT_EQ((std::vector<int>{k.op}), host.factory_calls) << k.last;
            EXPECT_NE(std::string::npos, delivered().find(mine)) << k.last;
        }
        // Holds for the plain proxy, which never had one, and for the others, which gave theirs up
        // after delivering.
        EXPECT_EQ(nullptr, p->get_real_protocol());
    }
    // The proxies are gone by now, so equal counts show that no real protocol was left over or
    // destroyed twice.
    EXPECT_EQ(host.made, host.destroyed);
}

TEST(ProxyKinds, DerivedKindsKeepTheirBases) {
    proxy_dm_log_protocol dm;
    proxy_post_log_protocol post;
    EXPECT_NE(nullptr, dynamic_cast<proxy_ext_log_protocol *>(&dm));
    EXPECT_NE(nullptr, dynamic_cast<proxy_standard_log_protocol *>(&post));
}

// The real protocol is dropped after a delivery even if a channel failed, so a later attempt makes
// a new one. What has been done is kept in the caller's status alone: 31 - 4 = 27 after mail
// fails, and the second delivery then tries mail only. In the log, mail therefore comes last,
// after notice.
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
    // The line needs the logger's name, so listing makes the real protocol and keeps it. Status 1
    // leaves file out of the pending names.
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
    // The delivery gave up the held protocol, so listing asks the factory a second time, even
    // though -1 leaves no channel to name.
    p.to_text(f, again.w(), fmt, -1);
    EXPECT_EQ(2u, host.factory_calls.size());
}

TEST_F(ProxyTest, FilteringByLoggerMakesTheRealProtocol) {
    proxy_gw_protocol p;
    p.set_factory(&factory);
    give_values(p, "1.2", "ep1", "m");
    filter none;
    // An empty filter passes before the logger is asked, which spares the factory call.
    EXPECT_EQ(1, p.test(none, 1));
    EXPECT_TRUE(host.factory_calls.empty());
    filter loggers;
    loggers.add_logger_name("logger10");
    // Comparing logger names needs the real protocol's name, so this makes one. The later
    // questions about name and listeners reuse it, and the count stays at one.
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

// Covers three ways to have no real protocol: a plain proxy, a proxy without a factory, and a
// factory that returns null. In each the status keeps its 4, so the channels not yet served can
// still be tried later.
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
    // The call is recorded though it gave nothing. The two earlier proxies added none, as this is
    // the only entry.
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
    // Declared before the proxies, so it outlives the copy that will point to it.
    scripted_factory other(host);
    factory.set_for_copies(&other);
    ustring holder("holder");

    // With neither factory nor real protocol there is nothing to clone, and both stay null in the
    // copy.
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
    // Operation 16 is the request for the factory that copies are to use, here the one given to
    // set_for_copies. Operation 2 does not appear, because the real protocol is cloned and not
    // made anew.
    EXPECT_EQ((std::vector<int>{16}), host.factory_calls);  // no new real protocol asked for
    EXPECT_EQ(&other, c->get_factory());
    ASSERT_NE(nullptr, c->get_real_protocol());
    // Each proxy drops its real protocol after delivering, so sharing one would leave the other
    // with a dead pointer.
    EXPECT_NE(p.get_real_protocol(), c->get_real_protocol());
    EXPECT_EQ(made + 1, host.made);  // the clone
    // The copy's values include its own clone of the holder.
    zlong status = 0;
    c->do_log(status);
    EXPECT_EQ(-1, status);
    EXPECT_NE(std::string::npos, delivered().find("2 file 1.2 ep1 pkg 1.0 m 3 1 2 com.corvex.zq.cmObjects.ustring"));
}

TEST(ProxyKinds, WireCallsTraceUnderTheKindsOwnName) {
    for (const auto &k : k_kinds) {
        ulvex_test::temp_dir dir("ptrace");
        // Tracing is set up for a whole process, so each kind runs in a child with its own
        // directory, and its text cannot mix with that of another kind. Results 2 and 3 tell a
        // failed make from a failed decode.
        int rc = ulvex_test::run_in_child([&]() -> int {
            trace::initialize("pt", dir.path().c_str(), 5, 1000000, 0);
            {
                auto p = make_kind(k.last);
                if (!p) return 2;
                std::unique_ptr<codable> back(ulvex_test::decoded(ulvex_test::encoded(p.get())));
                if (!back) return 3;
            }
            // Comes after the inner block so that both proxies are destroyed while tracing is
            // still running.
            trace::terminate();
            return 0;
        });
        EXPECT_EQ(0, rc) << k.last;
        // Kinds marked as not traced are checked as well: neither of their method names may
        // appear. A traced kind must appear under its own name, not that of its base.
        std::string t = ulvex_test::trace_text(dir.path());
        for (const char *method : {"::encode_object", "::decode_object"})
            EXPECT_EQ(k.traced, t.find(std::string(k.cls) + method) != std::string::npos) << k.cls << method;
    }
}

TEST(ProxyKinds, ImportAndExportChangeNothing) {
    ulvex_test::blank_importer in;
    for (const auto &k : k_kinds) {
        auto p = make_kind(k.last);
        ASSERT_TRUE(p);
        // Compares whole records, so a change shows up only if it reaches field 0, the one field a
        // proxy writes.
        bytes before = ulvex_test::encoded(p.get());
        p->import(in);
        EXPECT_EQ(before, ulvex_test::encoded(p.get()));
    }
}

}  // namespace
