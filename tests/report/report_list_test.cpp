#include "report/report_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "report/device_report.h"
#include "report/filter.h"
#include "report/formatter.h"
#include "report/proxy_dm_log_protocol.h"
#include "report/proxy_post_log_protocol.h"
#include "report/proxy_standard_log_protocol.h"
#include "report_test_support.h"

namespace {

using report_test::host_state;
using report_test::scripted_factory;
using report_test::text_of;
using ulvex_test::bytes;
using ulvex_test::from_hex;
using ulvex_test::operator+;

const char *const k_list = "com.corvex.zq.cmObjects.CmReportList";

std::unique_ptr<report_list> decode_list(const bytes &b, int *error = nullptr) {
    return ulvex_test::decoded_as<report_list>(b, error);
}

// A member with its own kind of protocol and values of its own.
report *member(log_protocol *p, const char *dist, const char *endpoint_id) {
    report *r = new report(p);
    r->set_distribution_id(ustring(dist));
    r->set_name(ustring("pkg"));
    r->set_version(ustring("1.0"));
    r->set_endpoint_id(ustring(endpoint_id));
    r->set_exec_time(ustring("2003-04-05 06:07:08"));
    return r;
}

// A list of three members; the list keeps clones.
void fill3(report_list &l) {
    std::unique_ptr<report> a(member(new proxy_standard_log_protocol(), "1.1", "e1"));
    std::unique_ptr<report> b(member(new proxy_dm_log_protocol(), "1.2", "e2"));
    std::unique_ptr<report> c(member(new proxy_post_log_protocol(), "1.3", "e1"));
    l.add(a.get());
    l.add(b.get());
    l.add(c.get());
}

class ReportListTest : public report_test::delivery_test {
protected:
    const char *tag() const override { return "report-list"; }
};

TEST(ReportList, GoldenBytes) {
    report_list empty;
    bytes golden_empty = report_test::record_header(k_list) + from_hex("0000 04 00000001") +
                         from_hex("0064 15 00") + from_hex("FFFF");
    EXPECT_EQ(ulvex_test::show_hex(golden_empty), ulvex_test::show_hex(ulvex_test::encoded(&empty)));

    // The members as records of their own classes; none of the list's own
    // report fields travels, not even a set one.
    report_list l;
    l.set_name(ustring("not sent"));
    std::unique_ptr<report> a(member(new proxy_standard_log_protocol(), "1.1", "e1"));
    device_report b;
    b.add_good_devices(const_cast<char *>("dev"));
    l.add(a.get());
    l.add(&b);
    bytes golden = report_test::record_header(k_list) + from_hex("0000 04 00000001") + from_hex("0064 15") +
                   ulvex_test::encoded(a.get()) + ulvex_test::encoded(&b) + from_hex("00 FFFF");
    EXPECT_EQ(ulvex_test::show_hex(golden), ulvex_test::show_hex(ulvex_test::encoded(&l)));

    int error = -1;
    auto back = decode_list(golden, &error);
    ASSERT_TRUE(back);
    EXPECT_EQ(0, error);
    ASSERT_EQ(2, back->size());
    EXPECT_STREQ("com.corvex.zq.cmObjects.CmDeviceReport", (*back)[1]->codable_name());
    EXPECT_EQ(golden, ulvex_test::encoded(back.get()));
    EXPECT_TRUE(back->get_name().empty());
}

TEST(ReportList, EmptyAndMissingCollection) {
    int error = -1;
    auto l = decode_list(report_test::record_header(k_list) + from_hex("0000 04 00000001 0064 15 00 FFFF"), &error);
    ASSERT_TRUE(l);
    EXPECT_EQ(0, error);
    EXPECT_EQ(0, l->size());
    l = decode_list(report_test::record_header(k_list) + from_hex("0000 04 00000001 FFFF"), &error);
    ASSERT_TRUE(l);
    EXPECT_EQ(0, error);
    EXPECT_EQ(0, l->size());
}

TEST(ReportList, DecodingAgainReplacesTheMembers) {
    report_list source;
    fill3(source);
    bytes b = ulvex_test::encoded(&source);
    report_list target;
    fill3(target);
    decode_channel channel(new array_input_channel(&b[0], (int)b.size()), nullptr);
    decoder d(&channel);
    // Past the record header, to the fields.
    codable *obj = nullptr;
    d.decode_object(obj);
    std::unique_ptr<codable> owned(obj);
    report_list *l = dynamic_cast<report_list *>(obj);
    ASSERT_NE(nullptr, l);
    EXPECT_EQ(3, l->size());
    // And a list that held members, decoded from the same bytes.
    bytes fields = report_test::fields_of(b);
    decode_channel channel2(new array_input_channel(&fields[0], (int)fields.size()), nullptr);
    decoder d2(&channel2);
    target.decode_object(d2, 1);
    EXPECT_EQ(3, target.size());
    EXPECT_EQ("1.3", text_of(target[2]->get_distribution_id()));
}

// Three reports of three kinds go through a file, as a message file carries
// them, and are delivered member by member through the host's factory.
TEST_F(ReportListTest, ThreeMembersThroughAFileDeliveredInOrder) {
    report_list l;
    fill3(l);
    l.set_endpoint_name(ustring("ep"));
    const std::string path = at("list.rec");
    ASSERT_TRUE(report_test::encode_to_file(&l, path));

    int error = -1;
    std::unique_ptr<codable> c(report_test::decode_from_file(path, &error));
    EXPECT_EQ(0, error);
    report_list *back = dynamic_cast<report_list *>(c.get());
    ASSERT_NE(nullptr, back);
    ASSERT_EQ(3, back->size());
    back->set_factory(&factory);
    back->do_log();
    // One factory call per member, in member order: each proxy kept its kind.
    EXPECT_EQ((std::vector<int>{1, 8, 11}), host.factory_calls);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(log_protocol::finished, (*back)[i]->get_status());
    std::string want;
    const char *kinds[] = {"1", "8", "11"};
    const char *dists[] = {"1.1", "1.2", "1.3"};
    for (int i = 0; i < 3; ++i)
        for (const char *ch : {"file", "db", "mail", "event", "notice"})
            want += std::string(kinds[i]) + " " + ch + " " + dists[i] + " ep pkg 1.0  0 0 0\n";
    EXPECT_EQ(want, delivered());
    // A second delivery finds nothing left to do.
    back->do_log();
    EXPECT_EQ(want, delivered());
    EXPECT_EQ(host.made, host.destroyed);
}

TEST_F(ReportListTest, EveryMemberGetsAProtocolOfItsOwn) {
    report_list l;
    fill3(l);
    l.set_protocol(new proxy_dm_log_protocol());
    // Each member's protocol is its own record, not a reference to a shared one.
    std::unique_ptr<report_list> back = decode_list(ulvex_test::encoded(&l));
    ASSERT_TRUE(back);
    back->set_factory(&factory);
    back->do_log();
    EXPECT_EQ((std::vector<int>{8, 8, 8}), host.factory_calls);
    // Destroying the list frees each protocol once (the sanitizer build checks).
}

TEST(ReportList, SharedValuesFanOut) {
    report_list l;
    fill3(l);
    l.set_endpoint_name(ustring("ep"));
    l.set_endpoint_guid(ustring("g"));
    l.set_spo_oid(ustring("o"));
    l.set_base_name(ustring("bn"));
    l.set_base_version(ustring("bv"));
    l.set_base_oid(ustring("bo"));
    l.set_origin_user(ustring("u"));
    l.set_name(ustring("own"));
    for (int i = 0; i < l.size(); ++i) {
        EXPECT_EQ("ep", text_of(l[i]->get_endpoint_name()));
        EXPECT_EQ("g", text_of(l[i]->get_endpoint_guid()));
        EXPECT_EQ("o", text_of(l[i]->get_spo_oid()));
        EXPECT_EQ("bn", text_of(l[i]->get_base_name()));
        EXPECT_EQ("bv", text_of(l[i]->get_base_version()));
        EXPECT_EQ("bo", text_of(l[i]->get_base_oid()));
        EXPECT_EQ("u", text_of(l[i]->get_origin_user()));
        EXPECT_EQ("pkg", text_of(l[i]->get_name()));
    }
    EXPECT_TRUE(l.get_endpoint_name().empty());
    EXPECT_EQ("own", text_of(l.get_name()));

    l.set_user_name(ustring("e1"), ustring("alice"));
    EXPECT_EQ("alice", text_of(l[0]->get_user_name()));
    EXPECT_TRUE(l[1]->get_user_name().empty());
    EXPECT_EQ("alice", text_of(l[2]->get_user_name()));
    l.set_user_name(ustring("own user"));
    EXPECT_EQ("own user", text_of(l.get_user_name()));
    EXPECT_EQ("alice", text_of(l[0]->get_user_name()));
    EXPECT_EQ(0, l.add_fail_good_targets(nullptr, nullptr));
}

TEST(ReportList, MembersAreCopies) {
    report_list l;
    std::unique_ptr<report> r(member(new proxy_standard_log_protocol(), "1.1", "e1"));
    l.add(r.get());
    l.add(nullptr);
    r->set_name(ustring("changed"));
    r.reset();
    ASSERT_EQ(1, l.size());
    EXPECT_EQ("pkg", text_of(l[0]->get_name()));

    report_list other;
    fill3(other);
    l.add_list(&other);
    EXPECT_EQ(4, l.size());
    EXPECT_EQ(3, other.size());
    EXPECT_EQ("1.3", text_of(l[3]->get_distribution_id()));
    EXPECT_NE(other[0], l[1]);
    // The list added to itself doubles once and ends.
    l.add_list(&l);
    EXPECT_EQ(8, l.size());

    std::unique_ptr<codable> copy(l.clone());
    report_list *c = dynamic_cast<report_list *>(copy.get());
    ASSERT_NE(nullptr, c);
    ASSERT_EQ(8, c->size());
    EXPECT_NE(l[0], (*c)[0]);
}

// Members that refer back (to an earlier member, to the list itself, to
// something read before the list) become copies; none is freed twice.
TEST(ReportList, BackReferencesBecomeCopies) {
    report plain;
    plain.set_name(ustring("a"));
    bytes m = ulvex_test::encoded(&plain);
    bytes head = report_test::record_header(k_list) + from_hex("0000 04 00000001 0064 15");
    // ids: 0 the list, 1 the member.
    int error = -1;
    auto l = decode_list(head + m + from_hex("02 00000001") + from_hex("02 00000000") + from_hex("00 FFFF"), &error);
    ASSERT_TRUE(l);
    EXPECT_EQ(0, error);
    ASSERT_EQ(3, l->size());
    EXPECT_NE((*l)[0], (*l)[1]);
    EXPECT_EQ("a", text_of((*l)[1]->get_name()));
    EXPECT_STREQ(k_list, (*l)[2]->codable_name());

    // A member held inside an earlier member (a list in the list).
    report_list inner;
    inner.add(&plain);
    bytes in = ulvex_test::encoded(&inner);  // ids inside: 1 inner list, 2 its member
    l = decode_list(head + in + from_hex("02 00000002") + from_hex("00 FFFF"), &error);
    ASSERT_TRUE(l);
    EXPECT_EQ(0, error);
    ASSERT_EQ(2, l->size());
    report_list *first = dynamic_cast<report_list *>((*l)[0]);
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(1, first->size());
    EXPECT_NE((*first)[0], (*l)[1]);

    // Something that is no report is a decoding error and is freed once.
    l = decode_list(head + ulvex_test::ustring_record("x") + from_hex("00 FFFF"), &error);
    EXPECT_NE(0, error);
}

// A writer that fails once more than `room` bytes were written.
struct failing_sink {
    explicit failing_sink(size_t room) : out(room), w(&out, 0) { w.set_terminate_strings(0); }
    ulvex_test::memory_output out;
    ustring_writer w;
};

TEST_F(ReportListTest, ListingAndRemovalStopAtAWriterError) {
    report_list l;
    fill3(l);
    l.set_factory(&factory);
    filter f;
    formatter fmt("%distribution_id%");
    {
        report_test::text_sink sink;
        l.to_text(f, sink.w(), fmt);
        EXPECT_EQ("1.1\n1.2\n1.3\n", sink.text());
    }
    {
        failing_sink sink(4);
        l.to_text(f, sink.w, fmt);
        EXPECT_NE(0, sink.w.get_error());
        EXPECT_EQ(0u, sink.out.data.find("1.1\n"));
        EXPECT_EQ(std::string::npos, sink.out.data.find("1.3"));
    }
    {
        failing_sink sink(4);
        l.remove(f, sink.w, fmt);
        EXPECT_EQ(log_protocol::finished, l[0]->get_status());
        EXPECT_EQ(log_protocol::finished, l[1]->get_status());  // its line failed
        EXPECT_EQ(0, l[2]->get_status());
    }
}

// The message layer's policies, as the test fakes them.
struct fake_policy {
    report *r;  // owned
};
struct fake_policy_list {
    std::vector<fake_policy *> members;
};
NotificationPolicy *make_fake_policy(report *r) { return reinterpret_cast<NotificationPolicy *>(new fake_policy{r}); }
NotificationPolicy *make_fake_list() { return reinterpret_cast<NotificationPolicy *>(new fake_policy_list()); }
void add_fake(NotificationPolicy *list, NotificationPolicy *p) {
    reinterpret_cast<fake_policy_list *>(list)->members.push_back(reinterpret_cast<fake_policy *>(p));
}

TEST(ReportList, PolicyListTakesTheMembers) {
    report_list l;
    fill3(l);
    EXPECT_EQ(nullptr, l.createNotificationPolicy());  // nothing registered
    EXPECT_EQ(3, l.size());

    report::set_policy_maker(&make_fake_policy);
    report_list::set_policy_list_maker(&make_fake_list, &add_fake);
    const report *first = l[0];
    fake_policy_list *pl = reinterpret_cast<fake_policy_list *>(l.createNotificationPolicy());
    report::set_policy_maker(nullptr);
    report_list::set_policy_list_maker(nullptr, nullptr);
    ASSERT_NE(nullptr, pl);
    ASSERT_EQ(3u, pl->members.size());
    EXPECT_EQ(first, pl->members[0]->r);
    EXPECT_EQ("1.3", text_of(pl->members[2]->r->get_distribution_id()));
    EXPECT_EQ(0, l.size());  // the policies hold the members now
    for (fake_policy *p : pl->members) {
        delete p->r;
        delete p;
    }
    delete pl;
}

}  // namespace
