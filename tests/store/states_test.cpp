// Step journals: the self-test, the open and lock results, steps and
// values across reopening, exclusion within one process and across two,
// names, and failures that must be reported.
//
// The states directory is fixed per process on first use and the
// configuration is process-wide, so every scenario runs in a forked child
// as an ordinary user whose home is the test's temp directory.
#include "store/states.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/base_configuration.h"
#include "fs/zq_pathname.h"
#include "text/ustring.h"
#include "support/test_support.h"

namespace {

using ulvex_test::nobody;
using ulvex_test::present;
using ulvex_test::read_file;

const char *text_of(const ustring &s) { return s.mbcs_str() ? s.mbcs_str() : ""; }

int count_entries(const std::string &dir) {
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); ++it)
        ++n;
    return n;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string states_dir() { return states::get_states_dir().mbcs_str(); }

// A failed check in a child: its text goes back to the parent.
#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) return std::string("line ") + std::to_string(__LINE__) + ": " #cond; \
    } while (0)

class StatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = ulvex_test::make_temp_dir("states");
        ASSERT_FALSE(home.empty()) << "mkdtemp failed";
        ::chmod(home.c_str(), 0755);
        if (::geteuid() == 0) {
            ASSERT_EQ(0, ::chown(home.c_str(), nobody, nobody));
        }
    }
    void TearDown() override {
        if (!home.empty()) ulvex_test::remove_tree(home);
    }

    // Runs body in a child with the user's identity, HOME and working
    // directory set to the temp directory; "" means it passed.
    std::string in_child(const std::function<std::string()> &body) {
        int fds[2];
        if (::pipe(fds) != 0) return "no pipe";
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            std::string r;
            if (!ulvex_test::become_ordinary_user())
                r = "cannot drop privileges";
            else if (::setenv("HOME", home.c_str(), 1) != 0 || ::chdir(home.c_str()) != 0)
                r = "cannot enter the temp directory";
            else if (std::string(text_of(base_configuration().get_work_directory().to_string()))
                         .compare(0, home.size(), home) != 0)
                // Loaded before the fork: the journals would land elsewhere.
                r = "the working directory is not in the temp directory";
            else
                r = body();
            // The child ends with _exit: its leaks are looked for here.
            if (r.empty() && ulvex_test::child_leaks() != 0) r = "the scenario leaked";
            ssize_t ignored = ::write(fds[1], r.data(), r.size());
            (void)ignored;
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string out;
        char buf[512];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status)) return "the child died: " + out;
        return out;
    }

    std::string home;
};

// Runs the self-test with standard output going to a file; its text.
std::string run_self_test(const std::string &out_path) {
    std::fflush(stdout);
    int saved = ::dup(1);
    FILE *f = std::freopen(out_path.c_str(), "w", stdout);
    if (f == nullptr) return "<no output file>";
    states s("anything");
    s.test();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    return read_file(out_path);
}

TEST_F(StatesTest, SelfTestPassesAndLeavesNothingBehind) {
    EXPECT_EQ("", in_child([&]() -> std::string {
        std::string out = run_self_test(home + "/out.txt");
        CHECK(out == "testing...\n... done\n");
        CHECK(!present(states_dir() + "/test"));
        // The journal's lock file went with its release.
        CHECK(count_entries(states_dir()) == 0);
        return "";
    }));
}

TEST_F(StatesTest, SelfTestNamesTheFirstFailedCheck) {
    EXPECT_EQ("", in_child([&]() -> std::string {
        {
            states leftover("test");
            CHECK(leftover.open(1, 5) == 0);
            CHECK(leftover.close() == 1);
        }
        std::string out = run_self_test(home + "/out.txt");
        CHECK(out == "testing...\n(1) errors have been found: please report the problem\n");
        return "";
    }));
}

