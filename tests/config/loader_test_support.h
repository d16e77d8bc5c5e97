// Support of the loader and variable tests: temporary directories, files,
// and scenarios run in a child process. The configuration and the variable
// lists are process-wide, so every scenario runs in a child of its own, as
// an ordinary user (when the tests run as root) with HOME in a temporary
// directory, so that the configuration file lands there.
#ifndef ULVEX_TESTS_CONFIG_LOADER_TEST_SUPPORT_H
#define ULVEX_TESTS_CONFIG_LOADER_TEST_SUPPORT_H

// glibc's <fcntl.h> has a struct of the same name as ours: ours comes first.
#include "fs/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/library_loader.h"
#include "platform/hrn.h"
#include "support/test_support.h"

extern char **environ;

// Reads the loader's table for the tests.
struct library_loader_inspector {
    static std::vector<std::string> table(library_loader *l) {
        std::vector<std::string> names;
        for (unsigned i = 0; i < l->_libs_size; ++i) names.push_back(l->libs[i].file_name.mbcs_str());
        return names;
    }
};

namespace loader_test {

using ulvex_test::nobody;

using ulvex_test::read_file;
using ulvex_test::write_file;

// A directory of its own under $TMPDIR (or /tmp), removed with everything in it.
class temp_dir : public ulvex_test::temp_dir {
public:
    temp_dir() : ulvex_test::temp_dir("loader") {}
};

// Becomes the ordinary user when running as root.
inline void drop_privileges() {
    if (!ulvex_test::become_ordinary_user()) _exit(97);
}

// The environment that a scenario starts from: HOME set, the settings that
// choose the configuration section and its files cleared, no framework.
inline void set_scenario_environment(const std::string &home) {
    setenv("HOME", home.c_str(), 1);
    unsetenv("ZRPIS_INI_SECTION");
    unsetenv("MORVANE_LIB_PATH");
    unsetenv("NDX_CACHEDIR");
    hrn_test_reset();
    if (chdir(home.c_str()) != 0) _exit(96);
}

// Ends a scenario child: 0 when nothing failed and, under the leak checker,
// nothing leaked.
[[noreturn]] inline void finish_child() {
    int failed = ::testing::Test::HasFailure() ? 1 : 0;
    if (ulvex_test::child_leaks() != 0) failed = 1;
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(failed);
}

inline void expect_child_ok(pid_t pid) {
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
        EXPECT_EQ(0, WEXITSTATUS(status)) << "the scenario failed in its child";
    }
}

// A home directory that the scenario's user owns.
inline std::string make_home(const temp_dir &dir) {
    std::string home = dir / "home";
    mkdir(home.c_str(), 0700);
    if (geteuid() == 0 && chown(home.c_str(), nobody, nobody) != 0) return std::string();
    if (geteuid() == 0) chown(dir.path().c_str(), nobody, nobody);
    return home;
}

// Forks a scenario child, isolated as described above, and checks how it
// ended; scenario(home) runs in the child and must end it.
inline void fork_scenario(const std::function<void(const std::string &home)> &scenario) {
    temp_dir dir;
    ASSERT_TRUE(dir.ok());
    std::string home = make_home(dir);
    ASSERT_FALSE(home.empty());
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        drop_privileges();
        set_scenario_environment(home);
        scenario(home);
        _exit(94);
    }
    expect_child_ok(pid);
}

// Runs body(home) in a child process, isolated as described above.
inline void run_isolated(const std::function<void(const std::string &home)> &body) {
    fork_scenario([&](const std::string &home) {
        body(home);
        finish_child();
    });
}

// The variable that marks a test process started by run_exec_isolated.
const char *const k_exec_marker = "ULVEX_LOADER_EXEC_CHILD";

inline bool in_exec_child() { return std::getenv(k_exec_marker) != nullptr; }

// Runs the current test again in a new process of this program, isolated
// as run_isolated does, with `library_path` as LD_LIBRARY_PATH (which the
// dynamic linker reads only when a process starts) and the given variables.
// In that process in_exec_child() is true and the test runs its scenario.
inline void run_exec_isolated(const std::string &library_path,
                              const std::vector<std::pair<std::string, std::string>> &vars) {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    fork_scenario([&](const std::string &) {
        setenv(k_exec_marker, "1", 1);
        unsetenv("GTEST_OUTPUT");
        setenv("LD_LIBRARY_PATH", library_path.c_str(), 1);
        for (const auto &v : vars) setenv(v.first.c_str(), v.second.c_str(), 1);
        char *argv[] = {self, const_cast<char *>(filter.c_str()), nullptr};
        execve(self, argv, environ);
        _exit(95);
    });
}

}  // namespace loader_test

#endif
