// Trace lines of the report, in a child: tracing is set up once per process.
#include <gtest/gtest.h>


#include <string>

#include "report/proxy_standard_log_protocol.h"
#include "report/report.h"
#include "report/vorn2_db_report.h"
#include "report/vorn2_report.h"
#include "platform/properties.h"
#include "report_test_support.h"
#include "text/trace.h"

namespace {

// Set in the inner block while the report still exists, and read after trace::terminate, when the
// report is already gone. Both happen inside the child's lambda.
size_t bytes_of_report = 0;


TEST(ReportTrace, ExitCodesLineShowsTheFirst800Bytes) {
    ulvex_test::temp_dir dir("rtrace");
    int rc = ulvex_test::run_in_child([&]() -> int {
        trace::initialize("rt", dir.path().c_str(), 5, 1000000, 0);
        {
            report r(new proxy_standard_log_protocol());
            // At 1000 bytes the message is 200 longer than a trace line shows, so the clipped
            // trace can be told from the encoded field, which keeps it all.
            r.set_exit_codes_msg(ustring(std::string(1000, 'z').c_str()));
            r.set_status(3);
            bytes_of_report = ulvex_test::encoded(&r).size();
        }
        trace::terminate();
        std::string t = ulvex_test::trace_text(dir.path());
        size_t at = t.find("exit_codes_msg = ");
        EXPECT_NE(std::string::npos, at);
        // EXPECT_NE does not stop the lambda, so without this return the arithmetic below would
        // run on npos.
        if (at == std::string::npos) return 1;
        size_t end = t.find('\n', at);
        // 17 is the length of "exit_codes_msg = ". Were there no newline after it, end would be
        // npos and substr would cut the huge count down to the rest of the text.
        std::string shown = t.substr(at + 17, end - at - 17);
        EXPECT_EQ(std::string(800, 'z'), shown);
        EXPECT_NE(std::string::npos, t.find("report::encode_object status = 3"));
        EXPECT_NE(std::string::npos, t.find("Encoding opt_params... NULL"));
        EXPECT_GT(bytes_of_report, 1000u);  // the field itself is whole
        return 0;
    });
    EXPECT_EQ(0, rc);
}

// The text after `key` on its line.
std::string rest_of_line(const std::string &t, const std::string &key) {
    size_t at = t.find(key);
    if (at == std::string::npos) return "(missing)";
    size_t end = t.find('\n', at);
    return t.substr(at + key.size(), end - at - key.size());
}

TEST(ReportTrace, DistributionDatabaseListsShowTheFirst800Bytes) {
    ulvex_test::temp_dir dir("rtrace");
    int rc = ulvex_test::run_in_child([&]() -> int {
        trace::initialize("rt", dir.path().c_str(), 5, 1000000, 0);
        {
            vorn2_db_report r;
            r.add_error(ustring(std::string(1000, 'e').c_str()));
            r.add_target_by_name(ustring(std::string(1000, 'n').c_str()));
            r.add_target_by_oid(ustring("oid1"));
            // Takes the parameters away, so the next add_error has nowhere to put its message and
            // traces the error line looked for below.
            r.set_opt_params(nullptr);
            r.add_error(ustring("lost"));
        }
        {
            _sequence_BXQ_Vorn2_Property *props = nullptr;
            _sequence_sequence_BXQ_Vorn2_Property *list = nullptr;
            vorn2_report::get_data(&props, &list, zq_pathname("/nowhere/vn2000001"));
            properties_free(props);
        }
        trace::terminate();
        std::string t = ulvex_test::trace_text(dir.path());
        // The search stops at the first match, so this measures the add_error with 1000 bytes and
        // not the later one with "lost".
        EXPECT_EQ(std::string(800, 'e'), rest_of_line(t, "vorn2_db_report::add_error msg="));
        EXPECT_EQ(std::string(800, 'n'), rest_of_line(t, "vorn2_db_report::add_target_by_name added target name="));
        EXPECT_EQ("oid1", rest_of_line(t, "added target oid="));
        EXPECT_NE(std::string::npos, t.find(" [E] vorn2_db_report::add_error opt_params not set"));
        EXPECT_NE(std::string::npos, t.find(" [E] vorn2_report::get_data got an error path=/nowhere/vn2000001"));
        return 0;
    });
    EXPECT_EQ(0, rc);
}

}  // namespace
