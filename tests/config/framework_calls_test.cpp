// The framework run-time and portability calls: plain-machine answers and
// the hooks through which tests set them.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/hrn.h"
#include "platform/mg_mem.h"
#include "platform/osl.h"

namespace {

// The hooks set state shared by the whole process and the test runs in no child of its own, so it
// resets before the first check and again before the last ones.
TEST(FrameworkCalls, MethodRunTime) {
    hrn_test_reset();
    EXPECT_EQ(nullptr, hrn_get_label());
    EXPECT_EQ(nullptr, hrn_get_cache_base());
    EXPECT_EQ(nullptr, hrn_expand_variable("IBASE"));
    EXPECT_EQ(nullptr, hrn_expand_variable(nullptr));
    EXPECT_EQ(0, std::strncmp(get_interp(0, 2), "linux-", 6));

    hrn_test_set_label("ep1");
    hrn_test_set_cache_base("/opt/fw/lcf/dat/1/cache");
    hrn_test_set_interp("test-interp");
    EXPECT_STREQ("ep1", hrn_get_label());
    EXPECT_STREQ("/opt/fw/lcf/dat/1/cache", hrn_get_cache_base());
    EXPECT_STREQ("test-interp", get_interp(0, 2));

    // Blocks are counted against this baseline, taken before the two stores. One expansion then
    // gives exactly one more live block: storing and replacing leave none behind, and the caller
    // owns the returned string until mg_free.
    long before = mg_test_live_blocks();
    EXPECT_EQ(1, hrn_test_set_variable("IBASE", "/opt/inv"));
    EXPECT_EQ(1, hrn_test_set_variable("IBASE", "/opt/inv2"));  // replaced
    char *v = hrn_expand_variable("IBASE");
    ASSERT_NE(nullptr, v);
    EXPECT_STREQ("/opt/inv2", v);
    EXPECT_EQ(before + 1, mg_test_live_blocks());
    mg_free(v);
    EXPECT_EQ(before, mg_test_live_blocks());
    EXPECT_EQ(nullptr, hrn_expand_variable("OTHER"));
    // A null value removes the name, and the call still answers 1.
    EXPECT_EQ(1, hrn_test_set_variable("IBASE", nullptr));
    EXPECT_EQ(nullptr, hrn_expand_variable("IBASE"));

    hrn_test_reset();
    EXPECT_EQ(nullptr, hrn_get_label());
    EXPECT_EQ(nullptr, hrn_get_cache_base());
    EXPECT_EQ(0, std::strncmp(get_interp(0, 2), "linux-", 6));
}

TEST(FrameworkCalls, VariablesTableIsBounded) {
    hrn_test_reset();
    int stored = 0;
    // A call answers 1 when it stored the name and 0 when it refused, so the sum counts the stored
    // ones. The hundred names differ, so none replaces another, and the bounds leave the exact
    // capacity open.
    for (int i = 0; i < 100; ++i) stored += hrn_test_set_variable(("V" + std::to_string(i)).c_str(), "x");
    EXPECT_GT(stored, 0);
    EXPECT_LT(stored, 100);
    EXPECT_EQ(0, hrn_test_set_variable(nullptr, "x"));
    hrn_test_reset();
    EXPECT_EQ(1, hrn_test_set_variable("V99", "x"));
    hrn_test_reset();
}

const char *fake_env(const char *name) { return std::strcmp(name, "ULVEX_FAKE") == 0 ? "fake" : nullptr; }

TEST(FrameworkCalls, Portability) {
    setenv("ULVEX_OSL_TEST", "value", 1);
    EXPECT_STREQ("value", osl_getenv("ULVEX_OSL_TEST"));
    EXPECT_EQ(nullptr, osl_getenv("ULVEX_OSL_NOT_SET"));
    EXPECT_EQ(nullptr, osl_getenv(nullptr));
    // The source stands in for the real environment instead of adding to it: ULVEX_OSL_TEST is
    // still set, yet reads as null until a null source brings the environment back.
    osl_test_set_env_source(fake_env);
    EXPECT_STREQ("fake", osl_getenv("ULVEX_FAKE"));
    EXPECT_EQ(nullptr, osl_getenv("ULVEX_OSL_TEST"));
    osl_test_set_env_source(nullptr);
    EXPECT_STREQ("value", osl_getenv("ULVEX_OSL_TEST"));
    unsetenv("ULVEX_OSL_TEST");

    struct timeval real, tv;
    gettimeofday(&real, nullptr);
    ASSERT_EQ(0, osl_gettimeofday(&tv, nullptr));
    // Only whole seconds are compared, so readings of 10.9 and 11.1 already differ by 1.
    EXPECT_LE(tv.tv_sec - real.tv_sec, 2);
    EXPECT_EQ(-1, osl_gettimeofday(nullptr, nullptr));
    struct timeval fixed;
    fixed.tv_sec = 12345;
    fixed.tv_usec = 6;
    osl_test_set_time(&fixed);
    ASSERT_EQ(0, osl_gettimeofday(&tv, nullptr));
    EXPECT_EQ(12345, tv.tv_sec);
    EXPECT_EQ(6, tv.tv_usec);
    // Null returns to the running clock, whose seconds since 1970 are far beyond 12345.
    osl_test_set_time(nullptr);
    ASSERT_EQ(0, osl_gettimeofday(&tv, nullptr));
    EXPECT_GT(tv.tv_sec, 12345);
}

}  // namespace
