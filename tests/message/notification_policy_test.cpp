// Notification policies: list order and ownership, the all-of rules of a
// list, delivery of a report through the host's factory, copies, and the
// wire form with crafted back-references.
#include "message/ZRPNotificationList.h"
#include "message/ZRPNotificationPolicy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codable/vector.h"
#include "codable/vector_iterator.h"
#include "report/filter.h"
#include "report/formatter.h"
#include "report/proxy_standard_log_protocol.h"
#include "report/report.h"
#include "report/report_test_support.h"
#include "support/test_support.h"

namespace {

using report_test::host_state;
using report_test::never_succeeds;
using report_test::scripted_factory;
using report_test::text_sink;
using ulvex_test::bytes;
using ulvex_test::operator+;

// A policy that records what is asked of it.
struct probe_log {
    // One entry per call, a letter for the method followed by the probe's name, so the order of
    // calls across several probes can be compared in one go.
    std::vector<std::string> calls;
    // Counts destructor runs of all probes that share this log, clones and probes on the stack
    // included.
    int deleted = 0;
};

class probe_policy : public NotificationPolicy {
public:
    // Both answers default to 1, so a probe says yes unless a test tells it otherwise.
    probe_policy(probe_log &l, const std::string &n, int executable = 1, int disposable = 1)
        : log(l), name(n), executable(executable), disposable(disposable) {}
    // The destructor writes to the log, so the log must be declared before the list or probe that
    // uses it.
    ~probe_policy() override { ++log.deleted; }
    // The clone gets a quote mark after its name but shares the log, so its calls can be told from
    // those of its source.
    codable *clone() const override { return new probe_policy(log, name + "'", executable, disposable); }
    void execute() override { log.calls.push_back("x" + name); }
    int is_executable() override {
        // The question is logged before it is answered, so a probe that says no still shows up as
        // asked.
        log.calls.push_back("e" + name);
        return executable;
    }
    int is_disposable() override {
        log.calls.push_back("d" + name);
        return disposable;
    }
    void to_text(filter &, ustring_writer &w, formatter &) override {
        log.calls.push_back("t" + name);
        if (name == "stop") w.write("\xff");  // see the failing writer below
    }
    void remove(filter &, ustring_writer &, formatter &) override { log.calls.push_back("r" + name); }
    zlong get_status() override { return 0; }
    void set_status(zlong) override {}

