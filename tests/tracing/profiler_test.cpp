// Entry-point profiler: profile lines, the end line, the entries list, and
// the cases without a stack or without a profiler.
//
// The profiler is process-wide and reads its settings from the configuration
// file, so every scenario runs in a forked child that has its own HOME (with
// ".zrpis/zrpis.ini" in it) inside a temp directory and, when the test runs
// as root, has dropped to an ordinary user, so that the configuration is
// never looked for in the system's place. Scenarios that need the settings to
// take effect skip when the configuration gives profiler_enabled no effect.
#include "fs/file_handle.h"  // before <fcntl.h>

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "config/base_configuration.h"
#include "fs/file.h"
#include "text/q_entrypoint.h"
#include "tracing/q_profiler.h"
#include "text/traced.h"
#include "text/ustring.h"
#include "support/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define PROFILER_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PROFILER_TEST_ASAN 1
#endif
#endif
#ifdef PROFILER_TEST_ASAN
// The sanitizer's allocator keeps the heap in its place of malloc's.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using ulvex_test::nobody;
using ulvex_test::read_file;
using ulvex_test::write_file;

const int child_skipped = 77;
const char *const end_line = "************** END OF PROFILING **************\n";

// Something is there, a link counting by what it points to.
bool present(const std::string &p) { return ulvex_test::exists(p); }

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The elapsed field of every line (the third) replaced by "N"; the numbers
// themselves go to `elapsed`, in line order.
std::string normalise(const std::string &text, std::vector<long> *elapsed = nullptr) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        size_t c1 = line.find(',');
        size_t c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
        size_t c3 = c2 == std::string::npos ? c2 : line.find(',', c2 + 1);
        if (c3 != std::string::npos && c3 > c2 + 1 &&
            line.find_first_not_of("0123456789", c2 + 1) == c3) {
            if (elapsed) elapsed->push_back(std::stol(line.substr(c2 + 1, c3 - c2 - 1)));
            line.replace(c2 + 1, c3 - c2 - 1, "N");
        }
        out += line;
        if (end < text.size()) out += '\n';
        start = end + 1;
    }
    return out;
}

size_t allocated_bytes() {
#ifdef PROFILER_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// A traced method of the given name, running `body` inside.
void traced_call(const char *name, const std::function<void(q_entrypoint &)> &body) {
    TRACED(name, 5);
    body(ztr_scope_.entry());
}

void traced_leaf(const char *name) { TRACED(name, 5); }

// One temp directory per test: HOME, the working directory and the child's
// current directory all lie in it.
class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = ulvex_test::make_temp_dir("prof");
        ASSERT_FALSE(root.empty()) << "mkdtemp failed";
        home = root + "/home";
        work = root + "/work";
        if (geteuid() == 0) {
            ASSERT_EQ(0, chown(root.c_str(), nobody, nobody));
        }
    }
    void TearDown() override {
        if (!root.empty()) ulvex_test::remove_tree(root);
    }

    // Runs body in a child with the settings below in its configuration file.
    // The result: 0 passed, child_skipped, anything else failed.
    int run_child(const std::string &settings, const std::function<int()> &body) {
        return ulvex_test::as_ordinary_user([&]() -> int {
            setenv("HOME", home.c_str(), 1);
            unsetenv("ZRPIS_INI_SECTION");
            if (mkdir(home.c_str(), 0700) != 0 || mkdir((home + "/.zrpis").c_str(), 0700) != 0 ||
                mkdir(work.c_str(), 0700) != 0 || chdir(root.c_str()) != 0)
                return 101;
            write_file(home + "/.zrpis/zrpis.ini", "[#MOBILE]\nworking_dir=" + work +
                                                         "\ntrace_level=0\nimport_libraries=spd,libvodra\n" +
                                                         settings + "[#GENERIC]\n");
            return body();
        });
    }

    // The profile file of the calling process, in the directory the profiler uses.
    static std::string profile_file() {
        std::string dir = q_profiler::get_work_directory().mbcs_str();
        return dir + "/" + std::to_string(getpid()) + ".0.qpo";
    }

    // A profiler that only the test's own calls of entry, exit and bookmark
    // feed: off in the settings, its directory made here.
    static std::string start_quiet_profiler() {
        q_profiler::init();
        EXPECT_EQ(0, q_profiler::profiler_enabled());
        EXPECT_EQ(1, file(q_profiler::get_work_directory()).mk_tree());
        return profile_file();
    }

    std::string root, home, work;
};

