// A fixture whose cases run in a child as an ordinary user with a
// configuration of their own: the home, working ("work") and backup
// ("backup") directories in the test's directory (the configuration is
// process-wide, and the super-user's lies outside).
#ifndef ULVEX_TESTS_PACKAGE_CONFIGURED_CHILD_TEST_H
#define ULVEX_TESTS_PACKAGE_CONFIGURED_CHILD_TEST_H

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "config/base_configuration.h"
#include "support/test_support.h"

namespace package_test {

class configured_child_test : public ulvex_test::temp_dir_test {
protected:
    void SetUp() override {
        temp_dir_test::SetUp();
        ::chmod(dir.c_str(), 0755);
        if (ulvex_test::is_root()) {
            ASSERT_EQ(0, ::chown(dir.c_str(), ulvex_test::nobody, ulvex_test::nobody));
        }
    }
    std::string work() const { return at("work"); }
    std::string backup() const { return at("backup"); }
    std::string catalog_path() const { return at("work/catalog"); }

    // The child's configuration: the fixture's directories and `settings`
    // (lines of the section), read afresh.
    void write_settings(const std::string &settings) {
        ulvex_test::write_file(at("home") + "/.zrpis/zrpis.ini", "[#MOBILE]\nworking_dir=" + work() +
                                                                     "\nbackup_dir=" + backup() + "\n" + settings +
                                                                     "[#GENERIC]\n");
        base_configuration().deinitialize();
    }

    // Runs body() in the child once its home and working directory are made
    // and the configuration of `settings` is read; a nonzero result of body
    // is the child's exit status.
    template <class F>
    void in_configured_child(const std::string &settings, F body) {
        const std::string home = at("home");
        int rc = ulvex_test::as_ordinary_user([&]() -> int {
            ::setenv("HOME", home.c_str(), 1);
            ::unsetenv("ZRPIS_INI_SECTION");
            if (::mkdir(home.c_str(), 0700) != 0 || ::mkdir((home + "/.zrpis").c_str(), 0700) != 0 ||
                ::mkdir(work().c_str(), 0700) != 0)
                return 101;
            write_settings(settings);
            const zq_pathname configured = base_configuration().get_work_directory();
            if (configured.mbcs_str() == nullptr || work() != configured.mbcs_str()) return 102;
            const int r = body();
            base_configuration().deinitialize();
            if (r != 0) return r;
            return ulvex_test::child_leaks() ? 103 : 0;
        });
        EXPECT_EQ(0, rc);
    }
};

}  // namespace package_test

#endif
