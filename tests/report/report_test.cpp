/*
 * Checks how a report is written, read back, copied, listed, removed and delivered. Byte tests
 * build records by hand from hex and compare them with what the encoder gives. Delivery tests take
 * a report with a proxy protocol, give it the fixture's scripted factory and call do_log; the
 * file_protocol made there appends one line per successful channel to the delivery log. The
 * report's status remembers which channels are done, so it decides what a later do_log, listing or
 * removal still does, and it travels in the encoded form. The fixture's host state collects
 * factory calls and channel tries until a test clears them.
 */
#include "report/report.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "actions/operation_vocabulary.h"
#include "codable/pair.h"
#include "report/filter.h"
#include "report/formatter.h"
#include "report/proxy_dm_log_protocol.h"
#include "report/proxy_log_protocol.h"
#include "report/proxy_standard_log_protocol.h"
#include "report_test_support.h"

namespace {

using report_test::host_state;
using report_test::never_succeeds;
using report_test::scripted_factory;
using report_test::text_of;
using report_test::text_sink;
using ulvex_test::bytes;
using ulvex_test::bytes_of;
using ulvex_test::from_hex;
using ulvex_test::operator+;
using ulvex_test::utf_form;

// The caller owns the result. It is null when decoding yields no report, so callers check it
// before use; error may be left out when the code does not matter.
std::unique_ptr<report> decode_report(const bytes &b, int *error = nullptr) {
    return ulvex_test::decoded_as<report>(b, error);
}

// A report with every value set, as the golden bytes show it.
void fill(report &r) {
    r.set_distribution_id(ustring("1234.567"));
    r.set_name(ustring("pkg"));
    r.set_version(ustring("1.0"));
    r.set_spname(ustring("sp"));
    r.set_endpoint_guid(ustring("g"));
    r.set_endpoint_name(ustring("ep1"));
    r.set_operation_mode(mode::undoable);
    r.set_operation_type(3);
    r.set_result(ustring("ok"));
    // The two appends end up in one string: the golden record holds "d1" in field 006D.
    r.append_data(ustring("d"));
    r.append_data(ustring("1"));
    r.set_message(ustring("m"));
    r.set_state(0x4020000);
    r.set_exception(1);
    // 5 is 1 + 4, which marks file and mail as already done. Tests that expect all five channels
    // to be tried set the status back to 0 after calling this.
    r.set_status(5);
    r.set_primary(0);
    r.set_endpoint_id(ustring("e9"));
    r.set_spo_oid(ustring("o"));
    r.set_base_name(ustring("bn"));
    r.set_base_version(ustring("bv"));
    r.set_base_oid(ustring("bo"));
    r.set_origin_user(ustring("u"));
    r.set_exit_codes_msg(ustring("x"));
    // A new report already holds a time of its own, so the golden bytes need this fixed one.
    r.set_exec_time(ustring("2003-04-05 06:07:08"));
    r.set_user_name(ustring("un"));
}

// A string field is a two-byte id, the type byte 08, a two-byte length and the text. For example,
// 0065 with "pkg" gives 0065 08 0003 706B67.
bytes str_field(const char *id_hex, const char *text) { return from_hex(id_hex) + from_hex("08") + utf_form(text); }

const char *const k_proxy_name = "com.corvex.zq.cmObjects.CmProxyStandardLogProtocol";

class ReportTest : public report_test::delivery_test {
protected:
    const char *tag() const override { return "report"; }
};

TEST(Report, Defaults) {
    report r;
    EXPECT_EQ(0, r.get_status());
    EXPECT_EQ(0, r.get_state());
    EXPECT_EQ(mode::none, r.get_operation_mode());
    EXPECT_EQ(0, r.get_exception());
    EXPECT_EQ(nullptr, r.get_opt_params());
    EXPECT_TRUE(r.get_name().empty());
    EXPECT_TRUE(r.get_distribution_id().empty());
    EXPECT_TRUE(r.get_user_name().empty());
    std::string t = text_of(r.get_exec_time());
    // The length is asserted before the loop, which relies on the separators being at fixed
    // positions.
    ASSERT_EQ(19u, t.size()) << t;
    for (size_t i = 0; i < t.size(); ++i) {
        // Only the shape can be checked, so '9' stands for any digit. In "2003-04-05 06:07:08" the
        // dashes are at 4 and 7, the space at 10 and the colons at 13 and 16.
        char want = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '9';
        if (want == '9')
            EXPECT_TRUE(std::isdigit((unsigned char)t[i])) << t;
        else
            EXPECT_EQ(want, t[i]) << t;
    }
    EXPECT_STREQ("com.corvex.zq.cmObjects.CmReport", r.codable_name());
    EXPECT_EQ(1, r.codable_version());
    EXPECT_EQ(0, r.add_fail_good_targets(&r, &r));
    EXPECT_EQ(0, r.is_executable());  // no protocol
}

TEST(Report, GoldenBytes) {
    report r(new proxy_standard_log_protocol());
    fill(r);
    // The record is 01, the class name, the version, the fields and the end mark FFFF. After each
    // field id comes a type byte: 00 for one byte, 04 for four bytes, 05 for eight, 08 for a
    // string and 09 for a nested object. The whole encoding is compared, so the order of fields
    // counts, including the places where ids do not ascend.
    bytes golden = from_hex("01") + utf_form("com.corvex.zq.cmObjects.CmReport") + from_hex("00000001") +
                   from_hex("0000 04 00000001") +                 // codable base part
                   str_field("0064", "1234.567") + str_field("0065", "pkg") + str_field("0066", "1.0") +
                   str_field("0067", "sp") + str_field("0068", "g") + str_field("0069", "ep1") +
                   from_hex("006A 05 00000000 00000010") +         // operation_mode
                   from_hex("006B 05 00000000 00000003") +         // operation_type
                   str_field("006C", "ok") + str_field("006D", "d1") + str_field("006E", "m") +
                   from_hex("006F 05 00000000 04020000") +         // state
                   from_hex("0071 00 01") +                        // exception, before the protocol
                   from_hex("0070 09 01") + utf_form(k_proxy_name) + from_hex("00000001 0000 04 00000001 FFFF") +
                   from_hex("0072 05 00000000 00000005") +         // status
                   from_hex("0073 00 00") +                        // primary
                   str_field("0074", "e9") + str_field("0078", "o") +  // spo_oid between 116 and 117
                   str_field("0075", "bn") + str_field("0076", "bv") + str_field("0077", "bo") +
                   str_field("0079", "u") +
                   from_hex("007A 09 00") +                        // no opt_params
                   str_field("007B", "x") + str_field("007C", "2003-04-05 06:07:08") + str_field("007D", "un") +
                   from_hex("FFFF");
    EXPECT_EQ(ulvex_test::show_hex(golden), ulvex_test::show_hex(ulvex_test::encoded(&r)));

    // And back: every value, and the same bytes again.
    int error = -1;
    auto back = decode_report(golden, &error);
    ASSERT_TRUE(back);
    EXPECT_EQ(0, error);
    // Encoding the decoded report again covers every field in one comparison; the getters below
    // then spot-check that values came back under the right names.
    EXPECT_EQ(golden, ulvex_test::encoded(back.get()));
    EXPECT_EQ("1234.567", text_of(back->get_distribution_id()));
    EXPECT_EQ("bo", text_of(back->get_base_oid()));
    EXPECT_EQ(0x4020000, back->get_state());
    EXPECT_EQ(5, back->get_status());
    EXPECT_EQ(1, back->get_exception());
    EXPECT_EQ("2003-04-05 06:07:08", text_of(back->get_exec_time()));
}

TEST_F(ReportTest, RoundTripKeepsTheProtocolKind) {
    // Each class name is paired with the number that scripted_factory records when the matching
    // create method is called.
    const struct {
        const char *last;
        int op;
    } kinds[] = {{"CmProxyStandardLogProtocol", 1}, {"CmProxyBulkLogProtocol", 2}, {"CmProxyDeleteDbEntries", 3},
                 {"CmProxyDeleteDbEntry", 4},       {"CmProxyAddDbEntry", 5},      {"CmProxyEditDbEntry", 6},
                 {"CmProxyExtLogProtocol", 7},      {"CmProxyDMLogProtocol", 8},   {"CmProxyInventoryLogProtocol", 9},
                 {"CmProxySendAnEvent", 10},        {"CmProxyPostLogProtocol", 11}, {"CmProxyPublish", 12},
                 {"CmVorn2DBLogProtocol", 13},      {"CmProxyWebProtocol", 14},    {"CmProxyDeviceLogProtocol", 15}};
    for (const auto &k : kinds) {
        std::string name = std::string("com.corvex.zq.cmObjects.") + k.last;
        // The proxy is built from its class name alone: the record has a header and an end mark
        // but no fields, not even the base one.
        bytes record = from_hex("01") + utf_form(name) + from_hex("00000001 FFFF");
        std::unique_ptr<codable> proto(ulvex_test::decoded(record));
        ASSERT_TRUE(proto) << k.last;
        // release() hands the protocol over to the report, which owns it from here on.
        report r(dynamic_cast<log_protocol *>(proto.release()));
        fill(r);
        // With the 5 from fill, the file and mail channels would count as done and be skipped.
        r.set_status(0);
        bytes once = ulvex_test::encoded(&r);
        auto back = decode_report(once);
        ASSERT_TRUE(back) << k.last;
        EXPECT_EQ(once, ulvex_test::encoded(back.get())) << k.last;
        // The host is shared by all passes of the loop, so calls from the previous kind must go
        // before the exact comparison below.
        host.factory_calls.clear();
        back->set_factory(&factory);
        back->do_log();
        EXPECT_EQ((std::vector<int>{k.op}), host.factory_calls) << k.last;
        // No failures are scripted, so all five channels succeed in one do_log and the status
        // becomes -1, finished.
        EXPECT_EQ(-1, back->get_status());
    }
}

TEST(Report, MissingFieldsKeepTheirDefaults) {
    // Fields 0, 100 and 112 (null record) only.
    bytes b = from_hex("01") + utf_form("com.corvex.zq.cmObjects.CmReport") + from_hex("00000001") +
              from_hex("0000 04 00000001") + str_field("0064", "1.2") + from_hex("0070 09 00 FFFF");
    auto r = decode_report(b);
    ASSERT_TRUE(r);
    EXPECT_EQ("1.2", text_of(r->get_distribution_id()));
    EXPECT_TRUE(r->get_name().empty());
    EXPECT_EQ(19u, r->get_exec_time().size());
    EXPECT_EQ(0, r->get_status());
    EXPECT_EQ(0, r->is_executable());  // no protocol
    r->do_log();                       // nothing to deliver through
    EXPECT_EQ(0, r->get_status());
}

TEST(Report, ProtocolFieldOfAnotherClassFailsTheDecoding) {
    // The nested string record is well formed; only its class is wrong for field 0070. The decoder
    // must therefore check the type of the object it read, not just its bytes.
    bytes b = from_hex("01") + utf_form("com.corvex.zq.cmObjects.CmReport") + from_hex("00000001") +
              from_hex("0000 04 00000001") + from_hex("0070 09") + ulvex_test::ustring_record("not a protocol") +
              from_hex("FFFF");
    // Starts at 0 so that the non-zero check below can only pass if decoding set it.
    int error = 0;
    auto r = decode_report(b, &error);
    EXPECT_FALSE(r);
    EXPECT_NE(0, error);
}

TEST_F(ReportTest, BackReferencesAreCopiedNotShared) {
    // Objects are numbered in the order they are read: the report is 0 and the protocol that
    // follows is 1. A nested record starting with 02 refers to such a number. Neither head nor
    // proxy ends the report's record, so each case adds its own last field and FFFF.
    const bytes head = from_hex("01") + utf_form("com.corvex.zq.cmObjects.CmReport") + from_hex("00000001") +
                       from_hex("0000 04 00000001") + str_field("0069", "ep1");
    const bytes proxy = from_hex("0070 09 01") + utf_form(k_proxy_name) + from_hex("00000001 FFFF");
    {
        // opt_params refers to the protocol (object 1).
        auto r = decode_report(head + proxy + from_hex("007A 09 02 00000001 FFFF"));
        ASSERT_TRUE(r);
        ASSERT_NE(nullptr, r->get_opt_params());
        EXPECT_STREQ(k_proxy_name, r->get_opt_params()->codable_name());
        r->set_factory(&factory);
        r->do_log();
        EXPECT_EQ(-1, r->get_status());
        // The gaps come from empty values: two spaces before ep1 surround the empty distribution
        // id, and four after it surround the empty name, version and message. The class name at
        // the end shows that the copied holder reached the real protocol.
        EXPECT_NE(std::string::npos, delivered().find("1 file  ep1    0 0 0 " + std::string(k_proxy_name)));
    }
    {
        // opt_params refers to the report itself (object 0).
        auto r = decode_report(head + proxy + from_hex("007A 09 02 00000000 FFFF"));
        ASSERT_TRUE(r);
        ASSERT_NE(nullptr, r->get_opt_params());
        // Sharing the pointer would make the report the owner of itself, so the holder has to be a
        // different object.
        EXPECT_NE(r.get(), r->get_opt_params());
        EXPECT_STREQ("com.corvex.zq.cmObjects.CmReport", r->get_opt_params()->codable_name());
    }
    {
        // The protocol field refers to the report itself: not a protocol.
        int error = 0;
        auto r = decode_report(head + from_hex("0070 09 02 00000000 FFFF"), &error);
        EXPECT_FALSE(r);
        EXPECT_NE(0, error);
    }
    {
        // A reference to no object.
        int error = 0;
        // Only object 0 has been read at this point, so number 5 matches nothing.
        auto r = decode_report(head + from_hex("0070 09 02 00000005 FFFF"), &error);
        EXPECT_FALSE(r);
        EXPECT_NE(0, error);
    }
}

TEST_F(ReportTest, DoLogWithScriptedFailuresPerChannel) {
    report r(new proxy_standard_log_protocol());
    fill(r);
    r.set_status(0);
    r.set_factory(&factory);
    host.fails[2] = 1;               // mail fails once
    host.fails[4] = never_succeeds;  // notice always
    r.do_log();
    // Each finished channel adds its bit: file 1, db 2, event 8, together 11. Mail (4) and notice
    // are still open, and a failing channel does not stop the ones after it.
    EXPECT_EQ(11, r.get_status());  // file, db, event
    r.do_log();
    // Mail adds 4, giving 15. Notice was tried again and failed again.
    EXPECT_EQ(15, r.get_status());  // mail now too
    // Every do_log asks the factory for a fresh real protocol, and the next check shows that none
    // outlives the call.
    EXPECT_EQ((std::vector<int>{1, 1}), host.factory_calls);
    EXPECT_EQ(host.made, host.destroyed);

    // The status travels: a report read back tries only the notice channel.
    host.fails[4] = 0;
    // Forgets the tries made so far, so that the list below holds only those of the decoded
    // report.
    host.tries.clear();
    auto back = decode_report(ulvex_test::encoded(&r));
    ASSERT_TRUE(back);
    EXPECT_EQ(15, back->get_status());
    back->do_log();  // no factory yet: nothing delivered
    EXPECT_EQ(15, back->get_status());
    back->set_factory(&factory);
    back->do_log();
    // Once the last open channel succeeds, the status is the single value -1 and not a sum of
    // bits.
    EXPECT_EQ(-1, back->get_status());
    EXPECT_EQ((std::vector<std::string>{"1:notice"}), host.tries);
    EXPECT_EQ((std::vector<int>{1, 1, 1}), host.factory_calls);

    // A finished report calls no channel, though the factory is asked.
    host.tries.clear();
    back->do_log();
    EXPECT_TRUE(host.tries.empty());
    EXPECT_EQ(-1, back->get_status());

    // The numbers are state, operation type and operation mode in decimal: 0x4020000 is 67239936,
    // and undoable is 16 (00000010 in the golden bytes).
    const std::string v = "1234.567 ep1 pkg 1.0 m 67239936 3 16";
    // The lines follow the order of success over three deliveries: file, db and event first, then
    // mail, then notice from the decoded report. Failed tries leave no line.
    EXPECT_EQ("1 file " + v + "\n1 db " + v + "\n1 event " + v + "\n1 mail " + v + "\n1 notice " + v + "\n",
              delivered());
}

TEST_F(ReportTest, TheProtocolSeesTheValuesSetLast) {
    report r(new proxy_dm_log_protocol());
    // The factory is set before any of the values, so the delivered lines show that values are
    // handed over at delivery and not when the factory is set.
    r.set_factory(&factory);
    r.set_distribution_id(ustring("5.6"));
    r.set_endpoint_name(ustring("ep2"));
    r.set_name(ustring("a"));
    r.set_version(ustring("2"));
    r.set_message(ustring("hello"));
    // Only db fails in the first run, so it is the only channel left for the second, and its line
    // alone carries "again".
    host.fails[1] = never_succeeds;
    r.do_log();
    r.set_message(ustring("again"));
    host.fails[1] = 0;
    r.do_log();
    EXPECT_EQ("8 file 5.6 ep2 a 2 hello 0 0 0\n8 mail 5.6 ep2 a 2 hello 0 0 0\n8 event 5.6 ep2 a 2 hello 0 0 0\n"
              "8 notice 5.6 ep2 a 2 hello 0 0 0\n8 db 5.6 ep2 a 2 again 0 0 0\n",
              delivered());
}

TEST_F(ReportTest, ToTextAndRemove) {
    report r(new proxy_standard_log_protocol());
    fill(r);
    // Status 1 means that the file channel is done, which is why the listing below names only the
    // other four.
    r.set_status(1);
    // The listing needs the factory too: "logger1" is the name given by the real protocol of kind
    // 1.
    r.set_factory(&factory);
    formatter fmt(nullptr);

    filter all;
    text_sink listed;
    r.to_text(all, listed.w(), fmt);
    EXPECT_EQ("1234.567 logger1 [ db, mail, qev, notice ] ep1\n", listed.text());

    filter other;
    // The report's endpoint is ep1, so this filter does not match; neither listing nor removal may
    // print anything or touch the status.
    other.add_target_name("ep2");
    text_sink none;
    r.to_text(other, none.w(), fmt);
    r.remove(other, none.w(), fmt);
    EXPECT_EQ("", none.text());
    EXPECT_EQ(1, r.get_status());

    text_sink removed;
    r.remove(all, removed.w(), fmt);
    EXPECT_EQ(-1, r.get_status());
    // The brackets are empty because the line shows the report after removal has marked every
    // channel as done.
    EXPECT_EQ("1234.567 logger1 [  ] ep1\n", removed.text());
    text_sink twice;
    // A report that is already finished is passed over, so removing it twice prints only one line.
    r.remove(all, twice.w(), fmt);
    EXPECT_EQ("", twice.text());

    text_sink hidden;
    r.to_text(all, hidden.w(), fmt);
    EXPECT_EQ("", hidden.text());
    // The default filter hides finished reports; one built with 1 lets them through.
    filter deleted(1);
    text_sink shown;
    r.to_text(deleted, shown.w(), fmt);
    EXPECT_EQ("1234.567 logger1 [  ] ep1\n", shown.text());

    // Removed means finished: nothing is delivered any more.
    host.tries.clear();
    r.do_log();
    EXPECT_TRUE(host.tries.empty());
}

TEST_F(ReportTest, CopiesAreIndependent) {
    std::unique_ptr<report> source(new report(new proxy_standard_log_protocol()));
    fill(*source);
    source->set_status(0);
    source->set_opt_params(new ustring("holder"));
    // Set before cloning, so that the copy gets its factory from this one; set_factory is not
    // called on the copy.
    source->set_factory(&factory);
    std::unique_ptr<codable> c(source->clone());
    report *copy = dynamic_cast<report *>(c.get());
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(source->get_opt_params(), copy->get_opt_params());
    EXPECT_EQ(ulvex_test::encoded(source.get()), ulvex_test::encoded(copy));
    // The copy's protocol uses the copy factory (here the same) and the copy's holder.
    source.reset();
    copy->do_log();
    EXPECT_EQ(-1, copy->get_status());
    EXPECT_NE(std::string::npos, delivered().find("com.corvex.zq.cmObjects.ustring"));
    // 16 is the request for the factory the copy will use; 1 is the copy's own delivery through
    // it.
    EXPECT_EQ((std::vector<int>{16, 1}), host.factory_calls);
}

TEST_F(ReportTest, ReplacedHolderIsNotReachedThroughTheProtocol) {
    report r(new proxy_standard_log_protocol());
    r.set_opt_params(new ustring("first"));
    // The protocol has to follow this change: a pointer kept to the first holder would dangle, and
    // both the clone and the delivery below would reach it.
    r.set_opt_params(new ::pair(ustring("a"), ustring("b")));  // the first is destroyed
    std::unique_ptr<codable> copy(r.clone());                 // copies the protocol's holder too
    ASSERT_TRUE(copy);
    r.set_factory(&factory);
    r.do_log();
    EXPECT_NE(std::string::npos, delivered().find("com.corvex.zq.cmObjects.Pair"));
    r.set_protocol(new proxy_standard_log_protocol());
    r.set_opt_params(nullptr);
    r.set_factory(&factory);
    // The first delivery finished the report; without this reset do_log would try no channel and
    // the run without a holder would test nothing.
    r.set_status(0);
    r.do_log();
    EXPECT_EQ(-1, r.get_status());
}

// Returns the report's own address under another type, so the test can recognise it. Nothing is
// allocated, and the result must only be compared, not used as a policy.
NotificationPolicy *fake_policy(report *r) { return reinterpret_cast<NotificationPolicy *>(r); }

TEST(Report, PolicyComesFromTheRegisteredMaker) {
    report r;
    EXPECT_EQ(nullptr, r.createNotificationPolicy());
    report::set_policy_maker(&fake_policy);
    EXPECT_EQ(reinterpret_cast<NotificationPolicy *>(&r), r.createNotificationPolicy());
    // The maker is static and so shared by all reports; left in place, it would still be there for
    // tests that run later in the same process.
    report::set_policy_maker(nullptr);
}

TEST(Report, SetDataLeavesAPlainReportUnchanged) {
    report r(new proxy_standard_log_protocol());
    fill(r);
    // Comparing encodings covers every field that travels, without a getter check for each.
    bytes before = ulvex_test::encoded(&r);
    r.set_data(nullptr, nullptr);
    EXPECT_EQ(before, ulvex_test::encoded(&r));
}

TEST(Report, LongExitCodesTravelWhole) {
    report r;
    // 1000 is 0x03E8, so the length needs both of its bytes.
    std::string long_text(1000, 'z');
    r.set_exit_codes_msg(ustring(long_text.c_str()));
    auto back = decode_report(ulvex_test::encoded(&r));
    ASSERT_TRUE(back);
    EXPECT_EQ(long_text, text_of(back->get_exit_codes_msg()));
}

}  // namespace