#define EXPECT_CHILD_PASSES(settings, ...)                                    \
    do {                                                                      \
        int child_rc_ = run_child((settings), __VA_ARGS__);                   \
        if (child_rc_ == child_skipped)                                       \
            GTEST_SKIP() << "the configuration does not switch the profiler on"; \
        EXPECT_EQ(0, child_rc_);                                              \
    } while (0)

// Within a child: skip unless the configuration turns profiling on.
#define REQUIRE_PROFILING_ON()                                    \
    do {                                                          \
        if (base_configuration().get_profiler_enabled() != 1) return child_skipped; \
    } while (0)

// --- through the profiler's own operations (no setting needed) -------------

TEST_F(ProfilerTest, NestedStackGivesOneLinePerExitAndTheEndLine) {
    EXPECT_CHILD_PASSES("profiler_enabled=0\n", [] {
        std::string path = start_quiet_profiler();
        ustring outer("outer"), middle("middle"), inner("inner"), tag("X");
        q_profiler::entry(outer, 0);
        q_profiler::entry(middle, 0);
        q_profiler::entry(inner, 0);
        usleep(30 * 1000);
        q_profiler::bookmark(tag, 0);
        q_profiler::exit(0);
        q_profiler::exit(0);
        q_profiler::exit(0);
        // Nothing reaches the file before the buffer fills or the profiler ends.
        EXPECT_EQ("", read_file(path));
        q_profiler::finalize();
        EXPECT_EQ(nullptr, q_profiler::get_instance());

        std::vector<long> ms;
        std::string content = read_file(path);
        EXPECT_EQ(std::string("inner,X,N,middle,outer\n"
                              "inner,,N,middle,outer\n"
                              "middle,,N,outer\n"
                              "outer,,N,\n"
                              "\n") +
                      end_line,
                  normalise(content, &ms))
            << content;
        // Real milliseconds: every element was open across the 30 ms pause.
        EXPECT_EQ(4u, ms.size());
        for (long v : ms) {
            EXPECT_GE(v, 30);
            EXPECT_LT(v, 60000);
        }
        return 0;
    });
}

TEST_F(ProfilerTest, NoStackOrNoProfilerRecordsNothing) {
    EXPECT_CHILD_PASSES("profiler_enabled=0\n", [] {
        ustring name("m"), tag("T");
        // Before any profiler: nothing to record into.
        q_profiler::entry(name, 0);
        q_profiler::bookmark(tag, 0);
        q_profiler::exit(0);
        q_profiler::exit_all();
        q_profiler::finalize();

        std::string path = start_quiet_profiler();
        // A bookmark and an exit in a thread that entered nothing: no stack.
        q_profiler::bookmark(tag, 0);
        q_profiler::exit(0);
        q_entrypoint probe("probe");
        probe.bookmark("T");
        q_profiler::finalize();
        EXPECT_FALSE(present(path));

        // After the end: an exit and a bookmark find no profiler.
        q_profiler::exit(0);
        q_profiler::bookmark(tag, 0);
        EXPECT_EQ(0, q_profiler::profiler_enabled());
        EXPECT_EQ(0, q_profiler::halted(0));
        return 0;
    });
}

