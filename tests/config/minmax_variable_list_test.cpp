// "$(MIN)" and "$(MAX)" in file names, resolved against a real directory,
// alone and as the last step of substitution.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "config/minmax_variable_list.h"
#include "config/variable_list.h"
#include "config_test_support.h"
#include "text/ustring.h"

namespace {

using config_test::temp_dir;
using config_test::write_file;

std::string text_of(const ustring &s) { return std::string(s.mbcs_str()); }

class MinMaxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resolved through the list substitution is called on.
        variable_list::set_active_chain_source(nullptr);
        ASSERT_FALSE(dir.path.empty());
        for (const char *name : {"log.001", "log.002", "log.010", "run9.txt", "run10.txt", "data7", "data10",
                                 "other.txt", "b.1", "b.5"}) {
            write_file(dir.path + "/" + name, "x");
        }
        // A matching directory that sorts last, and a link to a directory.
        ASSERT_EQ(0, mkdir((dir.path + "/log.999").c_str(), 0700));
        ASSERT_EQ(0, mkdir((dir.path + "/b.sub").c_str(), 0700));
        ASSERT_EQ(0, symlink((dir.path + "/b.sub").c_str(), (dir.path + "/b.9").c_str()));
    }

    // Substitution of path text through an empty list.
    std::string substituted(const std::string &text, int *result = nullptr) {
        variable_list none(nullptr);
        ustring t(text.c_str());
        int r = none.substitute_variables(t);
        if (result) *result = r;
        return text_of(t);
    }

    temp_dir dir;
};

TEST_F(MinMaxTest, SubstitutionTable) {
    const std::string d = dir.path;
    const struct {
        const char *in;
        const char *out;
        int result;
    } cases[] = {
        {"/log.$(MAX)", "/log.010", 1},   // a directory log.999 is passed over
        {"/log.$(MIN)", "/log.001", 1},
        {"/run$(MAX).txt", "/run9.txt", 1},  // names compare as text
        {"/run$(MIN).txt", "/run10.txt", 1},
        {"/data$(MAX)", "/data7", 1},
        {"/b.$(MAX)", "/b.5", 1},  // b.9 leads to a directory
        {"/$(MAX)", "/run9.txt", 1},
        {"/nothing.$(MAX)", "/nothing.$(MAX)", 1},  // no file matches: the token stays
        {"/log.$(max)", "/log.$(max)", 0},          // names are case-sensitive
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        int result = 0;
        EXPECT_EQ(d + c.out, substituted(d + c.in, &result));
        EXPECT_EQ(c.result, result);
    }
}

TEST_F(MinMaxTest, TokensOutsideTheFileNameStay) {
    const std::string d = dir.path;
    int result = 0;
    EXPECT_EQ(d + "/$(MAX)/log.001", substituted(d + "/$(MAX)/log.001", &result));
    EXPECT_EQ(1, result);
    // The directory's token does not change the file name's.
    EXPECT_EQ(d + "/$(MIN)x/log.$(MAX)", substituted(d + "/$(MIN)x/log.$(MAX)"));
    EXPECT_EQ("/no/such/dir/log.$(MAX)", substituted("/no/such/dir/log.$(MAX)"));
}

TEST_F(MinMaxTest, WorksWithVariablesAround) {
    variable_list l(nullptr);
    l.put(ustring("dir"), ustring(dir.path.c_str()));
    l.put(ustring("base"), ustring("log"));
    ustring t("$(dir)/$(base).$(MAX)");
    EXPECT_EQ(1, l.substitute_variables(t));
    EXPECT_EQ(dir.path + "/log.010", text_of(t));
    // An undefined name that stays (here it names a real directory) does
    // not stop the file token, and the result is 1 after it.
    const std::string odd = dir.path + "/$(nope)";
    ASSERT_EQ(0, mkdir(odd.c_str(), 0700));
    write_file(odd + "/log.7", "x");
    ustring u("$(dir)/$(nope)/log.$(MIN)");
    EXPECT_EQ(1, l.substitute_variables(u));
    EXPECT_EQ(odd + "/log.7", text_of(u));
}

// A value is substituted with the file-token step too, wherever its
// reference stands in the outer text.
TEST_F(MinMaxTest, ValuesResolveTheirOwnTokens) {
    variable_list l(nullptr);
    l.put(ustring("logfile"), ustring((dir.path + "/log.$(MAX)").c_str()));
    l.put(ustring("first"), ustring((dir.path + "/log.$(MIN)").c_str()));
    const std::string last = dir.path + "/log.010";

    std::unique_ptr<ustring> v(l.get_value(ustring("logfile")));
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(last, text_of(*v));
    v.reset(l.check_defined(ustring("first")));
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(dir.path + "/log.001", text_of(*v));

    // Not the last reference of the outer text.
    ustring t("$(logfile) and $(nope)");
    EXPECT_EQ(0, l.substitute_variables(t));
    EXPECT_EQ(last + " and $(nope)", text_of(t));
    ustring u("[$(first)|$(logfile)]");
    EXPECT_EQ(1, l.substitute_variables(u));
    EXPECT_EQ("[" + dir.path + "/log.001|" + last + "]", text_of(u));
}

TEST_F(MinMaxTest, StaticOperations) {
    const std::string d = dir.path;
    EXPECT_EQ("010", text_of(minmax_variable_list::substitute_MinMax(ustring((d + "/log.$(MAX)").c_str()))));
    EXPECT_EQ("001", text_of(minmax_variable_list::evaluate_MinMax(ustring((d + "/log.$(MIN)").c_str()), 1)));
    EXPECT_EQ("$(MAX)", text_of(minmax_variable_list::evaluate_MinMax(ustring((d + "/zz$(MAX)").c_str()), 2)));
    EXPECT_EQ("", text_of(minmax_variable_list::substitute_MinMax(ustring("/plain/path"))));
    // Both tokens: MIN is resolved.
    EXPECT_EQ("$(MIN)", text_of(minmax_variable_list::substitute_MinMax(ustring("/x/$(MAX)$(MIN)"))));
    EXPECT_EQ("7", text_of(minmax_variable_list::get_resolve_key(ustring("/a/data$(MAX)"), ustring("/a\\data7"))));
    EXPECT_EQ("9", text_of(minmax_variable_list::get_resolve_key(ustring("/a/run$(MAX).txt"),
                                                                 ustring("/a\\run9.txt"))));
}

}  // namespace
