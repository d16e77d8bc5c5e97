// Tracing set up from the configuration file and from a variable list. Set
// up once per process, so every case runs in a forked child.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "config/variable_list.h"
#include "config_test_support.h"
#include "tracing/q_profiler.h"
#include "text/trace.h"
#include "text/traced.h"
#include "text/ustring.h"

namespace {

using namespace config_test;

// Source of the entry line that the first test looks for in its trace file.
void traced_call() { TRACED("settings::traced_call", 5); }

using ulvex_test::trace_files;

// Works with three directories: `home` holds the configuration, `traces` is the configured
// product_dir, and `other` is reached only through an argument or DBDIR. Where a trace file turns
// up therefore tells which setting won. SetUp only builds the names; prepare() creates the
// directories.
class TraceSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        home = dir.path + "/home";
        traces = dir.path + "/traces";
        other = dir.path + "/other";
    }

    // HOME/.zrpis/zrpis.ini with the product directory `traces` and the settings.
    void prepare(const std::string &settings) {
        // mkdir fails on an existing directory, so prepare() works once per test; a test that
        // needs a second configuration rewrites zrpis.ini itself.
        ASSERT_EQ(0, ::mkdir(home.c_str(), 0700));
        ASSERT_EQ(0, ::mkdir((home + "/.zrpis").c_str(), 0700));
        ASSERT_EQ(0, ::mkdir(traces.c_str(), 0700));
        ASSERT_EQ(0, ::mkdir(other.c_str(), 0700));
        // The settings land in the [#MOBILE] section, so each must end in a newline or the
        // [#GENERIC] header would join its line.
        write_file(home + "/.zrpis/zrpis.ini", "[#MOBILE]\nproduct_dir=" + traces +
                                                   "\nimport_libraries=spd,libvodra\n" + settings + "[#GENERIC]\n");
        // Directories of mode 0700 admit only their owner, so what root has made is handed to the
        // ordinary user.
        if (::geteuid() == 0) {
            for (const std::string &p : {home, home + "/.zrpis", home + "/.zrpis/zrpis.ini", traces, other})
                ASSERT_EQ(0, ::chown(p.c_str(), nobody, nobody));
        }
    }

    // What `body` sets in the tracing state stays in the child, so level and size are checked
    // inside it, and the parent looks only at the files left behind.
    int user(const std::function<int()> &body) { return as_user(dir.path, home, body); }

    temp_dir dir;
    std::string home, traces, other;
};

TEST_F(TraceSettingsTest, LevelSizeAndStyleComeFromTheConfiguration) {
    prepare("trace_level=5\ntrace_size=54321\ntrace_style=0\n");
    EXPECT_CHILD_OK(user([] {
        trace::initialize("cfgtrace", nullptr);
        EXPECT_EQ(5, trace::level());
        // Differs from the 1000000 that applies without a trace_size, so the value must have come
        // from the file.
        EXPECT_EQ(54321u, trace::_trace_size);
        traced_call();
        trace::terminate();
        return 0;
    }));
    std::vector<std::string> files = trace_files(traces);
    ASSERT_EQ(1u, files.size());
    EXPECT_NE(std::string::npos, files[0].find("settings::traced_call >>>> ENTRY >>>>> \n"));
    EXPECT_TRUE(trace_files(other).empty());
}

TEST_F(TraceSettingsTest, DirectoryArgumentWinsAndLevelZeroWritesNothing) {
    prepare("trace_level=4\n");
    EXPECT_CHILD_OK(user([&] {
        // `traces` is still configured as product_dir, but the argument takes precedence over it.
        trace::initialize("cfgtrace", other.c_str());
        EXPECT_EQ(4, trace::level());
        EXPECT_EQ(1000000u, trace::_trace_size);
        trace::terminate();
        return 0;
    }));
    // No traced call was made: setting up and terminating at level 4 is enough to leave one file.
    EXPECT_EQ(1u, trace_files(other).size());
    EXPECT_TRUE(trace_files(traces).empty());

    write_file(home + "/.zrpis/zrpis.ini", "[#MOBILE]\nproduct_dir=" + traces + "\ntrace_level=0\n[#GENERIC]\n");
    EXPECT_CHILD_OK(user([&] {
        // Null before initialize and set after it, which shows that initialize creates the
        // profiler even at level 0.
        EXPECT_EQ(nullptr, q_profiler::get_instance());
        trace::initialize("quiet", nullptr);
        EXPECT_EQ(0, trace::level());
        EXPECT_NE(nullptr, q_profiler::get_instance()) << "the profiler exists whatever the level";
        traced_call();
        q_profiler::finalize();
        return 0;
    }));
    EXPECT_TRUE(trace_files(traces).empty());
}

TEST_F(TraceSettingsTest, WebInterfaceTakesTheList) {
    // No case below expects level 6, so a level taken from the configuration file would fail the
    // checks.
    prepare("trace_level=6\n");  // never read on this path
    // The cases fix the order of choice: product_dir if that directory exists, otherwise DBDIR. An
    // empty trace_size gives 1000000, and a missing or empty trace_level counts as 0 and leaves no
    // file.
    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> vars;
        const char *dbdir;  // null: unset
        int level;
        unsigned size;
        const std::string *where;  // null: no file
    } cases[] = {
        {"product_dir and level", {{"product_dir", traces}, {"trace_level", "4"}, {"trace_size", "777"}},
         nullptr, 4, 777u, &traces},
        {"missing directory falls to DBDIR",
         {{"product_dir", dir.path + "/none"}, {"trace_level", "5"}}, other.c_str(), 5, 1000000u, &other},
        {"no directory value, DBDIR", {{"trace_level", "3"}, {"trace_size", ""}}, other.c_str(), 3, 1000000u,
         &other},
        {"no level", {{"product_dir", traces}}, nullptr, 0, 1000000u, nullptr},
        {"empty level", {{"product_dir", traces}, {"trace_level", ""}}, nullptr, 0, 1000000u, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_CHILD_OK(user([&] {
            // Set in the child only, so the next case does not inherit it.
            if (c.dbdir) ::setenv("DBDIR", c.dbdir, 1);
            variable_list list(nullptr);
            for (const auto &v : c.vars) list.put(ustring(v.first.c_str()), ustring(v.second.c_str()));
            trace::initialize_webui("webui", list);
            EXPECT_EQ(nullptr, q_profiler::get_instance()) << "no profiler on this path";
            EXPECT_EQ(c.level, trace::level());
            EXPECT_EQ(c.size, trace::_trace_size);
            traced_call();
            trace::terminate();
            // Once set up, later calls change nothing.
            trace::initialize("again", traces.c_str());
            EXPECT_EQ(c.level, trace::level());
            return 0;
        }));
        size_t in_traces = trace_files(traces).size(), in_other = trace_files(other).size();
        // `where` is compared by address with the fixture's members, not by text; null matches
        // neither, so both counts must be 0.
        EXPECT_EQ(c.where == &traces ? 1u : 0u, in_traces);
        EXPECT_EQ(c.where == &other ? 1u : 0u, in_other);
        // Each case starts without trace files.
        for (const std::string &d : {traces, other}) {
            // The error_code overloads report failure without throwing. Without this cleanup the
            // file of the first case would still lie in `traces` when "no level" expects none
            // there.
            std::error_code ec;
            for (auto &e : std::filesystem::directory_iterator(d, ec)) std::filesystem::remove(e.path(), ec);
        }
    }
}

}  // namespace
