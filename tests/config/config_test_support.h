// Helpers of the configuration tests: a temp directory per test, small file
// utilities, and forked children (the configuration is process-wide), run
// either as an ordinary user or as the super-user in a private mount
// namespace.
#ifndef ULVEX_TESTS_CONFIG_CONFIG_TEST_SUPPORT_H
#define ULVEX_TESTS_CONFIG_CONFIG_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/hrn.h"
#include "support/test_support.h"

namespace config_test {

using ulvex_test::nobody;
using ulvex_test::read_file;
using ulvex_test::write_file;

// Exit codes of a child beside 0 (passed) and 1 (a check failed).
const int child_skipped = 77;
const int child_setup_failed = 78;

// Something is there under the name, a dangling link too.
inline bool exists(const std::string &path) { return ulvex_test::present(path); }

inline mode_t mode_of(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A directory under $TMPDIR or /tmp, removed with everything in it. When
// the tests run as root it belongs to the ordinary user of the children.
class temp_dir {
public:
    temp_dir() : path(ulvex_test::make_temp_dir("cfg")) {
        if (!path.empty() && ::geteuid() == 0 && ::chown(path.c_str(), nobody, nobody) != 0) {
            ulvex_test::remove_tree(path);
            path.clear();
        }
    }
    ~temp_dir() {
        if (!path.empty()) ulvex_test::remove_tree(path);
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    std::string path;
};

// Runs body in a forked child and gives its exit code (128 + signal when it
// was killed). The child's gtest failures make it exit 1.
inline int in_child(const std::function<int()> &body) { return ulvex_test::run_in_child(body); }

// The environment of a configuration child: no label, no cache base, none
// of the variables that choose sections or directories.
inline void plain_environment(const std::string &home) {
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("ZRPIS_INI_SECTION");
    ::unsetenv("MORVANE_LIB_PATH");
    ::unsetenv("NDX_CACHEDIR");
    ::unsetenv("DBDIR");
    hrn_test_reset();
}

// A child that runs as the ordinary user with HOME set (the directory is
// made when missing) and the temp directory as its current directory.
inline int as_user(const std::string &dir, const std::string &home, const std::function<int()> &body) {
    return ulvex_test::as_ordinary_user([&] {
        if (!exists(home) && ::mkdir(home.c_str(), 0700) != 0) return child_setup_failed;
        if (::chdir(dir.c_str()) != 0) return child_setup_failed;
        plain_environment(home);
        return body();
    });
}

// A child that runs as the super-user with a private, empty /etc/Corvex (a
// tmpfs in a mount namespace of its own), or exits child_skipped when no
// such namespace can be made.
inline int as_root_in_private_etc(const std::string &home, const std::function<int()> &body) {
    return in_child([&] {
        if (::geteuid() != 0) return child_skipped;
        if (::unshare(CLONE_NEWNS) != 0) return child_skipped;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return child_skipped;
        // Without a mount point of its own the whole /etc is covered (in this
        // namespace only), so that nothing is made in the real /etc.
        const char *target = exists("/etc/Corvex") ? "/etc/Corvex" : "/etc";
        if (::mount("ulvex-test", target, "tmpfs", 0, "mode=0755") != 0) return child_skipped;
        if (!exists("/etc/Corvex") && ::mkdir("/etc/Corvex", 0755) != 0) return child_setup_failed;
        if (!exists(home) && ::mkdir(home.c_str(), 0700) != 0) return child_setup_failed;
        plain_environment(home);
        return body();
    });
}

#define EXPECT_CHILD_OK(rc)                                                   \
    do {                                                                      \
        int child_rc_ = (rc);                                                 \
        if (child_rc_ == ::config_test::child_skipped) {                      \
            GTEST_SKIP() << "the child could not be set up";                  \
        }                                                                     \
        EXPECT_EQ(0, child_rc_);                                              \
    } while (0)

}  // namespace config_test

#endif
