/*
 * Checks the conversions between numeric states, the packed status word and its five-letter text,
 * mostly with tables of inputs and expected results. A state number selects bits from a table of
 * seven, and 0x10000 beside it becomes the error bit 0x2; result and last action add bits of their
 * own. The letters are also read back into a word, a state and an action, with a round trip over
 * each state.
 */
#include "store/dbstatus.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

#include "actions/operation_vocabulary.h"
#include "store/cm_state_table.h"

namespace {

TEST(CmStateTable, HoldsTheBitsOfTheSevenStates) {
    const zlong expected[] = {0, 0x10000, 0x20000, 0x10100, 0x10400, 0x20400, 0x20200};
    ASSERT_EQ(7, cm_state_count);
    for (int i = 0; i < cm_state_count; ++i) EXPECT_EQ(expected[i], cm_state_table[i]) << i;
}

TEST(DbStatus, CmStatusToDbStatus) {
    // The low part is an index into the state table and 0x10000 adds the bit 0x2: 0x10005 selects
    // 0x20400 and gives 0x20402. -1 gives 0 although its bit 0x10000 is set, whereas -2 selects no
    // state but keeps the error bit.
    const struct {
        zlong in;
        zulong out;
    } cases[] = {
        {-1, 0},           {0, 0},           {1, 0x10000},      {2, 0x20000},
        {3, 0x10100},      {4, 0x10400},     {5, 0x20400},      {6, 0x20200},
        {0x10000, 0x2},    {0x10003, 0x10102}, {0x10005, 0x20402}, {0x10006, 0x20202},
        // No state of these indexes: only the error bit can remain.
        {7, 0},            {0x10007, 0x2},   {-2, 0x2},         {0x7FFF, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.out, (zulong)cmstatus_to_dbstatus(c.in)) << std::hex << c.in;
}

TEST(DbStatus, ResultAndLastActionBits) {
    const struct {
        int in;
        zulong result_bits;
        zulong action_bits;
    } cases[] = {
        {-1, 0, 0},         {0, 0, 0},   {1, 0x1000001, 0x4000000}, {2, 0x1000001, 0x8000000},
        {3, 0x1000001, 0},  {4, 0x1000001, 0}, {5, 0x1000001, 0},  {6, 0x1, 0},
        {7, 0, 0},          {8, 0, 0},   {9, 0, 0},                 {10, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.result_bits, (zulong)current_result_to_dbstatus(c.in)) << c.in;
        EXPECT_EQ(c.action_bits, (zulong)lastaction_to_dbstatus(c.in)) << c.in;
    }
}

TEST(DbStatus, TextToWord) {
    // Each letter adds its own bits: RCU-E is 0x8000000, 0x20000, 0x400 and 0x2, together
    // 0x8020402. B adds just 0x1000000, while the word-to-text cases show B for 0x81000000, so the
    // two directions are not exact inverses.
    const struct {
        const char *text;
        zulong word;
    } cases[] = {
        {"IC--E", 0x4020002}, {"RC---", 0x8020000}, {"---H-", 0xC0000000}, {"---D-", 0x40000000},
        {"-----", 0},         {"IPPBC", 0x5010101}, {"RCU-E", 0x8020402}, {"-CR--", 0x20200},
        // Letters count only in their own position, with case.
        {"C-I--", 0},         {"ic---", 0},         {"xxxxx", 0},
        // A text that ends early: the missing letters count as '-'.
        {"I", 0x4000000},     {"", 0},              {nullptr, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.word, (zulong)dbstatus_to_long(c.text)) << (c.text ? c.text : "(null)");
}

TEST(DbStatus, WordToText) {
    const struct {
        zulong word;
        const char *text;
    } cases[] = {
        {0xC0000000, "---H-"}, {0x40000000, "---D-"}, {0x81000000, "---B-"}, {0, "-----"},
        {0xFFFFFFFF, "IPPBC"}, {0x4020002, "IC--E"}, {0x8020000, "RC---"}, {0x20400, "-CU--"},
        {0x0C000000, "I----"}, {0x3, "----C"},       {0x10300, "-PP--"}, {0x10000000, "-----"},
    };
    for (const auto &c : cases) {
        // Seven z's and a NUL: the text takes bytes 0 to 5, so byte 6 must keep its z.
        char buf[8] = "zzzzzzz";
        EXPECT_EQ(buf, dbstatus_to_str((zlong)c.word, buf));
        EXPECT_STREQ(c.text, buf) << std::hex << c.word;
        EXPECT_EQ('z', buf[6]) << "nothing written past the NUL";
    }
    EXPECT_EQ(nullptr, dbstatus_to_str(0, nullptr));
}

TEST(DbStatus, TextToCmStatusAndLastAction) {
    const struct {
        const char *text;
        zlong cm_status;
        int last_action;
    } cases[] = {
        {"RCR--", 6, action::remove},
        {"ICU-E", 0x10005, action::install},
        {"-----", 0, -1},
        {"-PR--", 0x10000, -1},
        {"-PR-E", 0x10000, -1},
        {"IC--C", 2, action::install},
        {"-PP--", 3, -1},
        {"---HE", 0x10000, -1},
        {"R", 0, action::remove},
        {"", 0, -1},
        {nullptr, 0, -1},
    };
    for (const auto &c : cases) {
        const char *name = c.text ? c.text : "(null)";
        EXPECT_EQ(c.cm_status, dbstatus_to_cmstatus(c.text)) << name;
        EXPECT_EQ(c.last_action, dbstatus_to_lastaction(c.text)) << name;
    }
}

TEST(DbStatus, EveryStateSurvivesTheTextForm) {
    for (zlong flag : {0, 0x10000}) {
        for (zlong state = 0; state < cm_state_count; ++state) {
            char buf[6];
            dbstatus_to_str(cmstatus_to_dbstatus(state | flag), buf);
            EXPECT_EQ(state | flag, dbstatus_to_cmstatus(buf)) << buf;
        }
    }
}

TEST(DbStatus, FunctionsAreExportedUnmangled) {
    // The lookup by plain name succeeds only when a function has C linkage and is in the dynamic
    // symbol table.
    for (const char *name : {"cmstatus_to_dbstatus", "current_result_to_dbstatus",
                             "lastaction_to_dbstatus", "dbstatus_to_cmstatus",
                             "dbstatus_to_lastaction", "dbstatus_to_long", "dbstatus_to_str"})
        EXPECT_NE(nullptr, ::dlsym(RTLD_DEFAULT, name)) << name;
}

}  // namespace
