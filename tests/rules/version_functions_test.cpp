// Version texts: which texts are versions, how full names split, and the
// order of two versions, also with digit runs far beyond 32 bits.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rules/version_functions.h"
#include "text/ustring.h"

namespace {

// Reduces a result to -1, 0 or 1 for the rows that promise only a direction.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

struct check_case {
    const char *text;
    int valid;
};

// A dot may not come first, come last or follow another dot. Blanks and the listed punctuation are
// refused, yet a tab, a hyphen and an underscore pass. 64 characters is the longest text accepted;
// 65 is refused.
TEST(VersionCheck, ValidAndInvalidTexts) {
    // The length limit counts bytes in the current locale, so the locale is fixed before any text
    // is checked.
    std::setlocale(LC_ALL, "C");
    const std::string s64(64, '7'), s65(65, '7');
    const check_case cases[] = {
        {"1.0", 1},          {"", 0},           {s64.c_str(), 1},   {s65.c_str(), 0},
        {".1", 0},           {"1.", 0},         {"1..2", 0},        {"1.0-beta_2", 1},
        {"1.0 beta", 0},     {"1,0", 0},        {"1:0", 0},         {"1^0", 0},
        {"1*", 0},           {"1?", 0},         {"1!", 0},          {"1;0", 0},
        {"1'0", 0},          {"1\"0", 0},       {"V2R1M0", 1},      {".", 0},
        {"1.2.3.4.5", 1},    {"-1", 1},         {"1.0\t2", 1},      {"2019-05-01", 1},
    };
    for (const check_case &c : cases) EXPECT_EQ(c.valid, sp_check_version(ustring(c.text))) << "'" << c.text << "'";
}

// 40 characters that take two bytes each in UTF-8 make 80 bytes.
TEST(VersionCheck, LengthCountsLocalBytes) {
    // Without a UTF-8 locale the character would not become two bytes and the counts below would
    // mean nothing, so the test is skipped.
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8";
    ustring two_bytes(40, (zunit)0x00E9);
    EXPECT_EQ(0, sp_check_version(two_bytes));
    ustring fits(32, (zunit)0x00E9);  // 64 bytes
    EXPECT_EQ(1, sp_check_version(fits));
    // Puts the plain locale back for the tests that follow. The EXPECTs above do not leave the
    // function, so this line is reached whenever the locale was changed.
    std::setlocale(LC_ALL, "C");
}

struct split_case {
    const char *full, *name, *version;
};

// The first '^' splits, so a^b^c gives a and b^c, and dots before it stay in the name. Only a text
// without '^' splits at its first dot: pkg.1.2 gives pkg and 1.2. With neither, the whole text is
// the name.
TEST(VersionSplit, FullNames) {
    const split_case cases[] = {
        {"pkg^1.2", "pkg", "1.2"},   {"my.pkg^1.2", "my.pkg", "1.2"}, {"pkg.1.2", "pkg", "1.2"},
        {"pkg", "pkg", ""},          {"a^b^c", "a", "b^c"},           {"^1", "", "1"},
        {"a.", "a", ""},             {"", "", ""},                    {"a^", "a", ""},
    };
    for (const split_case &c : cases) {
        // Both outputs start with a text, so a part that should be empty has to be cleared, not
        // just left alone. For "pkg" the version must go from "old" to empty.
        ustring name("old"), version("old");
        sp_split_name(ustring(c.full), name, version);
        EXPECT_STREQ(c.name, name.mbcs_str()) << c.full;
        EXPECT_STREQ(c.version, version.mbcs_str()) << c.full;
    }
}

// Either output may be the input object. If the name were stored before the version had been read,
// s would already be "pkg" and the 1.2 would be lost; the second half checks the same for the
// version.
TEST(VersionSplit, OutputMayBeTheInput) {
    ustring s("pkg^1.2"), v;
    sp_split_name(s, s, v);
    EXPECT_STREQ("pkg", s.mbcs_str());
    EXPECT_STREQ("1.2", v.mbcs_str());
    ustring t("pkg^3"), n;
    sp_split_name(t, n, t);
    EXPECT_STREQ("pkg", n.mbcs_str());
    EXPECT_STREQ("3", t.mbcs_str());
}

struct compare_case {
    const char *a, *b;
    int expected;  // exact when exact != 0, else the sign only
    int exact;
};

// Taking the array by reference lets the compiler work out N, so a table can grow without a count
// to keep in step.
template <size_t N>
void expect_compares(const compare_case (&cases)[N]) {
    for (const compare_case &c : cases) {
        int r = compare_versions_zrp(ustring(c.a), ustring(c.b));
        if (c.exact)
            EXPECT_EQ(c.expected, r) << c.a << " vs " << c.b;
        else
            EXPECT_EQ(c.expected, sign(r)) << c.a << " vs " << c.b;
    }
}

TEST(VersionCompare, Cases) {
    // Parts compare from the left. 1.2 against 1.10 has equal first parts and then gives 2 - 10 =
    // -8. When one version runs out of parts it is the lower, so 1 is below 1.0. A numeric part
    // ranks below one of letters, and blanks or tabs before a part and leading zeros do not count.
    const compare_case cases[] = {
        {"1.2", "1.10", -8, 1},
        {"2.0", "1.0", 1, 1},
        {"1.0", "1.0", 0, 1},
        {"1", "1.0", -1, 1},
        {"1.0", "1", 1, 1},
        {"1.0", "1.0.", -1, 1},
        {"1.a", "1.b", -1, 0},
        {"1.a", "1.2", 1, 0},
        {"1.2", "1.a", -1, 0},
        {"1..2", "1.2", -1, 1},
        {"1.2b", "1.2a", 1, 0},
        {"10a", "10", 1, 1},
        {"1. 2", "1.2", 0, 1},
        {"1.\t2", "1.2", 0, 1},
        {"01", "1", 0, 1},
        {"1.9", "1.10", -1, 0},
        {"b12", "b12", 0, 1},
        {"1.-2", "1.-2", 0, 1},
        {"1.A", "1.a", -1, 0},
        {"", "", 0, 1},
        {"", "1", -1, 1},
        {"1", "", 1, 1},
        {"2147483647", "0", 2147483647, 1},
        {"0", "2147483647", -2147483647, 1},
    };
    expect_compares(cases);
}

// Digit runs that do not fit 32 bits (or even a double) order by value.
TEST(VersionCompare, LongDigitRuns) {
    // 401 digits exceed even the range of a double, so these runs must be ordered without
    // converting them. The result is then 1 or -1 and not a difference, as with 4294967296 against
    // 0.
    const std::string big40(40, '9');
    const std::string big40_less = std::string(39, '9') + "8";
    const std::string big400 = "1" + std::string(400, '0');
    // The long runs are equal here, so the comparison has to go on to the parts behind them, where
    // 1 against 2 decides.
    const std::string big400_1 = big400 + ".1", big400_2 = big400 + ".2";
    const compare_case cases[] = {
        {"2147483648", "2147483647", 1, 1},
        {"2147483647", "2147483648", -1, 1},
        {"4294967296", "4294967297", -1, 1},
        {"4294967296", "0", 1, 1},
        {"0", "4294967296", -1, 1},
        {"1.99999999999", "1.99999999998", 1, 1},
        {"1.18446744073709551616", "1.18446744073709551617", -1, 1},
        {"1.18446744073709551616", "1.18446744073709551616", 0, 1},
        {"000000000000000000000042", "42", 0, 1},
        {"000000000000000000000043", "42", 1, 0},
        {big40.c_str(), big40_less.c_str(), 1, 1},
        {big40_less.c_str(), big40.c_str(), -1, 1},
        {big400.c_str(), big40.c_str(), 1, 1},
        {big400.c_str(), big400.c_str(), 0, 1},
        {big400_1.c_str(), big400_2.c_str(), -1, 1},
    };
    expect_compares(cases);
}

// The order is a total order over a mixed set: antisymmetric and transitive,
// so qsort gives the same result from any start.
TEST(VersionCompare, QsortFormSortsPointers) {
    std::vector<std::string> texts = {"1.10", "1.2", "1.2.1", "1", "1.a", "1.b", "10a", "10", "4294967296",
                                      "2147483648", "1.0", "01.1", "0.9", "1.2b", "1.2a"};
    // owned keeps the texts alive while ptrs, which owns nothing, is shuffled and sorted.
    std::vector<std::unique_ptr<ustring>> owned;
    std::vector<ustring *> ptrs;
    for (const std::string &t : texts) {
        owned.emplace_back(new ustring(t.c_str()));
        ptrs.push_back(owned.back().get());
    }
    // A fixed seed repeats the same starting orders in each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::vector<std::string> first;
    for (int round = 0; round < 5; ++round) {
        std::shuffle(ptrs.begin(), ptrs.end(), rng);
        // qsort passes the address of each element, which here is the address of a pointer, not of
        // a text. The cast picks the overload written for that.
        std::qsort(ptrs.data(), ptrs.size(), sizeof(ustring *),
                   static_cast<int (*)(const void *, const void *)>(compare_versions_zrp));
        for (size_t i = 1; i < ptrs.size(); ++i) EXPECT_LE(compare_versions_zrp(*ptrs[i - 1], *ptrs[i]), 0);
        std::vector<std::string> now;
        for (ustring *p : ptrs) now.push_back(p->mbcs_str());
        if (round == 0) first = now;
        // Equal versions (01.1 and 1.1 do not occur) keep the same sequence.
        EXPECT_EQ(first, now);
    }
    // 01.1 counts as 1.1 and so stands between 1.0 and 1.2. 1.2.1 comes before 1.2a, and 1.a and
    // 1.b come after every 1.x whose second part starts with a digit.
    const std::vector<std::string> expected = {"0.9", "1", "1.0", "01.1", "1.2", "1.2.1", "1.2a", "1.2b",
                                               "1.10", "1.a", "1.b", "10", "10a", "2147483648", "4294967296"};
    EXPECT_EQ(expected, first);
}

TEST(VersionCompare, QsortFormTakesNullAsEmpty) {
    ustring one("1");
    // The pointer inside the array slot is null, not the argument itself. It ranks like an empty
    // version: below 1 and equal to itself.
    const ustring *a = nullptr;
    const ustring *b = &one;
    EXPECT_LT(compare_versions_zrp(static_cast<const void *>(&a), static_cast<const void *>(&b)), 0);
    EXPECT_EQ(0, compare_versions_zrp(static_cast<const void *>(&a), static_cast<const void *>(&a)));
}

}  // namespace