TEST_F(StatesTest, OpenResultsAndTheJournalFile) {
    EXPECT_EQ("", in_child([&]() -> std::string {
        states j("job");
        std::string file = states_dir() + "/job";
        CHECK(j.exists() == 0);
        // No file and no create: result 1, nothing made, the lock free.
        CHECK(j.open(0, 5) == 1);
        CHECK(!present(file));
        {
            states other("job");
            CHECK(other.tryopen(1) == 0);
            CHECK(other.close_and_remove() == 1);
        }
        CHECK(j.open(1, 5) == 0);
        CHECK(j.exists() == 1);
        std::string header = read_file(file);
        CHECK(header.size() == 9);
        CHECK(header.compare(0, 5, std::string("PHT\xAA\xAA", 5)) == 0);
        // Open already: 3, and nothing changes.
        CHECK(j.open(1, 5) == 3);
        CHECK(j.tryopen(1) == 3);
        CHECK(j.close() == 1);
        CHECK(j.close() == 1);  // closed already
        CHECK(j.exists() == 1);
        return "";
    }));
}

TEST_F(StatesTest, StepsAndValuesSurviveReopening) {
    EXPECT_EQ("", in_child([&]() -> std::string {
        states j(ustring("job"));
        CHECK(j.open(1, 5) == 0);
        CHECK(j.current_operation("download") == 1);
        j.commit();
        CHECK(j.current_operation("download") == 0);
        // A done step keeps the pending one.
        CHECK(j.current_operation("unpack") == 1);
        CHECK(j.current_operation("download") == 0);
        CHECK(j.commit() == 1);  // commits "unpack"
        CHECK(j.current_operation("unpack") == 0);
        // A new step while another is pending replaces it.
        CHECK(j.current_operation("install") == 1);
        CHECK(j.current_operation("verify") == 1);
        CHECK(j.commit() == 1);  // "verify"
        CHECK(j.current_operation("cleanup") == 1);
        j.rollback();
        CHECK(j.commit() == 1);  // no pending step: the empty name is recorded
        CHECK(j.setenv(ustring("stage"), "one") == 1);
        CHECK(j.setenv(ustring("stage"), ustring("two")) == 1);
        CHECK(j.current_operation("dropped") == 1);
        CHECK(j.close() == 1);  // drops the pending step

        CHECK(j.open(0, 5) == 0);
        CHECK(j.current_operation("download") == 0);
        CHECK(j.current_operation("unpack") == 0);
        CHECK(j.current_operation("verify") == 0);
        CHECK(j.current_operation("") == 0);
        CHECK(j.current_operation("install") == 1);
        CHECK(j.current_operation("cleanup") == 1);
        CHECK(j.current_operation("dropped") == 1);
        ustring v("untouched");
        CHECK(j.getenv(ustring("stage"), v) == 1);
        CHECK(v == ustring("two"));
        v = "untouched";
        CHECK(j.getenv(ustring("missing"), v) == 0);
        CHECK(v == ustring("untouched"));
        // Steps and values share the table.
        j.rollback();
        CHECK(j.current_operation("__env_flag") == 1);
        CHECK(j.commit() == 1);
        CHECK(j.getenv(ustring("flag"), v) == 1);
        CHECK(v.empty());
        CHECK(j.close_and_remove() == 1);
        CHECK(j.exists() == 0);
        // A missing file counts as removed.
        CHECK(j.close_and_remove() == 1);
        return "";
    }));
}

TEST_F(StatesTest, TwoJournalObjectsExcludeEachOtherInOneProcess) {
    EXPECT_EQ("", in_child([&]() -> std::string {
        states a("shared"), b("shared");
        CHECK(a.open(1, 5) == 0);
        CHECK(b.tryopen(1) == 2);
        auto t0 = std::chrono::steady_clock::now();
        CHECK(b.open(1, 0) == 2);  // a wait of 0 seconds gives up at once
        CHECK(seconds_since(t0) < 0.5);
        // Removing it from under its holder is refused too.
        CHECK(b.close_and_remove() == 0);
        CHECK(a.exists() == 1);
        CHECK(a.close() == 1);
        CHECK(b.tryopen(0) == 0);
        CHECK(a.tryopen(0) == 2);
        return "";
    }));
}

