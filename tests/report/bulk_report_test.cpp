#include "report/bulk_report.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "report/proxy_bulk_log_protocol.h"
#include "report_test_support.h"

namespace {

using report_test::host_state;
using report_test::in_work_dir;
using report_test::scripted_factory;
using report_test::text_of;
using ulvex_test::bytes;
using ulvex_test::from_hex;
using ulvex_test::operator+;
using ulvex_test::utf_form;

const char *const k_bulk = "com.corvex.zq.cmObjects.CmBulkReport";
const char *const k_marker = "#BKDT#BKDT#BKDT#BKDT#BKDT#BKDT#BKDT#BKDT#BKDT#BKDT#BKDT#";

class BulkReportTest : public ulvex_test::temp_dir_test {
protected:
    const char *tag() const override { return "bulk-report"; }
};

// "re" and six digits directly in the directory.
bool is_data_file(const std::string &path, const std::string &dir) {
    return std::regex_match(path, std::regex(std::regex_replace(dir, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                                             "/re[0-9]{6}"));
}

TEST_F(BulkReportTest, GoldenBytes) {
    const std::string data = ulvex_test::write_file(at("data"), "first line\nsecond\n");
    // The report's own fields, then the file's lines as bulk text.
    bulk_report b{zq_pathname(data.c_str())};
    b.set_exec_time(ustring("2003-04-05 06:07:08"));
    b.set_name(ustring("pkg"));
    report plain;
    plain.set_exec_time(ustring("2003-04-05 06:07:08"));
    plain.set_name(ustring("pkg"));
    bytes golden = report_test::record_header(k_bulk) + report_test::fields_of(ulvex_test::encoded(&plain)) +
                   from_hex("00C8 08") + utf_form("first line") + utf_form("second") + utf_form(k_marker) +
                   from_hex("00000002") + from_hex("FFFF");
    EXPECT_EQ(ulvex_test::show_hex(golden), ulvex_test::show_hex(ulvex_test::encoded(&b)));
    // The report owns its data file.
    EXPECT_TRUE(ulvex_test::exists(data));
}

TEST_F(BulkReportTest, DestructionRemovesTheDataFileOnly) {
    const std::string data = ulvex_test::write_file(at("data"), "x\n");
    { bulk_report b{zq_pathname(data.c_str())}; }
    EXPECT_FALSE(ulvex_test::exists(data));
    // Built by its factory and never decoded: no file, nothing removed.
    std::unique_ptr<codable> c(make_CmBulkReport());
    ASSERT_NE(nullptr, c);
    EXPECT_TRUE(static_cast<bulk_report *>(c.get())->get_pathname().empty());
}

// A bulk report goes through a file as a message file carries it; every
// decoding makes a data file of its own in the working directory, with the
// same text, and hands its path to the protocol.
TEST_F(BulkReportTest, RoundTripThroughAFileWithItsDataFile) {
    const std::string record = at("bulk.rec");
    int rc = in_work_dir(dir, [&](const std::string &work) -> int {
        std::string text;
        for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + " of the bulk text\n";
        const std::string data = ulvex_test::write_file(work + "/source", text);
        {
            bulk_report b(zq_pathname(data.c_str()), new proxy_bulk_log_protocol());
            b.set_distribution_id(ustring("7.8"));
            EXPECT_TRUE(report_test::encode_to_file(&b, record));
        }
        EXPECT_FALSE(ulvex_test::exists(data));

        int error = -1;
        std::unique_ptr<codable> one(report_test::decode_from_file(record, &error));
        EXPECT_EQ(0, error);
        std::unique_ptr<codable> two(report_test::decode_from_file(record, &error));
        bulk_report *a = dynamic_cast<bulk_report *>(one.get());
        bulk_report *b = dynamic_cast<bulk_report *>(two.get());
        if (a == nullptr || b == nullptr) return 10;
        const std::string pa = a->get_pathname().mbcs_str(), pb = b->get_pathname().mbcs_str();
        EXPECT_TRUE(is_data_file(pa, work)) << pa;
        EXPECT_TRUE(is_data_file(pb, work)) << pb;
        EXPECT_NE(pa, pb);
        EXPECT_EQ(text, ulvex_test::read_file(pa));
        EXPECT_EQ(text, ulvex_test::read_file(pb));
        EXPECT_EQ("7.8", text_of(a->get_distribution_id()));

        // The protocol knows the data file.
        host_state host;
        host.log_path = work + "/delivered.log";
        scripted_factory factory(host);
        a->set_factory(&factory);
        a->do_log();
        EXPECT_NE(std::string::npos, ulvex_test::read_file(host.log_path).find("2 file 7.8     0 0 0 " + pa))
            << ulvex_test::read_file(host.log_path);

        one.reset();
        EXPECT_FALSE(ulvex_test::exists(pa));
        EXPECT_TRUE(ulvex_test::exists(pb));
        two.reset();
        EXPECT_EQ((std::vector<std::string>{"delivered.log"}), report_test::names_in(work));
        return 0;
    });
    EXPECT_EQ(0, rc);
}

// The copy gets a data file of its own with every byte, also a last block
// shorter than the others; a copy that cannot be whole is none.
TEST_F(BulkReportTest, CloneCopiesTheDataFileWhole) {
    int rc = in_work_dir(dir, [&](const std::string &work) -> int {
        std::string text(1300, 'a');
        for (size_t i = 0; i < text.size(); i += 37) text[i] = '\n';
        const std::string data = ulvex_test::write_file(work + "/source", text);
        bulk_report b{zq_pathname(data.c_str())};
        std::unique_ptr<codable> c(b.clone());
        bulk_report *copy = dynamic_cast<bulk_report *>(c.get());
        if (copy == nullptr) return 10;
        const std::string pc = copy->get_pathname().mbcs_str();
        EXPECT_TRUE(is_data_file(pc, work)) << pc;
        EXPECT_EQ(text, ulvex_test::read_file(pc));
        c.reset();
        EXPECT_FALSE(ulvex_test::exists(pc));
        EXPECT_EQ(text, ulvex_test::read_file(data));

        // The source's file is gone: no copy, and no file left behind.
        ::unlink(data.c_str());
        EXPECT_EQ(nullptr, b.clone());
        EXPECT_TRUE(report_test::names_in(work).empty());
        // A report without a data file copies to one without.
        bulk_report none;
        std::unique_ptr<codable> n(none.clone());
        EXPECT_NE(nullptr, n);
        EXPECT_TRUE(report_test::names_in(work).empty());
        return 0;
    });
    EXPECT_EQ(0, rc);
}

TEST_F(BulkReportTest, ACutBulkTextIsADecodingError) {
    int rc = in_work_dir(dir, [&](const std::string &work) -> int {
        report plain;
        bytes b = report_test::record_header(k_bulk) + report_test::fields_of(ulvex_test::encoded(&plain)) +
                  from_hex("00C8 08") + utf_form("one") + utf_form(k_marker) + from_hex("00000005 FFFF");
        int error = 0;
        std::unique_ptr<codable> c(ulvex_test::decoded(b, &error));
        EXPECT_NE(0, error);
        c.reset();
        // Whatever was made, nothing stays behind.
        EXPECT_TRUE(report_test::names_in(work).empty());
        return 0;
    });
    EXPECT_EQ(0, rc);
}

}  // namespace
