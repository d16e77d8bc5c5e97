/*
 * Checks how vorn2_report and dm_report keep a property object and an optional list of them in a
 * data file, while the encoded report carries only the path of that file, in field 200. The main
 * path is set_data, which writes the file into the queue directory, then encoding and decoding of
 * the report, then the static get_data, which reads the file back. Tests that touch files run
 * their body through in_work_dir, whose "/message/" subdirectory is the queue directory. Other
 * cases cover a missing file, a failed write, a raised exception and paths that decoding must
 * drop. The exception frame depth is compared with 0 after get_data, since a frame left open would
 * outlive the call.
 */
#include "report/vorn2_report.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <memory>
#include <regex>
#include <string>

#include "base/sys_fault.h"
#include "platform/eh.h"
#include "platform/mg_mem.h"
#include "platform/properties.h"
#include "report/dm_report.h"
#include "report/proxy_dm_log_protocol.h"
#include "report/queue_directory.h"
#include "report_test_support.h"

namespace {

using report_test::in_work_dir;
using report_test::text_of;
using ulvex_test::bytes;
using ulvex_test::from_hex;
using ulvex_test::operator+;
using ulvex_test::utf_form;

// Class names as the record headers carry them. Decoding picks the type to create by this name,
// which the dynamic_casts below rely on.
const char *const k_vorn2 = "com.corvex.zq.cmObjects.CmVorn2Report";
const char *const k_dm = "com.corvex.zq.cmObjects.CmDMReport";

class Vorn2ReportTest : public ulvex_test::temp_dir_test {
protected:
    const char *tag() const override { return "vorn2-report"; }
};

// A report's record with field 200 holding `path`.
bytes record_with_path(const char *name, const std::string &path) {
    report plain;
    plain.set_exec_time(ustring("2003-04-05 06:07:08"));
    // The fields common to all reports come from encoding a plain report, so only field 200 is
    // spelled out here: 00C8 is 200 in hex. FFFF is added by hand because fields_of returns the
    // fields without the end of the record.
    return report_test::record_header(name) + report_test::fields_of(ulvex_test::encoded(&plain)) +
           from_hex("00C8 08") + utf_form(path) + from_hex("FFFF");
}

TEST(Vorn2Report, GoldenBytesOfANewReport) {
    vorn2_report v;
    v.set_exec_time(ustring("2003-04-05 06:07:08"));
    // A new report has no data file yet, so the expected record holds an empty path. Both sides
    // are given the same execution time, so the bytes can be compared whole.
    EXPECT_EQ(ulvex_test::show_hex(record_with_path(k_vorn2, "")), ulvex_test::show_hex(ulvex_test::encoded(&v)));
    dm_report d;
    d.set_exec_time(ustring("2003-04-05 06:07:08"));
    EXPECT_EQ(ulvex_test::show_hex(record_with_path(k_dm, "")), ulvex_test::show_hex(ulvex_test::encoded(&d)));
    // The prefix starts the name of the data file, with six digits after it, as in vn2000001 or
    // dm123456.
    EXPECT_EQ("vn2", text_of(v.get_file_prefix()));
    EXPECT_EQ("dm", text_of(d.get_file_prefix()));
}

// The values hold a tab, a newline and a backslash, so the round trip shows that these survive the
// data file. The caller frees the object.
_sequence_BXQ_Vorn2_Property *sample_props() {
    _sequence_BXQ_Vorn2_Property *p = properties_new();
    properties_put(p, "target", "ep\t1");
    properties_put(p, "note", "two\nlines \\ back");
    return p;
}

// Three entries with the offsets 0, 512 and 1024. The caller frees the list.
_sequence_sequence_BXQ_Vorn2_Property *sample_list() {
    _sequence_sequence_BXQ_Vorn2_Property *l = properties_list_new();
    for (int i = 0; i < 3; ++i) {
        _sequence_BXQ_Vorn2_Property *s = properties_new();
        properties_put(s, "segment", std::to_string(i).c_str());
        properties_put(s, "offset", std::to_string(i * 512).c_str());
        properties_list_append(l, s);
        // After the append, s is still this loop's to free; the list remains usable without it.
        properties_free(s);
    }
    return l;
}

// The properties saved by set_data come back through get_data, the list
// without its key in the object; the file lies in the queue directory.
TEST_F(Vorn2ReportTest, PropertiesRoundTripThroughTheDataFile) {
    int rc = in_work_dir(dir, [&](const std::string &work) -> int {
        const std::string queue = work + "/message/";
        EXPECT_EQ(queue, queue_directory::get_work_dir().mbcs_str());
        // Counted after the first call of get_work_dir, so whatever that call keeps allocated is
        // already in the number. The inner block must release everything it creates before the
        // second count, which is why the reports and smart pointers live inside it.
        long blocks = mg_test_live_blocks();
        {
            _sequence_BXQ_Vorn2_Property *props = sample_props();
            _sequence_sequence_BXQ_Vorn2_Property *list = sample_list();
            vorn2_report v(new proxy_dm_log_protocol());
            v.set_data(props, list);
            const std::string path = v.get_data_file().mbcs_str();
            EXPECT_TRUE(std::regex_match(path, std::regex(".*/message/vn2[0-9]{6}"))) << path;
            EXPECT_EQ(0u, path.find(queue));
            // props keeps the entry; both stay the caller's.
            _sequence_sequence_BXQ_Vorn2_Property *kept = properties_get_properties_list(props, vorn2_report::properties_list_key);
            EXPECT_NE(nullptr, kept);
            // This list is freed in addition to props and list, so the lookup hands out one that
            // belongs to the caller.
            properties_list_free(kept);
            properties_free(props);
            properties_list_free(list);

            // Through a file as a message file carries it: field 200 names the data file.
            const std::string rec = work + "/v.rec";
            EXPECT_TRUE(report_test::encode_to_file(&v, rec));
            std::unique_ptr<codable> c(report_test::decode_from_file(rec));
            vorn2_report *back = dynamic_cast<vorn2_report *>(c.get());
            // The distinct return codes tell which step ended the child early, and they keep the
            // lines below from using a null pointer.
            if (back == nullptr) return 10;
            EXPECT_EQ(path, back->get_data_file().mbcs_str());

            _sequence_BXQ_Vorn2_Property *got = nullptr;
            _sequence_sequence_BXQ_Vorn2_Property *got_list = nullptr;
            vorn2_report::get_data(&got, &got_list, back->get_data_file());
            if (got == nullptr || got_list == nullptr) return 11;
            EXPECT_STREQ("ep\t1", properties_get(got, "target"));
            EXPECT_STREQ("two\nlines \\ back", properties_get(got, "note"));
            EXPECT_EQ(nullptr, properties_get_properties_list(got, vorn2_report::properties_list_key));
            EXPECT_EQ(3u, got_list->_length);
            // The last entry was built with i = 2, hence 2 * 512 = 1024; this also shows that the
            // order of the list is kept.
            EXPECT_STREQ("1024", properties_get(got_list->_buffer[2], "offset"));
            EXPECT_EQ(0, eh_test_depth());
            properties_free(got);
            properties_list_free(got_list);

            // Copies name the same file; destroying them leaves it.
            std::unique_ptr<codable> copy(back->clone());
            EXPECT_EQ(path, static_cast<vorn2_report *>(copy.get())->get_data_file().mbcs_str());
            // The copy goes first, then the decoded original. Neither destructor may remove the
            // file, as another report or a message file can still name it.
            copy.reset();
            c.reset();
            EXPECT_TRUE(ulvex_test::exists(path));
        }
        EXPECT_EQ(blocks, mg_test_live_blocks());
        return 0;
    });
    EXPECT_EQ(0, rc);
}

TEST_F(Vorn2ReportTest, NoListAndMissingFile) {
    int rc = in_work_dir(dir, [&](const std::string &) -> int {
        _sequence_BXQ_Vorn2_Property *props = sample_props();
        dm_report d;
        d.set_data(props, nullptr);
        // Freed before the file is read back, so what get_data returns below can only come from
        // the file.
        properties_free(props);
        const std::string path = d.get_data_file().mbcs_str();
        EXPECT_TRUE(std::regex_match(path, std::regex(".*/message/dm[0-9]{6}"))) << path;

        _sequence_BXQ_Vorn2_Property *got = nullptr;
        _sequence_sequence_BXQ_Vorn2_Property *stale = sample_list();
        _sequence_sequence_BXQ_Vorn2_Property *list = stale;  // an output only: overwritten
        vorn2_report::get_data(&got, &list, d.get_data_file());
        // get_data overwrites the pointer without freeing what it pointed to, so the old list has
        // to be released through stale.
        properties_list_free(stale);
        EXPECT_EQ(nullptr, list);
        EXPECT_STREQ("ep\t1", properties_get(got, "target"));
        properties_free(got);

        // No file: an empty object, no list, the frame closed again.
        got = nullptr;
        // The added "x" makes a name that does not exist. The caller still gets an object to free,
        // just with no entries.
        vorn2_report::get_data(&got, &list, zq_pathname((path + "x").c_str()));
        EXPECT_NE(nullptr, got);
        EXPECT_EQ(nullptr, list);
        EXPECT_EQ(0u, got->_length);
        EXPECT_EQ(0, eh_test_depth());
        properties_free(got);
        return 0;
    });
    EXPECT_EQ(0, rc);
}

// The host's frame around get_data: plain C, nothing with a destructor
// alive between the setjmp and the raise.
int code_reaching_the_host(_sequence_BXQ_Vorn2_Property **props, _sequence_sequence_BXQ_Vorn2_Property **list,
                           const zq_pathname *path) {
    eh_frame f;
    volatile int code = 0;  // set after the longjmp
    eh_push_try(&f);
    // setjmp returns 0 on the direct call. A raise that get_data does not take jumps back here
    // with another value, and f.code then holds its number. Both branches reach eh_pop_try, so the
    // frame is closed either way, and a result of 0 means that nothing was raised to this level.
    if (setjmp(f.env) == 0) {
        vorn2_report::get_data(props, list, *path);
    } else {
        code = f.code;
    }
    eh_pop_try(&f);
    return code;
}

TEST_F(Vorn2ReportTest, AnExceptionThatIsDeclinedIsPassedOn) {
    int rc = in_work_dir(dir, [&](const std::string &) -> int {
        zq_pathname path("/nowhere");
        _sequence_BXQ_Vorn2_Property *got = nullptr;
        _sequence_sequence_BXQ_Vorn2_Property *list = nullptr;
        properties_test_raise_on_load(-5);  // fatal: eh_catch_all declines it
        EXPECT_EQ(-5, code_reaching_the_host(&got, &list, &path));
        // Depth 0 means that get_data's own frame was closed too before the exception was passed
        // on to the host's frame.
        EXPECT_EQ(0, eh_test_depth());
        EXPECT_EQ(nullptr, list);
        properties_free(got);
        properties_test_raise_on_load(properties_load_error);  // taken by get_data
        EXPECT_EQ(0, code_reaching_the_host(&got, &list, &path));
        properties_free(got);
        return 0;
    });
    EXPECT_EQ(0, rc);
}

TEST_F(Vorn2ReportTest, AFailedSaveLeavesNoDataFile) {
    int rc = in_work_dir(dir, [&](const std::string &work) -> int {
        _sequence_BXQ_Vorn2_Property *props = sample_props();
        vorn2_report v;
        queue_directory::get_work_dir();  // the configuration is written before the faults
        {
            sys::fault::scope faults;
            // Makes the first write fail as if the disk were full. triggered() then proves that
            // the save really reached that write, so the test cannot pass without the fault.
            sys::fault::fail_nth(sys::fault::write_call, 1, ENOSPC);
            v.set_data(props, nullptr);
            EXPECT_TRUE(sys::fault::triggered());
        }
        properties_free(props);
        // A report must not name a file that was not completely written, and the partial file must
        // not stay in the queue directory either.
        EXPECT_TRUE(v.get_data_file().empty());
        EXPECT_TRUE(report_test::names_in(work + "/message").empty());
        return 0;
    });
    EXPECT_EQ(0, rc);
}

// Field 200 comes from a message file: only a data file directly in the
// queue directory, named as set_data names them, is taken.
TEST_F(Vorn2ReportTest, OnlyDataFilesOfTheQueueAreTaken) {
    int rc = in_work_dir(dir, [&](const std::string &work) -> int {
        const std::string q = work + "/message/";
        // vn200001 has five digits after its prefix and vn20000012 has seven, where six are
        // required. The other refused paths have an unknown prefix, letters for digits, a further
        // directory level, a place outside the queue, or are relative or empty.
        const struct {
            std::string path;
            bool taken;
        } cases[] = {
            {q + "vn2000001", true},       {q + "dm123456", true},         {q + "vn200001", false},
            {q + "vn20000012", false},     {q + "xx2000001", false},       {q + "vn2abcdef", false},
            {q + "sub/vn2000001", false},  {q + "../vn2000001", false},    {work + "/vn2000001", false},
            {"/etc/passwd", false},        {"", false},                    {"message/vn2000001", false},
        };
        for (const auto &c : cases) {
            // Each path is tried under both class names, so a dm file is accepted in a vorn2
            // report and the reverse: the prefix need not match the class.
            for (const char *name : {k_vorn2, k_dm}) {
                // Starts at -1 so that the 0 expected below must have been set by the decoding. A
                // refused path is no decoding error; the report arrives with an empty data file.
                int error = -1;
                std::unique_ptr<codable> r(ulvex_test::decoded(record_with_path(name, c.path), &error));
                vorn2_report *v = dynamic_cast<vorn2_report *>(r.get());
                if (v == nullptr) return 10;
                EXPECT_EQ(0, error);
                EXPECT_EQ(c.taken ? c.path : std::string(), v->get_data_file().mbcs_str()) << c.path;
            }
        }
        // A dm report read from a vorn2 report's record differs in its class
        // name and prefix only.
        std::unique_ptr<codable> a(ulvex_test::decoded(record_with_path(k_vorn2, q + "vn2000007")));
        bytes as_dm = record_with_path(k_vorn2, q + "vn2000007");
        // Puts the vorn2 report's fields behind a dm header. The result keeps the path with vn2 in
        // it, while get_file_prefix answers "dm", since the prefix follows the class and not the
        // stored name.
        bytes dm_rec = report_test::record_header(k_dm) + report_test::fields_of(as_dm) + from_hex("FFFF");
        std::unique_ptr<codable> b(ulvex_test::decoded(dm_rec));
        dm_report *d = dynamic_cast<dm_report *>(b.get());
        if (d == nullptr) return 11;
        EXPECT_EQ(q + "vn2000007", d->get_data_file().mbcs_str());
        EXPECT_EQ("dm", text_of(d->get_file_prefix()));
        EXPECT_EQ(report_test::fields_of(ulvex_test::encoded(a.get())), report_test::fields_of(ulvex_test::encoded(d)));
        return 0;
    });
    EXPECT_EQ(0, rc);
}

}  // namespace