TEST_F(StatesTest, TwoProcessesExcludeEachOther) {
    EXPECT_EQ("", in_child([&]() -> std::string {
        int go[2], done[2];
        CHECK(::pipe(go) == 0 && ::pipe(done) == 0);
        pid_t holder = ::fork();
        if (holder == 0) {
            states h("across");
            char c = h.open(1, 5) == 0 ? 'y' : 'n';
            ssize_t w = ::write(go[1], &c, 1);
            (void)w;
            ssize_t r = ::read(done[0], &c, 1);  // hold until told
            (void)r;
            ::_exit(h.close() == 1 ? 0 : 1);
        }
        char c = 0;
        CHECK(::read(go[0], &c, 1) == 1 && c == 'y');
        states j("across");
        CHECK(j.tryopen(1) == 2);
        auto t0 = std::chrono::steady_clock::now();
        CHECK(j.open(1, 0) == 2);
        CHECK(seconds_since(t0) < 0.5);
        CHECK(::write(done[1], "x", 1) == 1);
        int status = 0;
        CHECK(::waitpid(holder, &status, 0) == holder && WIFEXITED(status) &&
              WEXITSTATUS(status) == 0);
        // Released: the wait now succeeds.
        CHECK(j.open(1, 5) == 0);
        CHECK(j.close_and_remove() == 1);
        return "";
    }));
}

TEST_F(StatesTest, ANameIsOneFileOfTheStatesDirectory) {
    EXPECT_EQ("", in_child([&]() -> std::string {
        const char *refused[] = {"../escape", "sub/job", "sub\\job", "..", ".", "", "/abs"};
        for (const char *n : refused) {
            states j(n);
            CHECK(j.open(1, 1) == 3);
            CHECK(j.tryopen(1) == 3);
            CHECK(j.exists() == 0);
            CHECK(j.close_and_remove() == 0);
        }
        states z(zq_pathname("a/b"));
        CHECK(z.open(1, 1) == 3);
        states none((const char *)nullptr);
        CHECK(none.open(1, 1) == 3);
        CHECK(!present(home + "/escape"));
        CHECK(count_entries(states_dir()) == 0);

        // A directory at the journal's name: the table fails, the open says
        // so, and removing never takes the tree.
        std::string tree = states_dir() + "/tree";
        CHECK(::mkdir(tree.c_str(), 0700) == 0);
        std::ofstream(tree + "/keep") << "data";
        states t("tree");
        CHECK(t.open(1, 1) == 3);
        CHECK(t.tryopen(0) == 3);
        CHECK(t.close_and_remove() == 0);
        CHECK(read_file(tree + "/keep") == "data");
        return "";
    }));
}

TEST_F(StatesTest, ADamagedJournalFileIsReportedAtOpen) {
    EXPECT_EQ("", in_child([&]() -> std::string {
        CHECK(states::get_states_dir().size() > 0);
        std::ofstream(states_dir() + "/bad") << "this is no journal";
        states j("bad");
        CHECK(j.exists() == 1);
        CHECK(j.open(0, 1) == 3);
        // The lock was given back.
        states k("bad");
        CHECK(k.tryopen(0) == 3);
        CHECK(read_file(states_dir() + "/bad") == "this is no journal");
        return "";
    }));
}

TEST_F(StatesTest, StepsAndValuesThatCannotBeWrittenAreReported) {
    EXPECT_EQ("", in_child([&]() -> std::string {
        states j("full");
        CHECK(j.open(1, 5) == 0);
        CHECK(j.current_operation("first") == 1);
        CHECK(j.commit() == 1);
        // No byte more may be written.
        std::signal(SIGXFSZ, SIG_IGN);
        struct stat st;
        CHECK(::stat((states_dir() + "/full").c_str(), &st) == 0);
        struct rlimit lim;
        lim.rlim_cur = lim.rlim_max = (rlim_t)st.st_size;
        CHECK(::setrlimit(RLIMIT_FSIZE, &lim) == 0);
        CHECK(j.current_operation("second") == 1);
        CHECK(j.commit() == 0);
        CHECK(j.current_operation("second") == 1);  // not recorded
        CHECK(j.setenv(ustring("key"), "value") == 0);
        ustring v;
        CHECK(j.getenv(ustring("key"), v) == 0);
        // A step recorded already is no failure.
        CHECK(j.current_operation("first") == 0);
        j.rollback();
        CHECK(j.close() == 1);

        // Used closed, the journal knows nothing and records nothing.
        CHECK(j.current_operation("first") == 1);
        CHECK(j.commit() == 0);
        CHECK(j.setenv(ustring("key"), "value") == 0);
        CHECK(j.getenv(ustring("key"), v) == 0);
        return "";
    }));
}

}  // namespace
