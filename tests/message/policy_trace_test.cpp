// The report dumps a policy writes to the trace, in a child: tracing is set
// up once per process.
#include <gtest/gtest.h>


#include <string>

#include "actions/operation_vocabulary.h"
#include "message/ZRPNotificationPolicy.h"
#include "report/proxy_standard_log_protocol.h"
#include "report/report.h"
#include "report/report_test_support.h"
#include "text/trace.h"

namespace {


// Each search starts one character after the last match, so overlapping matches count: a row of 61
// stars would hold two runs of 60.
int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(PolicyTrace, DumpsBeforeDeliveringAndOnEveryStatusQuestion) {
    ulvex_test::temp_dir dir("ptrace");
    // The settings made in the child, the trace and the static factory, end with it, so nothing
    // has to be put back here.
    int rc = ulvex_test::run_in_child([&]() -> int {
        trace::initialize("pt", dir.path().c_str(), 5, 10000000, 0);
        report_test::host_state host;
        host.log_path = dir / "delivered";
        report_test::scripted_factory factory(host);
        ZRPNotificationPolicy::set_factory(&factory);
        {
            report *r = new report(new proxy_standard_log_protocol());
            r->set_distribution_id(ustring("7.7"));
            r->set_name(ustring("pkg"));
            r->set_operation_mode(mode::undoable);
            r->set_state(3);
            ZRPNotificationPolicy p(r);
            p.execute();  // not disposable: one dump through is_disposable, one before delivering
            // Asking for the status writes a dump too, the third of the four.
            p.get_status();
            p.execute();  // finished now: one dump, nothing delivered (4 in all)
            ZRPNotificationPolicy bare;
            bare.get_status();
        }
        // The trace is closed before its files are read back.
        trace::terminate();
        std::string t = ulvex_test::trace_text(dir.path());
        EXPECT_EQ(4, count_of(t, "dist_id=7.7 name=pkg version= \n"));
        size_t second = t.find("dist_id=7.7", t.find("dist_id=7.7") + 1);
        // The first execute writes two dumps; the second one must already be there when delivery
        // starts.
        EXPECT_LT(second, t.find("report::do_log"));
        EXPECT_NE(std::string::npos, t.find("opmode=16 optype=0 \n"));
        EXPECT_NE(std::string::npos, t.find("state= 3  "));
        // The status is -1 only after the first execute has delivered, so this text comes from one
        // of the later dumps.
        EXPECT_NE(std::string::npos, t.find("exception=0 primary=0 status=-1 \n"));
        // Two rows of 60 stars for each of the four dumps.
        EXPECT_EQ(8, count_of(t, std::string(60, '*')));
        // The policy without a report writes this line in place of a dump.
        EXPECT_EQ(1, count_of(t, "report not set"));
        return 0;
    });
    EXPECT_EQ(0, rc);
}

}  // namespace
