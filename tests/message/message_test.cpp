// Messages without a queue: priority letters, the composite's order,
// delegation and copies, and the wire forms.
#include "message/CompositeMessage.h"
#include "message/ZRPMessage.h"
#include "message/ZRPNotificationList.h"
#include "message/ZRPNotificationPolicy.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "codable/pair.h"
#include "report/filter.h"
#include "report/formatter.h"
#include "report/proxy_standard_log_protocol.h"
#include "report/report.h"
#include "report/report_test_support.h"
#include "support/test_support.h"

namespace {

using report_test::text_sink;
using ulvex_test::bytes;
using ulvex_test::operator+;

// A message with a chosen time stamp that records what is asked of it.
class stamped : public Message {
public:
    // The log is held by reference, so it must outlive the message. The result is what serialize
    // and rollback give back, with 1 standing for success.
    stamped(std::vector<std::string> &log, zlong t, int result = 1) : log(log), result(result) { timestamp = t; }
    // Cloning ends up here, so each copy leaves a line in the same log as its source and answers
    // with the same result.
    stamped(const stamped &o) : Message(o), log(o.log), result(o.result) { log.push_back("copy"); }
    codable *clone() const override { return new stamped(*this); }
    const char *codable_name() const override { return nullptr; }
    int serialize(int d) override {
        // The line holds the argument and the stamp: serialize(1) on stamp 10 logs s1:10.
        log.push_back("s" + std::to_string(d) + ":" + std::to_string((long)timestamp));
        return result;
    }
    int rollback() override {
        log.push_back("b" + std::to_string((long)timestamp));
        return result;
    }
    void to_text(filter &, ustring_writer &w, formatter &) override {
        log.push_back("t" + std::to_string((long)timestamp));
        // Only stamp 2 writes anything. With a channel that fails on its first write, the error
        // therefore appears between the second and the third member.
        if (timestamp == 2) w.write("\xff");
    }
    void remove(filter &, ustring_writer &, formatter &) override {
        log.push_back("r" + std::to_string((long)timestamp));
    }
    std::vector<std::string> &log;
    int result;
};

// Reads the times in list order, without sorting. The cast is unchecked, so the list may hold
// nothing but messages.
std::vector<zlong> stamps(CompositeMessage &c) {
    std::vector<zlong> r;
    for (int i = 0; i < c.size(); ++i) r.push_back(static_cast<Message *>((*c.get_list())[i])->get_timestamp());
    return r;
}

TEST(ZRPMessage, PriorityLetters) {
    const struct {
        int p;
        char letter;
    } rows[] = {{0, 'A'}, {1, 'B'}, {2, 'C'}, {3, 'A'}, {-1, 'A'}, {66, 'A'}};
    // Only 1 and 2 have letters of their own; 0 and the values outside the range give A. 66 is the
    // ASCII code of B and still gives A, so the number is not taken for a letter.
    for (auto &r : rows)
        EXPECT_EQ(r.letter, ZRPMessage::get_priority_char(static_cast<ZRPMessage::priority_t>(r.p))) << r.p;
}

TEST(CompositeMessage, SortsOldestFirstAndDelegatesInOrder) {
    std::vector<std::string> log;
    CompositeMessage c;
    EXPECT_TRUE(c.is_empty());
    // Sorting 30, 10, 20 has to move each of the three. The composite takes over the new objects;
    // nothing here deletes them.
    for (zlong t : {30, 10, 20}) c.add(new stamped(log, t));
    // A null member is dropped, so the count below stays at 3.
    c.add(nullptr);
    // Adding the composite to itself is refused too. As its own member it would call itself
    // without end when delegating.
    c.add(&c);
    EXPECT_EQ(3, c.size());
    c.sort();
    EXPECT_EQ((std::vector<zlong>{10, 20, 30}), stamps(c));
    EXPECT_EQ(1, c.serialize(1));
    EXPECT_EQ(1, c.rollback());
    // Rollback runs oldest first as well, in the same order as serialize and not reversed.
    EXPECT_EQ((std::vector<std::string>{"s1:10", "s1:20", "s1:30", "b10", "b20", "b30"}), log);
    // A failing member does not stop the others, and shows in the result.
    log.clear();
    c.add(new stamped(log, 5, 0));
    // Three members return 1 and the new one 0, which makes the combined result 0. The four log
    // lines checked next show that each member was still asked.
    EXPECT_EQ(0, c.serialize(0));
    EXPECT_EQ(4u, log.size());
    // Without a policy the composite has nothing to deliver.
    c.execute();
    EXPECT_TRUE(c.is_disposable());
}

TEST(CompositeMessage, ListingStopsAtTheFirstWriterError) {
    class failing : public output_channel {
    public:
        // The comma expression stores the error and then returns 0, so one write is enough to
        // leave get_error at 5 from then on.
        int write(int) override { return error = 5, 0; }
        int write(unsigned char *, int) override { return error = 5, 0; }
        void flush() override {}
        void close() override {}
        int get_error() override { return error; }
        int error = 0;
    } ch;
    std::vector<std::string> log;
    CompositeMessage c;
    for (zlong t : {1, 2, 3}) c.add(new stamped(log, t));
    ustring_writer w(&ch, 0);
    filter f;
    formatter fmt(nullptr);
    c.to_text(f, w, fmt);
    // Member 1 writes nothing, so the error is still 0 after it. Member 2 writes its byte, the
    // error becomes 5, and member 3 is not asked.
    EXPECT_EQ((std::vector<std::string>{"t1", "t2"}), log);
    log.clear();
    text_sink sink;
    c.remove(f, sink.w(), fmt);
    EXPECT_EQ((std::vector<std::string>{"r1", "r2", "r3"}), log);

    CompositeMessage empty;
    EXPECT_EQ(0, empty.size());
    // The channel behind w is still in error here; with no members the calls just have to return.
    empty.to_text(f, w, fmt);
    empty.remove(f, w, fmt);
    empty.serialize(1);
    empty.rollback();
}

TEST(CompositeMessage, CopyHasNoPolicyTheCurrentTimeAndOwnMembers) {
    std::vector<std::string> log;
    auto *source = new CompositeMessage();
    for (zlong t : {7, 8}) source->add(new stamped(log, t));
    // Taken before cloning, so the copy's stamp is equal, or later if the second turns over in
    // between, but not earlier.
    zlong before = (zlong)::time(nullptr);
    std::unique_ptr<codable> copy(source->clone());
    auto *c = dynamic_cast<CompositeMessage *>(copy.get());
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(nullptr, c->get_policy());
    EXPECT_GE(c->get_timestamp(), before);
    // Only the composite gets a new time; the cloned members keep 7 and 8.
    EXPECT_EQ((std::vector<zlong>{7, 8}), stamps(*c));
    EXPECT_NE((*source->get_list())[0], (*c->get_list())[0]);
    delete source;  // the copy's members stay
    // If the copy shared its members with the source, this would read freed objects.
    EXPECT_EQ((std::vector<zlong>{7, 8}), stamps(*c));
}

// The new report is handed to a policy, which takes it over. The distribution id is the mark to
// look for after decoding.
report *new_report(const char *dist_id) {
    report *r = new report(new proxy_standard_log_protocol());
    r->set_distribution_id(ustring(dist_id));
    return r;
}

// A ZRPMessage record as a message file holds it, from its parts.
bytes message_record(const bytes &policy, zlong stamp, const std::string &path, int priority) {
    using ulvex_test::from_hex;
    auto int4 = [](zlong v) {
        bytes b(4);
        // Big-endian, low 32 bits: the shifts are 24, 16, 8 and 0, so 987654321 becomes 3A DE 68
        // B1.
        for (int i = 0; i < 4; ++i) b[i] = (unsigned char)((zulong)v >> (24 - 8 * i));
        return b;
    };
    // The parts go in the order policy, stamp, path, priority. The numbers 0064 and 0065 each
    // occur twice, so changing the order changes the layout that encoding must reproduce.
    return from_hex("01") + ulvex_test::utf_form("com.corvex.zq.cmObjects.ZRPMessage") + from_hex("00000001") +
           from_hex("0000 04 00000001") + from_hex("0064 09") + policy + from_hex("0065 04") + int4(stamp) +
           from_hex("0064 08") + ulvex_test::utf_form(path) + from_hex("0065 04") + int4(priority) +
           from_hex("FFFF");
}

TEST(ZRPMessageWire, FieldsInOrderAndBack) {
    ZRPNotificationPolicy policy(new_report("9.1"));
    bytes policy_bytes = ulvex_test::encoded(&policy);
    bytes b = message_record(policy_bytes, 987654321, "/q/message/MSC00987654321", 2);
    int error = 0;
    std::unique_ptr<codable> back(ulvex_test::decoded(b, &error));
    ASSERT_EQ(0, error);
    auto *m = dynamic_cast<ZRPMessage *>(back.get());
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(987654321, m->get_timestamp());
    EXPECT_EQ(ZRPMessage::priority_c, m->get_priority());
    // The path travels as plain text and is not rebuilt from stamp and priority; other tests here
    // use paths such as x with the same layout.
    EXPECT_EQ(std::string("/q/message/MSC00987654321"), m->get_path().mbcs_str());
    EXPECT_EQ(0, m->get_status());  // not carried
    auto *p = dynamic_cast<ZRPNotificationPolicy *>(m->get_policy());
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(std::string("9.1"), p->get_report()->get_distribution_id().mbcs_str());
    // The same bytes again: the layout is the one above.
    EXPECT_EQ(b, ulvex_test::encoded(m));
    // A copy is equal on the wire.
    std::unique_ptr<codable> copy(m->clone());
    // Unlike a composite's clone, this one keeps its stamp; a new time would change the bytes.
    EXPECT_EQ(b, ulvex_test::encoded(copy.get()));

    // A list policy keeps its kind.
    ZRPNotificationList l;
    l.add(new ZRPNotificationPolicy(new_report("9.2")), nullptr);
    // The policy field holds a whole record with its own class name, so a list can stand where a
    // single policy stood.
    std::unique_ptr<codable> back2(ulvex_test::decoded(message_record(ulvex_test::encoded(&l), 1, "x", 1)));
    auto *m2 = dynamic_cast<ZRPMessage *>(back2.get());
    ASSERT_NE(nullptr, m2);
    EXPECT_NE(nullptr, dynamic_cast<ZRPNotificationList *>(m2->get_policy()));
}

TEST(ZRPMessageWire, ADecodedMessageHasNoFileToActOn) {
    ulvex_test::temp_dir d("zrpwire");
    const std::string target = d / "victim";
    ulvex_test::write_file(target, "keep");
    ulvex_test::write_file(target + ".bak", "keep too");
    ZRPNotificationPolicy policy(new_report("9.3"));
    // A policy with status -1 counts as disposable, so the record is made from a finished policy,
    // not from one still waiting to deliver.
    policy.set_status(-1);
    std::unique_ptr<codable> back(ulvex_test::decoded(message_record(ulvex_test::encoded(&policy), 1, target, 0)));
    auto *m = dynamic_cast<ZRPMessage *>(back.get());
    ASSERT_NE(nullptr, m);
    // The record names the existing file as its path, yet serialize with either argument, rollback
    // and dispose all return 0 and leave both files as they were.
    EXPECT_EQ(0, m->serialize(0));
    EXPECT_EQ(0, m->serialize(1));
    EXPECT_EQ(0, m->rollback());
    EXPECT_EQ(0, m->dispose());
    EXPECT_EQ("keep", ulvex_test::read_file(target));
    EXPECT_EQ("keep too", ulvex_test::read_file(target + ".bak"));
}

TEST(ZRPMessageWire, APolicyFieldOfAnotherClassFailsTheDecoding) {
    bytes b = message_record(ulvex_test::ustring_record("not a policy"), 1, "x", 0);
    int error = 0;
    codable *c = ulvex_test::decoded(b, &error);
    EXPECT_NE(0, error);
    EXPECT_EQ(nullptr, c);
    // The null record: a message without policy, disposable.
    std::unique_ptr<codable> none(ulvex_test::decoded(message_record(ulvex_test::from_hex("00"), 1, "x", 0)));
    auto *m = dynamic_cast<ZRPMessage *>(none.get());
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(nullptr, m->get_policy());
    EXPECT_TRUE(m->is_disposable());
    m->execute();
}

TEST(CompositeMessageWire, MembersTravelInOrder) {
    CompositeMessage c;
    ZRPNotificationPolicy p1(new_report("a")), p2(new_report("b"));
    // If decoding gave null, the cast would keep it null and add would drop it; the stamps
    // compared below would then come up short.
    c.add(static_cast<Message *>(ulvex_test::decoded(message_record(ulvex_test::encoded(&p1), 20, "m1", 1))));
    c.add(static_cast<Message *>(ulvex_test::decoded(message_record(ulvex_test::encoded(&p2), 10, "m2", 2))));
    bytes b = ulvex_test::encoded(&c);
    int error = 0;
    std::unique_ptr<codable> back(ulvex_test::decoded(b, &error));
    ASSERT_EQ(0, error);
    auto *d = dynamic_cast<CompositeMessage *>(back.get());
    ASSERT_NE(nullptr, d);
    // Neither encoding nor decoding sorts: 20 stays before 10 until sort is called.
    EXPECT_EQ((std::vector<zlong>{20, 10}), stamps(*d));
    d->sort();
    EXPECT_EQ((std::vector<zlong>{10, 20}), stamps(*d));
    EXPECT_EQ(std::string("m2"), static_cast<ZRPMessage *>((*d->get_list())[0])->get_path().mbcs_str());
    // A member that is no message fails the decoding.
    std::string s(b.begin(), b.end());
    size_t at = s.find("com.corvex.zq.cmObjects.ZRPMessage");
    ASSERT_NE(std::string::npos, at);
    // Three bytes stand before the name, the kind byte and a two-byte length, so the cut falls
    // just where the first member's record begins.
    bytes crafted(b.begin(), b.begin() + (long)(at - 3));
    // The 00 closes the collection and FFFF the composite, which leaves the class of the member as
    // the only thing out of place.
    crafted = crafted + ulvex_test::ustring_record("x") + ulvex_test::from_hex("00 FFFF");
    codable *bad = ulvex_test::decoded(crafted, &error);
    EXPECT_NE(0, error);
    EXPECT_EQ(nullptr, bad);
}

}  // namespace