TEST_F(ProfilerTest, ReplacedProfilerEndsItsFileFirst) {
    EXPECT_CHILD_PASSES("profiler_enabled=0\n", [] {
        std::string path = start_quiet_profiler();
        ustring a("a"), b("b");
        q_profiler::entry(a, 0);
        q_profiler::exit(0);
        q_profiler::init();
        q_profiler::entry(b, 0);
        q_profiler::exit(0);
        q_profiler::finalize();
        std::string expected = std::string("a,,N,\n\n") + end_line + "b,,N,\n\n" + end_line;
        EXPECT_EQ(expected, normalise(read_file(path)));
        return 0;
    });
}

TEST_F(ProfilerTest, EachProcessWritesItsOwnFile) {
    auto one_run = [] {
        start_quiet_profiler();
        ustring name("run");
        q_profiler::entry(name, 0);
        q_profiler::exit(0);
        q_profiler::finalize();
        return 0;
    };
    // The two children share the temp directory; the second one's setup
    // finds the first one's directories, so it builds its own HOME.
    EXPECT_EQ(0, run_child("profiler_enabled=0\n", one_run));
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    std::filesystem::rename(work, root + "/work.first", ec);
    EXPECT_EQ(0, run_child("profiler_enabled=0\n", one_run));

    std::vector<std::string> files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
        if (e.path().extension() == ".qpo") files.push_back(e.path().string());
    }
    ASSERT_EQ(2u, files.size());
    EXPECT_NE(files[0].substr(files[0].rfind('/')), files[1].substr(files[1].rfind('/')));
    for (const std::string &f : files) {
        EXPECT_EQ(std::string("run,,N,\n\n") + end_line, normalise(read_file(f))) << f;
    }
}

// --- switched on by the configuration --------------------------------------

TEST_F(ProfilerTest, OffWritesNoDirectoryAndNoFile) {
    EXPECT_CHILD_PASSES("profiler_enabled=0\n", [this] {
        q_profiler::init();
        EXPECT_EQ(0, q_profiler::profiler_enabled());
        traced_call("outer", [](q_entrypoint &e) {
            traced_leaf("inner");
            e.bookmark("X");
        });
        q_profiler::finalize();
        EXPECT_FALSE(present(work + "/profiler"));
        EXPECT_FALSE(present(root + "/profiler"));
        return 0;
    });
}

TEST_F(ProfilerTest, TracedMethodsAreRecordedWithTheirCallers) {
    EXPECT_CHILD_PASSES("profiler_enabled=1\n", [this] {
        REQUIRE_PROFILING_ON();
        q_profiler::init();
        EXPECT_EQ(1, q_profiler::profiler_enabled());
        EXPECT_TRUE(present(work + "/profiler"));
        EXPECT_EQ(work + "/profiler", q_profiler::get_work_directory().mbcs_str());
        EXPECT_EQ(2 * 1048576, q_profiler::get_profiler_buffer_size());
        std::string path = profile_file();
        traced_call("outer", [](q_entrypoint &) {
            traced_call("middle", [](q_entrypoint &) {
                traced_call("inner", [](q_entrypoint &e) { e.bookmark("X"); });
            });
        });
        q_profiler::finalize();
        EXPECT_EQ(std::string("inner,X,N,middle,outer\n"
                              "inner,,N,middle,outer\n"
                              "middle,,N,outer\n"
                              "outer,,N,\n"
                              "\n") +
                      end_line,
                  normalise(read_file(path)));
        return 0;
    });
}

// A method opened before the profiler starts is neither recorded nor left:
// only the methods entered after the start are on the stack.
TEST_F(ProfilerTest, MethodOpenedBeforeTheStartIsNotLeft) {
    EXPECT_CHILD_PASSES("profiler_enabled=1\n", [this] {
        REQUIRE_PROFILING_ON();
        std::string path;
        traced_call("early", [&](q_entrypoint &) {
            q_profiler::init();
            path = profile_file();
            traced_call("late", [](q_entrypoint &) { traced_leaf("inner"); });
        });
        traced_leaf("after");
        q_profiler::finalize();
        EXPECT_EQ(std::string("inner,,N,late\n"
                              "late,,N,\n"
                              "after,,N,\n"
                              "\n") +
                      end_line,
                  normalise(read_file(path)));
        return 0;
    });
}

