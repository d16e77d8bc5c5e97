/*
 * Checks message objects and the functions beneath them by comparing exact texts: messages are
 * added with their arguments, bound into one text, read or printed, and dropped again. The bound
 * text stays in the object between calls, so several tests depend on the order of add, bind,
 * display and reset. Lower-level tests build sequences by hand and release them with the call that
 * owns that job. The fixture compares the count of live framework blocks before and after a test,
 * so a leak fails it too. The last part checks the built-in catalogue's shape and runs the Python
 * generator on good and altered lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "text/spcatalog.h"
#include "text/spmessage.h"
#include "text/zrp_msg.h"
#include "platform/bxq_msg.h"
#include "platform/mg_mem.h"
#include "support/test_support.h"

namespace {

// Every test must hand back each framework block it was given.
class SpMessageTest : public ::testing::Test {
protected:
    // The count is taken as a baseline rather than assumed to be zero, so blocks that were live
    // before the test do not count against it.
    void SetUp() override { live_blocks = mg_test_live_blocks(); }
    // Runs after the test body has returned, when its local spmessage objects are already
    // destroyed, so their blocks must be back as well.
    void TearDown() override { EXPECT_EQ(live_blocks, mg_test_live_blocks()); }
    long live_blocks = 0;
};

// The text of a framework block, which is released.
std::string take(char *p) {
    // The placeholder keeps a null result apart from an empty text: comparing with "" fails on
    // null instead of passing or crashing. The copy has to be made before the block is freed.
    std::string s = p != nullptr ? p : "<null>";
    mg_free(p);
    return s;
}

// Captures what display writes, and hands its return value back through rc so that text and count
// can be checked together.
std::string displayed(spmessage &m, int *rc) {
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    *rc = m.display(f);
    // The stream must be closed before buf and size are read, because open_memstream makes them
    // valid only on a flush or close. The buffer comes from the C library, hence std::free and not
    // mg_free.
    std::fclose(f);
    std::string s(buf, size);
    std::free(buf);
    return s;
}

// Appends one message to a sequence. A null seq starts a new one, and callers must keep the
// returned pointer. The variable arguments are texts ended by a null pointer.
bxq_msg_seq *add_raw(bxq_msg_seq *seq, const char *catalog, zlong number, const char *text, ...) {
    va_list args;
    va_start(args, text);
    seq = vAddMsg(seq, catalog, number, text, args);
    va_end(args);
    return seq;
}

// Element 0 is the catalogue's name and element n is the text of message n. Only the pointer is
// given to add, without a length, so tests using this table must keep to the numbers 1 to 11.
const char *const test_catalog[] = {
    "testcat",
    "%14$s %0$s %1$x 100% %1$ end%1$s%",  // 1: only %1$s is a marker
    "%2$s-%1$s-%2$s",                     // 2
    "%13$s|%1$s",                         // 3
    "%1$s/%2$s",                          // 4
    "A\n\n\nB",                           // 5
    "A\n\nB",                             // 6
    "A\n\n\n\nB",                         // 7
    "A\n\n\n\n\nB",                       // 8
    "A\n\n\n\n\n\nB",                     // 9
    "A\n\n",                              // 10
    nullptr,                              // 11: no text
};

struct bind_case {
    const char *what;
    bool own_catalog;
    zlong number;
    // Unlisted elements are null, which ends the arguments early. The test passes the first four
    // and then a null of its own, so a case can use at most four.
    const char *args[5];  // up to the first null
    const char *expected;
};

// Arguments go to the distinct marker numbers in rising order, not to the number itself. In
// message 46 the markers 9, 10, 12 and 13 take "region", "method", "install" and "pkg", wherever
// they stand in the text. A repeated marker reuses its argument, and a marker left without one
// becomes empty.
const bind_case bind_cases[] = {
    {"no markers", false, 1, {}, "KOLVE0001I Operation successful.\n"},
    {"arguments beyond the markers are not read", false, 1, {"x", "y"},
     "KOLVE0001I Operation successful.\n"},
    {"markers 1 and 2", false, 25, {"/opt/x", "13"},
     "KOLVE0025E Unable to create the path /opt/x. Error number: 13.\n"},
    {"markers from 7", false, 24, {"/etc/f", "2"},
     "KOLVE0024E Unable to open the file /etc/f. Error number: 2. Check whether the "
     "specified file and path exist.\n"},
    {"missing second argument", false, 24, {"/etc/f"},
     "KOLVE0024E Unable to open the file /etc/f. Error number: . Check whether the "
     "specified file and path exist.\n"},
    {"no argument at all", false, 25, {},
     "KOLVE0025E Unable to create the path . Error number: .\n"},
    {"a marker used three times", false, 142, {"p1", "pm", "reg", "p2"},
     "KOLVE0142W Software package `p1' was moved from profile manager `pm' in policy region\n"
     "`reg' to the lost-n-found collection. Software package `p2' should be removed as \n"
     "a corequisite of software package `p1' before reusing the software package `p1'\n"
     "from the lost-n-found collection."},
    {"markers 9, 10, 12 and 13", false, 46, {"region", "method", "install", "pkg"},
     "KOLVE0046E `install' operation on software package `pkg' in policy region `region' "
     "failed policy validation (validation method `method').\n"},
    {"number markers from 7", false, 38, {"t", "4", "8"},
     "KOLVE0038E Invalid mode (t) `4', inconsistent with an option already specified "
     "(`8').\n"},
    {"number marker", false, 361, {"a.msi", "1603"},
     "KOLVE0361E The Windows MSI package file 'a.msi' cannot be read. The MSI error is 1603."},
    {"message marker", false, 45, {"KOLVE0005E Operation unsuccessful."},
     "KOLVE0045E Software package operation failed. Error message: KOLVE0005E Operation "
     "unsuccessful.\n"},
    {"last entry", false, 569, {"/var"}, "KOLVE0569E Not enough space available on /var.\n"},
    {"dialog label", false, 547, {}, "KOLVE0547OK"},
    {"what is no marker stays", true, 1, {"a"}, "KOLVE0001%14$s %0$s %1$x 100% %1$ enda%"},
    {"repeated and reordered", true, 2, {"one", "two"}, "KOLVE0002two-one-two"},
    {"lowest number takes the first argument", true, 3, {"a", "b"}, "KOLVE0003b|a"},
    {"an empty argument is not the end", true, 4, {"", "x"}, "KOLVE0004/x"},
    {"no default text", true, 11, {"a"}, "KOLVE0011"},
};

TEST_F(SpMessageTest, BindsNumbersAndArguments) {
    for (const bind_case &c : bind_cases) {
        SCOPED_TRACE(c.what);
        spmessage m;
        const char *const *a = c.args;
        zlong r = c.own_catalog ? m.add(test_catalog, c.number, a[0], a[1], a[2], a[3], nullptr)
                                : m.add(c.number, a[0], a[1], a[2], a[3], nullptr);
        // The object is new for each case, so its first message has index 0.
        EXPECT_EQ(0, r);
        const char *text = m.get_msgstr();
        // Stops the test on null, since building a std::string from a null pointer is undefined.
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(c.expected, std::string(text));
    }
}

TEST_F(SpMessageTest, ArgumentsAreCopiedWhenAdded) {
    spmessage m;
    char path[] = "/first";
    m.add(25, path, "1", nullptr);
    // Both paths have six characters, so the new one fits the array. If add kept only the pointer,
    // the bound text would show "/later".
    std::strcpy(path, "/later");
    EXPECT_STREQ("KOLVE0025E Unable to create the path /first. Error number: 1.\n",
                 m.get_msgstr());
}

TEST_F(SpMessageTest, EmptyObjectGivesNothing) {
    spmessage m;
    EXPECT_EQ(nullptr, m.bind());
    EXPECT_EQ(nullptr, m.get_msgstr());
    // The odd starting value proves that display itself returned the 0.
    int rc = 99;
    EXPECT_EQ("", displayed(m, &rc));
    EXPECT_EQ(0, rc);
    EXPECT_EQ(-1, m.display(nullptr));
}

TEST_F(SpMessageTest, AddCountsFromZeroAndResetRestarts) {
    spmessage m;
    EXPECT_EQ(0, m.add(1, nullptr));
    EXPECT_EQ(1, m.add(5, nullptr));
    EXPECT_EQ(2, m.add(4, nullptr));
    // Binding first gives reset a stored text to drop. Without this call the null check below
    // would not show that reset clears the text as well as the messages.
    m.get_msgstr();
    m.reset();
    EXPECT_EQ(nullptr, m.get_msgstr());
    EXPECT_EQ(0, m.add(2, nullptr));
    EXPECT_STREQ("KOLVE0002I Operation successful. Reboot is required.\n", m.get_msgstr());
}

TEST_F(SpMessageTest, NumbersOutsideTheCatalogueAreRefused) {
    spmessage m;
    EXPECT_EQ(-1, m.add(0, nullptr));
    EXPECT_EQ(-1, m.add(-3, nullptr));
    // The size counts element 0, the name, so the highest valid number is one less: 569 is
    // accepted below and 570 is refused.
    EXPECT_EQ(-1, m.add(spcatalog_size, nullptr));
    EXPECT_EQ(-1, m.add(static_cast<const char *const *>(nullptr), 1, nullptr));
    EXPECT_EQ(-1, m.add(test_catalog, 0, nullptr));
    EXPECT_EQ(nullptr, m.get_msgstr());
    // Index 0 shows that the refused calls took up no place in the object.
    EXPECT_EQ(0, m.add(569, "/x", nullptr));
}

// Message 5 ends in its own newline and binding puts another between messages, which makes the
// empty line. Nothing is added after the last message.
const char two_bound[] =
    "KOLVE0005E Operation unsuccessful.\n\nKOLVE0004E Operation unsuccessful: temporary "
    "failure.\n";
const char two_shortened[] =
    "\nKOLVE0005E Operation unsuccessful.\nKOLVE0004E Operation unsuccessful: temporary "
    "failure.\n";

TEST_F(SpMessageTest, TwoMessagesBindWithAnEmptyLineBetween) {
    spmessage m;
    m.add(5, nullptr);
    m.add(4, nullptr);
    EXPECT_STREQ(two_bound, m.get_msgstr());
    int rc = 0;
    EXPECT_EQ(std::string("\n") + two_bound, displayed(m, &rc));
    // The extra 1 is the newline that display writes ahead of the text; it is part of the returned
    // count but not of the bound text.
    EXPECT_EQ(static_cast<int>(std::strlen(two_bound)) + 1, rc);
    // get_msgstr had already bound the text, so display prints it with its double newline intact,
    // however often it is called.
    EXPECT_EQ(std::string("\n") + two_bound, displayed(m, &rc));
}

TEST_F(SpMessageTest, DisplayBindsAndShortensNewlinesOnce) {
    spmessage m;
    m.add(5, nullptr);
    m.add(4, nullptr);
    int rc = 0;
    EXPECT_EQ(two_shortened, displayed(m, &rc));
    EXPECT_EQ(static_cast<int>(std::strlen(two_shortened)), rc);
    // The shortened text is now the bound text and is printed as it is.
    EXPECT_EQ(two_shortened, displayed(m, &rc));
    // The stored text is the shortened one without the leading newline, which display adds only to
    // its output; hence the pointer moved on by one.
    EXPECT_STREQ(two_shortened + 1, m.get_msgstr());
    // Binding again gives the full text back.
    EXPECT_STREQ(two_bound, m.bind());
}

TEST_F(SpMessageTest, DisplayShortensRunsOfNewlines) {
    // Each pair of newlines inside the text becomes one and an odd one stays: 3 give 2, 4 give 2,
    // 5 and 6 give 3. The pair that ends message 10 is left alone.
    const struct {
        zlong number;
        const char *expected;
    } cases[] = {
        {5, "A\n\nB"}, {6, "A\nB"}, {7, "A\n\nB"}, {8, "A\n\n\nB"}, {9, "A\n\n\nB"}, {10, "A\n\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        // A fresh, unbound object is needed in each round, since display shortens only when it
        // does the binding itself.
        spmessage m;
        m.add(test_catalog, c.number, nullptr);
        int rc = 0;
        char id[16];
        std::snprintf(id, sizeof id, "\nKOLVE%04d", static_cast<int>(c.number));
        EXPECT_EQ(id + std::string(c.expected), displayed(m, &rc));
    }
}

TEST_F(SpMessageTest, AddAfterBindKeepsTheBoundTextUntilBoundAgain) {
    spmessage m;
    m.add(1, nullptr);
    std::string first = m.get_msgstr();
    EXPECT_EQ(1, m.add(5, nullptr));
    // get_msgstr and display use the stored text when there is one, so the second message stays
    // out of sight until bind is called.
    EXPECT_EQ(first, m.get_msgstr());
    int rc = 0;
    EXPECT_EQ("\n" + first, displayed(m, &rc));
    EXPECT_EQ(first + "\nKOLVE0005E Operation unsuccessful.\n", m.bind());
}

TEST_F(SpMessageTest, MessageIdentifiers) {
    EXPECT_EQ(nullptr, get_MsgId(nullptr));
    // An empty sequence gives an allocated empty text, which must be freed, whereas a null
    // sequence gives null.
    bxq_msg_seq empty = {0, 0, nullptr};
    EXPECT_EQ("", take(get_MsgId(&empty)));

    // Only elements with both a catalogue name and a nonzero number get an identifier. Of these
    // five the second and third have none, so three identifiers follow one another without a
    // separator.
    bxq_msg_seq *seq = add_raw(nullptr, "spcatalog", 24, spcatalog[24], "/p", "2", nullptr);
    seq = add_raw(seq, nullptr, 5, spcatalog[5], nullptr);     // no catalogue name
    seq = add_raw(seq, "spcatalog", 0, "I zero\n", nullptr);   // number 0
    seq = add_raw(seq, "spcatalog", 5, spcatalog[5], nullptr);
    // Four digits are a minimum width: 5 becomes 0005, while 12345 is written in full.
    seq = add_raw(seq, "other", 12345, "W wide\n", nullptr);   // more than four digits
    ASSERT_NE(nullptr, seq);
    EXPECT_EQ(5u, seq->length);
    EXPECT_EQ("KOLVE0024KOLVE0005KOLVE12345", take(get_MsgId(seq)));
    // Elements without identifier bind without one.
    EXPECT_EQ("KOLVE0024E Unable to open the file /p. Error number: 2. Check whether the "
              "specified file and path exist.\n\nE Operation unsuccessful.\n\nI zero\n\n"
              "KOLVE0005E Operation unsuccessful.\n\nKOLVE12345W wide\n",
              take(zrp_msg_bind(seq, nullptr, nullptr)));
    bxq_msg_destroy(seq);
}

TEST_F(SpMessageTest, BindingEmptyAndNullSequences) {
    bxq_msg_seq empty = {0, 0, nullptr};
    char *text = zrp_msg_bind(&empty, nullptr, nullptr);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ("", take(text));
    EXPECT_EQ(nullptr, zrp_msg_bind(nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, bxq_msg_bind(nullptr, nullptr, nullptr));
    bxq_msg_destroy(nullptr);
}

TEST_F(SpMessageTest, CatalogueTags) {
    // The catalogue name does not show in the tag, and a null text leaves just the tag line.
    EXPECT_EQ("KOL:VMAR:0007\nsome text", take(zrp_ep_kol_vmar("spcatalog", 7, "some text")));
    EXPECT_EQ("KOL:VMAR:0000\n", take(zrp_ep_kol_vmar(nullptr, 0, nullptr)));
    EXPECT_EQ("KOL:VMAR:123456\nx", take(zrp_ep_kol_vmar("c", 123456, "x")));
}

TEST_F(SpMessageTest, NewMessageHandles) {
    const char *const texts[] = {"a", "b", nullptr};
    // The texts run to the null pointer and fill markers by number, so "a" goes to %1$s although
    // %2$s stands first.
    bxq_any with_texts = {bxq_any_texts, texts};
    bxq_msg_seq *h = zrp_msg_new("mycat", "E %2$s then %1$s\n", 12, with_texts);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ("KOLVE0012E b then a\n", take(zrp_msg_bind(h, nullptr, nullptr)));
    bxq_msg_destroy(h);

    // With no value set the message is still made, and its marker binds as empty.
    bxq_any unset = {bxq_any_unset, nullptr};
    h = zrp_msg_new("mycat", "I %1$s.\n", 3, unset);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ("KOLVE0003I .\n", take(zrp_msg_bind(h, nullptr, nullptr)));
    // Further messages join the handle's sequence.
    h = add_raw(h, "mycat", 4, "I more\n", nullptr);
    EXPECT_EQ("KOLVE0003KOLVE0004", take(get_MsgId(h)));
    bxq_msg_destroy(h);
}

TEST_F(SpMessageTest, ManyMessagesInOneObject) {
    spmessage m;
    for (zlong i = 0; i < 300; ++i) {
        // The numbers run from 1 to 300 here; the remainder would wrap only after message 569.
        // Surplus arguments are ignored, so four can go to every message.
        zlong n = 1 + i % 569;
        EXPECT_EQ(i, m.add(n, "x", "y", "z", "w", nullptr));
    }
    std::string text = m.get_msgstr();
    size_t ids = 0;
    for (size_t p = text.find("KOLVE"); p != std::string::npos; p = text.find("KOLVE", p + 1)) ++ids;
    EXPECT_EQ(300u, ids);
}

// Shape of the built-in catalogue.
TEST_F(SpMessageTest, CatalogueEntries) {
    // Must hold before the fixed indices below are used, as the last of them is 569.
    ASSERT_EQ(570u, sizeof spcatalog / sizeof spcatalog[0]);
    EXPECT_STREQ("spcatalog", spcatalog[0]);
    EXPECT_STREQ("I Operation successful.\n", spcatalog[1]);
    EXPECT_STREQ("E Operation unsuccessful.\n", spcatalog[5]);
    EXPECT_STREQ("E Not enough space available on %1$s.\n", spcatalog[569]);
    EXPECT_STREQ("OK", spcatalog[547]);
    EXPECT_NE(nullptr, std::strchr(spcatalog[132], '\t'));
    EXPECT_NE(nullptr, std::strstr(spcatalog[227], "\"mm/dd/yyyy\""));

    // Counts follow the order of "IWE", so index 0 is I, 1 is W and 2 is E. Together with the 16
    // unlettered entries they account for the whole table: 151 + 58 + 344 + 16 = 569.
    int severities[3] = {0, 0, 0};
    std::vector<int> unlettered, with_tab, message_markers;
    int ending_in_newline = 0, from_seven = 0, mixed = 0;
    unsigned text_markers = 0, number_markers = 0;
    for (int n = 1; n < spcatalog_size; ++n) {
        const char *t = spcatalog[n];
        ASSERT_NE(nullptr, t);
        const char *letters = "IWE";
        const char *letter = t[1] == ' ' ? std::strchr(letters, t[0]) : nullptr;
        if (letter != nullptr) ++severities[letter - letters];
        else unlettered.push_back(n);
        size_t len = std::strlen(t);
        if (len > 0 && t[len - 1] == '\n') ++ending_in_newline;
        if (std::strchr(t, '\t') != nullptr) with_tab.push_back(n);
        // The start values lie outside the marker range, so the first marker replaces both, and
        // high stays 0 in a text without markers.
        int low = 99, high = 0;
        for (const char *p = std::strchr(t, '%'); p != nullptr; p = std::strchr(p + 1, '%')) {
            char *end = nullptr;
            long k = std::strtol(p + 1, &end, 10);
            // A '%' that starts no marker fails here: in "100% sure" strtol finds no digits and
            // end stays on the space. For "%13$s" k is 13 and end[1] is the 's'.
            ASSERT_EQ('$', *end) << n;
            // Bit k stands for marker number k, so a number used in several texts is recorded
            // once.
            if (end[1] == 's') text_markers |= 1u << k;
            else if (end[1] == 'd') number_markers |= 1u << k;
            else if (end[1] == 'M') message_markers.push_back(n);
            else ADD_FAILURE() << n;
            low = std::min(low, static_cast<int>(k));
            high = std::max(high, static_cast<int>(k));
        }
        // A text uses either markers below 7 or markers from 7 up; one with both would count as
        // mixed, which must stay 0.
        if (high > 0 && low >= 7) ++from_seven;
        if (high >= 7 && low < 7) ++mixed;
    }
    EXPECT_EQ(151, severities[0]);
    EXPECT_EQ(58, severities[1]);
    EXPECT_EQ(344, severities[2]);
    std::vector<int> dialog;
    for (int n = 541; n <= 556; ++n) dialog.push_back(n);
    EXPECT_EQ(dialog, unlettered);
    EXPECT_EQ(473, ending_in_newline);
    EXPECT_EQ(std::vector<int>({132}), with_tab);
    EXPECT_EQ(std::vector<int>({45, 66}), message_markers);
    EXPECT_EQ(0x37FEu, text_markers);  // 1 to 13 but 11
    EXPECT_EQ((1u << 1) | (1u << 2) | (1u << 8) | (1u << 9), number_markers);
    EXPECT_EQ(106, from_seven);
    EXPECT_EQ(0, mixed);
}

// The committed table is what the generator makes of a list of the same texts,
// and the generator refuses a list whose shape is off.
class SpCatalogGeneratorTest : public SpMessageTest {
protected:
    void SetUp() override {
        SpMessageTest::SetUp();
        dir = ulvex_test::make_temp_dir("spcatalog");
        // A failure here skips the test body but not TearDown, which is why that one checks for an
        // empty dir.
        ASSERT_FALSE(dir.empty()) << "mkdtemp failed";
    }
    void TearDown() override {
        if (!dir.empty()) {
            EXPECT_TRUE(ulvex_test::remove_tree(dir)) << "cannot remove " << dir;
        }
        SpMessageTest::TearDown();
    }

    // Writes a text as it stands between quotes in the list, so that one entry stays on one line:
    // a newline becomes a backslash and an n.
    static std::string escaped(const char *t) {
        std::string s;
        for (; *t; ++t) {
            if (*t == '\n') s += "\\n";
            else if (*t == '\t') s += "\\t";
            else if (*t == '"') s += "\\\"";
            else s += *t;
        }
        return s;
    }

    // Writes the list (with entry `changed` replaced by `text`) and runs the
    // generator on it; returns its exit status.
    int generate(int changed, const char *text, const std::string &out) {
        // Entries count from 1, so changed = 0 replaces nothing and text may then be null.
        std::ofstream list(dir + "/list.txt");
        list << "Some words before the list.\n\n";
        for (int n = 1; n < spcatalog_size; ++n)
            list << n << ". \"" << escaped(n == changed ? text : spcatalog[n]) << "\"\n";
        // Numbering starts again at 1 here. The generator must stop at the end of the first list,
        // as it must skip the words ahead of it, or the output would differ from the committed
        // table.
        list << "\n1. \"I another list\"\n";
        // Flushes the list to disk before the generator opens it.
        list.close();
        std::string cmd = "python3 '" ULVEX_TEST_SOURCE_DIR "/../scripts/gen_spcatalog.py' '" +
                          dir + "/list.txt' '" + out + "' 2>/dev/null";
        // Zero means that the command ran and succeeded. Other values are a wait status, so
        // callers only tell zero from nonzero.
        return std::system(cmd.c_str());
    }

    static std::string read(const std::string &path) { return ulvex_test::read_file(path); }

    std::string dir;
};

TEST_F(SpCatalogGeneratorTest, CommittedTableMatchesTheGenerator) {
    if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    // Run as another user than the clone's owner, the sources may be out of reach.
    if (::access(ULVEX_TEST_SOURCE_DIR "/../scripts/gen_spcatalog.py", R_OK) != 0 ||
        ::access(ULVEX_TEST_SOURCE_DIR "/../src/text/spcatalog.cpp", R_OK) != 0)
        GTEST_SKIP() << "this user cannot read the generator and the table in the source tree";
    std::string out = dir + "/spcatalog.cpp";
    ASSERT_EQ(0, generate(0, nullptr, out));
    EXPECT_EQ(read(ULVEX_TEST_SOURCE_DIR "/../src/text/spcatalog.cpp"), read(out));

    // Each case spoils one entry of an otherwise good list. Message 1 without its newline, for
    // example, leaves 472 entries ending in one instead of 473.
    const struct {
        int number;
        const char *text;
    } broken[] = {
        {300, "Q not a severity\n"},           // severities off
        {1, "I Operation successful."},        // one newline ending fewer
        {2, "I tab\there\n"},                  // a second tab
        {3, "W mixes %1$s and %7$s\n"},        // both marker groups
        {4, "E 100% sure\n"},                  // a '%' that is no marker
    };
    for (const auto &b : broken) {
        SCOPED_TRACE(b.number);
        std::string bad = dir + "/bad.cpp";
        EXPECT_NE(0, generate(b.number, b.text, bad));
        // A refused list must leave no output file behind. The path is shared by the cases, so a
        // file left by one would fail the later ones too.
        EXPECT_NE(0, access(bad.c_str(), F_OK));
    }
}

}  // namespace