    probe_log &log;
    std::string name;
    int executable, disposable;
};

// A policy is itself a link of the list, so walking next pointers from first to end visits the
// policies directly. The cast is unchecked: call this only on lists that hold nothing but probes.
std::vector<std::string> names_of(const NotificationList &l) {
    std::vector<std::string> r;
    for (const newlink *n = l.get_policies().first(); n != l.get_policies().end(); n = n->next)
        r.push_back(static_cast<const probe_policy *>(n)->name);
    return r;
}

TEST(NotificationList, AddAfterRemoveAndOwnership) {
    probe_log log;
    {
        // The inner block destroys the list before the last count, so that the probes it still
        // owns are included.
        ZRPNotificationList l;
        EXPECT_TRUE(l.is_empty());
        // These pointers are kept only to name positions; once added, the probes belong to the
        // list.
        auto *p1 = new probe_policy(log, "1"), *p2 = new probe_policy(log, "2"), *p3 = new probe_policy(log, "3");
        // A null second argument means the end of the list.
        l.add(p1, nullptr);
        l.add(p2, nullptr);
        EXPECT_EQ((std::vector<std::string>{"1", "2"}), names_of(l));
        // With a second argument the new policy goes directly behind that one: 3 lands after 1 and
        // pushes 2 back.
        l.add(p3, p1);
        EXPECT_EQ((std::vector<std::string>{"1", "3", "2"}), names_of(l));
        l.execute();
        EXPECT_EQ((std::vector<std::string>{"x1", "x3", "x2"}), log.calls);
        // Removing also deletes, which the count of 1 shows, so p2 must not be used after this
        // line.
        l.remove(p2);
        EXPECT_EQ(1, log.deleted);
        EXPECT_EQ((std::vector<std::string>{"1", "3"}), names_of(l));
        // Misuse that would cut the list or free a stranger is refused.
        probe_policy stranger(log, "s");
        // The stranger lives on the stack and was never added; deleting it here would be an
        // invalid free.
        l.remove(&stranger);
        l.remove(static_cast<NotificationPolicy *>(nullptr));
        // p1 is already linked. Linking it a second time at the end would overwrite its next
        // pointer and lose 3 from the list.
        l.add(p1, nullptr);
        l.add(nullptr, nullptr);
        EXPECT_EQ((std::vector<std::string>{"1", "3"}), names_of(l));
        EXPECT_EQ(1, log.deleted);
    }
    EXPECT_EQ(3 + 1, log.deleted);  // the two left and the stranger
}

// The answers are what the probes return in list order, expected is the list's own answer, and
// asked names the probes that get the question before the list stops.
struct all_of_row {
    std::vector<int> answers;
    int expected;
    std::vector<std::string> asked;
};

// For the answers 1, 0, 1 the list asks probe 0, gets a yes, asks probe 1, gets a no and returns
// 0; probe 2 is not asked. An empty list has nobody to say no and returns 1.
TEST(NotificationList, ExecutableAndDisposableStopAtTheFirstNo) {
    const all_of_row rows[] = {
        {{}, 1, {}},
        {{1, 1}, 1, {"0", "1"}},
        {{0, 1}, 0, {"0"}},
        {{1, 0, 1}, 0, {"0", "1"}},
    };
    for (const all_of_row &row : rows) {
        // Each row runs twice, once for is_executable and once for is_disposable, since both
        // follow the same rule.
        for (int disposable = 0; disposable < 2; ++disposable) {
            probe_log log;
            ZRPNotificationList l;
            // The index serves as the name, and both answers get the same value, so one table
            // covers both questions.
            for (size_t i = 0; i < row.answers.size(); ++i)
                l.add(new probe_policy(log, std::to_string(i), row.answers[i], row.answers[i]), nullptr);
            int got = disposable ? l.is_disposable() : l.is_executable();
            EXPECT_EQ(row.expected, got);
            std::vector<std::string> want;
            // Turns the row's names into log entries: for the disposable pass, 0 and 1 become d0
            // and d1.
            for (const std::string &a : row.asked) want.push_back((disposable ? "d" : "e") + a);
            EXPECT_EQ(want, log.calls);
        }
    }
    ZRPNotificationList empty;
    EXPECT_EQ(0, empty.get_status());
    // An empty list has no policy to pass the status on to and keeps none itself, so the 5 is
    // lost.
    empty.set_status(5);
    EXPECT_EQ(0, empty.get_status());
    empty.execute();
}

// A writer whose channel fails once a byte 0xFF passes.
class failing_after_mark : public output_channel {
public:
    // The comma expression sets the error and returns 0. Nothing resets the error, so it stays 5
    // even if later bytes are fine.
    int write(int c) override { return c == 0xff ? (error = 5, 0) : 1; }
    // A single 0xFF anywhere in the block fails the whole block; otherwise all n bytes count as
    // written.
    int write(unsigned char *b, int n) override {
        for (int i = 0; i < n; ++i)
            if (b[i] == 0xff) return error = 5, 0;
        return n;
    }
    void flush() override {}
    void close() override {}
    int get_error() override { return error; }
    int error = 0;
};

TEST(NotificationList, ListingStopsAtTheFirstWriterError) {
    probe_log log;
    ZRPNotificationList l;
    // Only the probe named stop writes the mark, so the one before it leaves the writer without
    // error.
    for (const char *n : {"a", "stop", "c"}) l.add(new probe_policy(log, n), nullptr);
    failing_after_mark ch;
    ustring_writer w(&ch, 0);
    w.set_terminate_strings(0);
    filter f;
    formatter fmt(nullptr);
    l.to_text(f, w, fmt);
    // After a the error is still 0; stop sets it to 5, and c is not asked.
    EXPECT_EQ((std::vector<std::string>{"ta", "tstop"}), log.calls);
    log.calls.clear();
    text_sink sink;
    // This overload lists the policies through their own remove and takes none out of the list.
    // With a writer that has no error, all three are reached.
    l.remove(f, sink.w(), fmt);
    EXPECT_EQ((std::vector<std::string>{"ra", "rstop", "rc"}), log.calls);
}

report *new_report(const char *dist_id) {
    report *r = new report(new proxy_standard_log_protocol());
    r->set_distribution_id(ustring(dist_id));
    r->set_name(ustring("pkg"));
    return r;
}

class PolicyTest : public ulvex_test::temp_dir_test {
protected:
    const char *tag() const override { return "policy"; }
    // The base class must run first, because the path for the log lies in the directory it sets
    // up.
    void SetUp() override {
        temp_dir_test::SetUp();
        host.log_path = at("delivered");
    }
    void TearDown() override {
        // The factory pointer is static while the factories are locals of the tests and already
        // gone at this point. Without the reset, the next test would deliver through a destroyed
        // object.
        ZRPNotificationPolicy::set_factory(nullptr);
        temp_dir_test::TearDown();
    }
    std::vector<std::string> delivered() {
        std::vector<std::string> r;
        std::string t = ulvex_test::read_file(host.log_path);
        size_t at = 0;
        while (at < t.size()) {
            size_t nl = t.find('\n', at);
            std::string line = t.substr(at, nl - at);
            // Keeps a line up to its second space, so that only the number and the channel remain,
            // as in "1 file"; what follows differs from run to run or does not matter here.
            r.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
            at = nl + 1;
        }
        return r;
    }
    host_state host;
};

TEST_F(PolicyTest, DeliversThroughTheFactoryUntilDisposable) {
    scripted_factory factory(host);
    ZRPNotificationPolicy::set_factory(&factory);
    // Entry 2 belongs to mail, the same position as bit 2 in the status checked below.
    host.fails[2] = 1;  // mail fails once
    ZRPNotificationPolicy p(new_report("1.1"));
    EXPECT_FALSE(p.is_disposable());
    p.execute();
    // Five deliveries make five bits, 31 in all. Mail is bit 2, value 4, and failed, so 27 is left
    // and the policy is not yet disposable.
    EXPECT_EQ(31 & ~4, p.get_status());
    EXPECT_FALSE(p.is_disposable());
    p.execute();
    // The second run delivers only the missing mail. With nothing left to do, the status becomes
    // -1 and not 31.
    EXPECT_EQ(-1, p.get_status());
    EXPECT_TRUE(p.is_disposable());
    size_t calls = host.factory_calls.size();
    p.execute();  // finished: nothing more
    EXPECT_EQ(calls, host.factory_calls.size());
    // Mail comes last because it went out in the second run; the other four appear once, so they
    // were not repeated.
    EXPECT_EQ((std::vector<std::string>{"1 file", "1 db", "1 event", "1 notice", "1 mail"}), delivered());
    p.set_status(0);
    // The policy keeps no status of its own here: setting it changes the report.
    EXPECT_EQ(0, p.get_report()->get_status());
}

TEST_F(PolicyTest, WithoutFactoryOrReportNothingIsDelivered) {
    ZRPNotificationPolicy p(new_report("1.2"));
    p.execute();  // a null factory reaches the proxy, which delivers nothing
    EXPECT_EQ(0, p.get_status());
    EXPECT_TRUE(host.factory_calls.empty());
    ZRPNotificationPolicy bare;
    // Without a report there is nothing to wait for, so the policy may be disposed of, but there
    // is nothing to execute either.
    EXPECT_TRUE(bare.is_disposable());
    EXPECT_FALSE(bare.is_executable());
    bare.execute();
    filter f;
    formatter fmt(nullptr);
    text_sink sink;
    bare.to_text(f, sink.w(), fmt);
    bare.remove(f, sink.w(), fmt);
    // Neither listing call writes anything when there is no report, not even an empty line.
    EXPECT_EQ("", sink.text());
}

TEST_F(PolicyTest, ListingPassesTheFactoryToTheReport) {
    scripted_factory factory(host);
    ZRPNotificationPolicy::set_factory(&factory);
    ZRPNotificationPolicy p(new_report("1.3"));
    filter f;
    formatter fmt("%distribution_id%");
    text_sink sink;
    p.to_text(f, sink.w(), fmt);
    p.remove(f, sink.w(), fmt);
    p.to_text(f, sink.w(), fmt);  // removed: not listed again
    // One line comes from to_text and one from remove; the to_text after the removal adds nothing.
    EXPECT_EQ("1.3\n1.3\n", sink.text());
    EXPECT_TRUE(p.is_disposable());
}

TEST_F(PolicyTest, CopiesOwnTheirReports) {
    auto *list = new ZRPNotificationList();
    list->add(new ZRPNotificationPolicy(new_report("a")), nullptr);
    list->add(new ZRPNotificationPolicy(new_report("b")), nullptr);
    std::unique_ptr<ZRPNotificationList> source(list);
    {
        std::unique_ptr<codable> copy(source->clone());
        auto *c = dynamic_cast<ZRPNotificationList *>(copy.get());
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(2, c->size());
        auto *first = static_cast<ZRPNotificationPolicy *>(c->get_policies().first());
        auto *orig = static_cast<ZRPNotificationPolicy *>(source->get_policies().first());
        // Different report objects are what allows both lists to be destroyed without freeing a
        // report twice.
        EXPECT_NE(orig->get_report(), first->get_report());
        // Setting the copy to finished must not reach the source, which would otherwise never
        // deliver.
        first->set_status(-1);
        EXPECT_EQ(0, orig->get_status());
    }
    // ASan sees any report freed twice or left behind.
    EXPECT_EQ(std::string("a"), static_cast<ZRPNotificationPolicy *>(source->get_policies().first())
                                    ->get_report()->get_distribution_id().mbcs_str());
}

// Flattens a list into ids: a policy gives its report's id, or a dash without a report, and a
// nested list is put between brackets by calling this function again.
std::vector<std::string> dist_ids(const ZRPNotificationList &l) {
    std::vector<std::string> r;
    for (const newlink *n = l.get_policies().first(); n != l.get_policies().end(); n = n->next) {
        auto *p = dynamic_cast<const ZRPNotificationPolicy *>(n);
        auto *inner = dynamic_cast<const ZRPNotificationList *>(n);
        if (p) r.push_back(p->get_report() ? p->get_report()->get_distribution_id().mbcs_str() : "-");
        if (inner) {
            r.push_back("[");
            for (const std::string &s : dist_ids(*inner)) r.push_back(s);
            r.push_back("]");
        }
    }
    return r;
}

TEST(PolicyWire, ListsTravelInOrderNestedToo) {
    ZRPNotificationList l;
    l.add(new ZRPNotificationPolicy(new_report("p1")), nullptr);
    auto *inner = new ZRPNotificationList();
    inner->add(new ZRPNotificationPolicy(new_report("i1")), nullptr);
    inner->add(new ZRPNotificationPolicy(new_report("i2")), nullptr);
    l.add(inner, nullptr);
    l.add(new ZRPNotificationPolicy(new_report("p2")), nullptr);
    bytes b = ulvex_test::encoded(&l);
    int error = 0;
    std::unique_ptr<codable> back(ulvex_test::decoded(b, &error));
    EXPECT_EQ(0, error);
    auto *d = dynamic_cast<ZRPNotificationList *>(back.get());
    ASSERT_NE(nullptr, d);
    EXPECT_EQ((std::vector<std::string>{"p1", "[", "i1", "i2", "]", "p2"}), dist_ids(*d));
    // Encoding the decoded list gives the same bytes, so order and nesting are kept in both
    // directions.
    EXPECT_EQ(b, ulvex_test::encoded(d));
}

// Back-references inside a collection: to an element before, to a policy
// nested in an earlier element, to the list itself. Each element gets one
// owner; ASan shows a double free or a leak.
TEST(PolicyWire, BackReferencesInTheListAreCopies) {
    using ulvex_test::from_hex;
    using ulvex_test::bytes_of;
    // Builds the start of a record by hand, so that back-references can be placed where the
    // encoder might not put them.
    auto record_head = [](const char *name) {
        return from_hex("01") + ulvex_test::utf_form(name) + from_hex("00000001 0000 04 00000001");
    };
    const bytes end = from_hex("FFFF");
    const bytes list = record_head("com.corvex.zq.cmObjects.ZRPNotificationList");
    // The 00 in the report field is the null record, which makes this policy show up as a dash in
    // dist_ids.
    const bytes policy_null_report =
        record_head("com.corvex.zq.cmObjects.ZRPNotificationPolicy") + from_hex("0064 09 00") + end;
    // ids: 0 outer list; 1 inner list; 2 policy in it; then back-refs to 2, 1, 0.
    bytes b = list + from_hex("0064 15") + list + from_hex("0064 15") + policy_null_report + from_hex("00") + end +
              from_hex("02 00000002") + from_hex("02 00000001") + from_hex("02 00000000") + from_hex("00") + end;
    int error = 0;
    std::unique_ptr<codable> back(ulvex_test::decoded(b, &error));
    ASSERT_EQ(0, error);
    auto *d = dynamic_cast<ZRPNotificationList *>(back.get());
    ASSERT_NE(nullptr, d);
    // The inner list, a copy of its policy, a copy of the inner list, and a
    // copy of the outer list as it stood then (its elements come after).
    EXPECT_EQ((std::vector<std::string>{"[", "-", "]", "-", "[", "-", "]", "[", "]"}), dist_ids(*d));
    // One inner list and three references make four elements; the policy inside the inner list
    // does not count.
    EXPECT_EQ(4, d->size());
}

// Writes the record of a policy list whose elements are any objects, shared
// ones included: the encoder then writes back-references.
class raw_list : public codable {
public:
    // The vector does not own its elements, so the same object may be pushed twice without being
    // deleted twice.
    raw_list() : elements(0) {}
    codable *clone() const override { return nullptr; }
    // Carries the real list's name, so the decoder builds a ZRPNotificationList from this record.
    const char *codable_name() const override { return ZRPNotificationList::cod_name; }
    void encode_object(encoder &e) const override {
        codable::encode_object(e);
        vector_iterator it(&elements, 0);
        // The number 100 is the 0064 in front of the hand-made collections above; it has to match
        // for the decoder to find the elements.
        e.encode_iterator(100, it);
    }
    void import(importer &) override {}
    void export_(exporter &) override {}
    vector elements;  // borrowed
};

TEST(PolicyWire, ElementsReferringIntoEarlierElementsAreCopies) {
    // The second element is the policy that the first one's report holds as
    // its data; the third repeats the first.
    report *r1 = new_report("outer");
    auto *nested = new ZRPNotificationPolicy(new_report("nested"));
    // From here on the report holds the nested policy and p1 holds the report, so nested is freed
    // along with p1 and the raw list must not free it.
    r1->set_opt_params(nested);
    ZRPNotificationPolicy p1(r1);
    raw_list raw;
    raw.elements.push_back(&p1);
    raw.elements.push_back(nested);
    raw.elements.push_back(&p1);
    int error = 0;
    std::unique_ptr<codable> back(ulvex_test::decoded(ulvex_test::encoded(&raw), &error));
    ASSERT_EQ(0, error);
    auto *d = dynamic_cast<ZRPNotificationList *>(back.get());
    ASSERT_NE(nullptr, d);
    // All three elements arrive in order, although only the first was written out in full.
    EXPECT_EQ((std::vector<std::string>{"outer", "nested", "outer"}), dist_ids(*d));
    // Each its own object (ASan sees a double free otherwise).
    auto *first = static_cast<ZRPNotificationPolicy *>(d->get_policies().first());
    auto *second = static_cast<ZRPNotificationPolicy *>(first->next);
    // If both were the same object, the report and the list would each delete it. The cast makes
    // the two pointers comparable as codable.
    EXPECT_NE(first->get_report()->get_opt_params(), static_cast<codable *>(second));
}

TEST(PolicyWire, AnElementThatIsNoPolicyFailsTheDecoding) {
    ZRPNotificationList l;
    l.add(new ZRPNotificationPolicy(new_report("p1")), nullptr);
    bytes b = ulvex_test::encoded(&l);
    // The policy's record becomes a ustring's: same place, another class.
    bytes u = ulvex_test::ustring_record("x");
    bytes head = ulvex_test::encoded_with([](encoder &) {});
    std::string s(b.begin(), b.end());
    // The outer record's class name ends in List, so the first match is the name of the element.
    size_t at = s.find("com.corvex.zq.cmObjects.ZRPNotificationPolicy");
    ASSERT_NE(std::string::npos, at);
    // Keep everything before the element's kind byte and length, put the
    // ustring record and close the collection and the list.
    bytes crafted(b.begin(), b.begin() + (long)(at - 3));
    // The 00 ends the collection and FFFF the list, so the record is well formed except for the
    // element's class.
    crafted = crafted + u + ulvex_test::from_hex("00 FFFF");
    int error = 0;
    codable *c = ulvex_test::decoded(crafted, &error);
    EXPECT_NE(0, error);
    EXPECT_EQ(nullptr, c);

    // The same for the report of a policy.
    ZRPNotificationPolicy p(new_report("r"));
    bytes pb = ulvex_test::encoded(&p);
    std::string ps(pb.begin(), pb.end());
    size_t rat = ps.find("com.corvex.zq.cmObjects.CmReport");
    ASSERT_NE(std::string::npos, rat);
    bytes crafted2(pb.begin(), pb.begin() + (long)(rat - 3));
    // The report is a single object and not a collection, so no 00 is needed before the closing
    // FFFF.
    crafted2 = crafted2 + u + ulvex_test::from_hex("FFFF");
    c = ulvex_test::decoded(crafted2, &error);
    EXPECT_NE(0, error);
    EXPECT_EQ(nullptr, c);
}

TEST(Policy, ReportsMakeTheirPolicyOnceTheMessageLayerIsWired) {
    // The maker is shared by the whole process; it is put back at the end so that later tests find
    // it as it was.
    report::policy_maker saved = report::get_policy_maker();
    report::set_policy_maker(nullptr);
    std::unique_ptr<report> r(new_report("x"));
    // With no maker set, the report returns null and makes no policy.
    EXPECT_EQ(nullptr, r->createNotificationPolicy());
    report::set_policy_maker(saved);
}

}  // namespace