TEST_F(ProfilerTest, EntriesFileRestrictsTheRecordedNames) {
    EXPECT_CHILD_PASSES("profiler_enabled=1\n", [this] {
        REQUIRE_PROFILING_ON();
        write_file(work + "/entries.txt", "a::f, b::g;c::h\n\"with blank\" 'x=y' op[]<&> k{l\n");
        q_profiler::init();
        struct {
            const char *name;
            int recorded;
        } cases[] = {
            {"a::f", 1}, {"b::g", 1}, {"c::h", 1}, {"with blank", 1}, {"x=y", 1},
            {"op[]<&>", 1}, {"k", 1}, {"l", 1},
            {"x::y", 0}, {"k{l", 0}, {"b::g;c::h", 0}, {"a::f,", 0},
        };
        for (const auto &c : cases) {
            ustring name(c.name);
            EXPECT_EQ(c.recorded, q_profiler::is_entry_enabled(name)) << c.name;
        }
        std::string path = profile_file();
        // An unrecorded caller does not appear in the recorded method's line.
        traced_call("x::y", [](q_entrypoint &) {
            traced_leaf("a::f");
            traced_call("b::g", [](q_entrypoint &) { traced_leaf("c::h"); });
        });
        q_profiler::finalize();
        EXPECT_EQ(std::string("a::f,,N,\n"
                              "c::h,,N,b::g\n"
                              "b::g,,N,\n"
                              "\n") +
                      end_line,
                  normalise(read_file(path)));
        return 0;
    });
}

TEST_F(ProfilerTest, BookmarkBeforeAnyEntryAndExitAfterFinalize) {
    EXPECT_CHILD_PASSES("profiler_enabled=1\n", [this] {
        REQUIRE_PROFILING_ON();
        write_file(work + "/entries.txt", "only::this\n");
        q_profiler::init();
        std::string path = profile_file();
        // The method is not recorded: its bookmark finds no stack.
        traced_call("other", [](q_entrypoint &e) { e.bookmark("B"); });
        EXPECT_FALSE(present(path));
        traced_call("only::this", [](q_entrypoint &e) {
            // The profiler ends while the method is open; leaving it later
            // must find nothing to pop, and a new profiler must not take
            // the exit for one of its own.
            q_profiler::finalize();
            e.bookmark("after");
            q_profiler::init();
        });
        q_profiler::finalize();
        EXPECT_EQ(std::string("only::this,,N,\n") + end_line, normalise(read_file(path)));
        return 0;
    });
}

TEST_F(ProfilerTest, MemoryStaysFlatOverAMillionCalls) {
    EXPECT_CHILD_PASSES("profiler_enabled=1\n", [] {
        // Through traced methods when the configuration switches profiling
        // on, else through the profiler's own entry and exit.
        int traced = base_configuration().get_profiler_enabled() == 1;
        q_profiler::init();
        if (!traced) file(q_profiler::get_work_directory()).mk_tree();
        const int calls = 1000000;
        ustring name("hot::call");
        auto call = [&] {
            if (traced) {
                traced_leaf("hot::call");
            } else {
                q_profiler::entry(name, 0);
                q_profiler::exit(0);
            }
        };
        // The first calls make the stack, its file and its buffer.
        for (int i = 0; i < 1000; ++i) call();
        size_t before = allocated_bytes();
        for (int i = 0; i < calls; ++i) call();
        size_t after = allocated_bytes();
        EXPECT_LT(after, before + 64 * 1024) << "grew by " << (after - before) << " bytes";
        std::string path = profile_file();
        q_profiler::finalize();
        std::string content = read_file(path);
        EXPECT_EQ(size_t(calls + 1000), count_of(content, "hot::call,,"));
        EXPECT_EQ(1u, count_of(content, end_line));
        return 0;
    });
}

}  // namespace
