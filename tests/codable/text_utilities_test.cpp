/*
 * Checks the helpers that split and join text, compare string lists, search bytes and convert
 * NUL-separated lists. Most tests walk a table of inputs and expected results. fill puts new
 * ustrings into a vector and of reads them back as std::strings, so whole lists compare at once.
 * The vectors are made with 1, which makes them owners that delete their strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codable/vector.h"
#include "codable/text_utilities.h"
#include "text/ustring.h"

namespace {

typedef std::vector<std::string> strings;

// The cast yields null for an element of another class, which then shows up as a marker in the
// comparison instead of being misread.
strings of(const vector &v) {
    strings r;
    for (int i = 0; i < v.size(); ++i) {
        const ustring *s = dynamic_cast<const ustring *>(v[i]);
        r.push_back(s != nullptr ? s->mbcs_str() : "<not a string>");
    }
    return r;
}

// The strings are made with new and handed over, so v has to be an owning vector or they leak.
void fill(vector &v, const strings &s) {
    for (const std::string &t : s) v.push_back(new ustring(t.c_str()));
}

}  // namespace

TEST(TextUtilities, TokenizeSkipsEmptyPieces) {
    struct row {
        const char *text;
        int sep;
        strings tokens;
    } rows[] = {
        {";a;;b;", ';', {"a", "b"}},
        {"", ';', {}},
        {"abc", ';', {"abc"}},
        {";;;", ';', {}},
        {" a : b ", ':', {" a ", " b "}},  // blanks belong to the tokens
        {"/bin::/usr/bin", ':', {"/bin", "/usr/bin"}},
    };
    for (const row &r : rows) {
        vector v(1);
        tokenize(ustring(r.text), v, r.sep);
        EXPECT_EQ(of(v), r.tokens) << "'" << r.text << "'";

        vector b(1);
        // The same rows go through the byte overload, with a length that leaves out the closing
        // NUL.
        tokenize(r.text, static_cast<unsigned>(std::string(r.text).size()), b, r.sep);
        EXPECT_EQ(of(b), r.tokens) << "bytes '" << r.text << "'";
    }
}

TEST(TextUtilities, TokenizeAppendsAndHonoursByteCount) {
    vector v(1);
    fill(v, {"old"});
    tokenize(ustring("x,y"), v, ',');
    EXPECT_EQ(of(v), (strings{"old", "x", "y"}));

    // Only the n bytes given count; a separator byte above 127 never matches
    // an int sep of 0xE9 because bytes compare as signed chars.
    vector b(1);
    // Five bytes cover "ab;cd", so the second separator and "ef" are out of reach.
    tokenize("ab;cd;ef", 5, b, ';');
    EXPECT_EQ(of(b), (strings{"ab", "cd"}));
    vector high(1);
    // The literal is in two parts because "\xE9b" would read b as another hex digit. As a signed
    // char E9 is -23, not 233, so the text stays one token.
    tokenize("a\xE9" "b", 3, high, 0xE9);
    EXPECT_EQ(high.size(), 1);
    vector none(1);
    tokenize(static_cast<const char *>(nullptr), 4, none, ';');
    EXPECT_EQ(none.size(), 0);
}

TEST(TextUtilities, TokensToString) {
    struct row {
        strings tokens;
        int sep;
        // Empty tokens keep their separators: {"", "x", ""} gives ":x:", which tokenize would turn
        // back into "x" alone.
        const char *joined;
    } rows[] = {
        {{"a", "b", "c"}, ',', "a,b,c"},
        {{}, ',', ""},
        {{"one"}, ':', "one"},
        {{"", "x", ""}, ':', ":x:"},
    };
    for (const row &r : rows) {
        vector v(1);
        fill(v, r.tokens);
        // The old content shows that the result replaces the text and is not appended to it.
        ustring out("stale");
        tokens_to_string(v, out, r.sep);
        EXPECT_STREQ(out.mbcs_str(), r.joined);
    }
}

TEST(TextUtilities, TokensToBytes) {
    vector v(1);
    fill(v, {"ab", "c"});
    char *out = nullptr;
    unsigned len = 99;
    tokens_to_string(v, out, len, ';');
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(len, 5u);
    // The length of 5 counts four characters and one NUL. A second NUL follows beyond it, so six
    // bytes can be read.
    EXPECT_EQ(std::string(out, 6), std::string("ab;c\0\0", 6));
    delete[] out;

    vector empty(1);
    // An address used as a mark, never to be read through or deleted. An empty vector must leave
    // the pointer alone and set just the length.
    char *untouched = reinterpret_cast<char *>(&len);
    tokens_to_string(empty, untouched, len, ';');
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(untouched, reinterpret_cast<char *>(&len));
}

TEST(TextUtilities, FindNextDifferenceWalksSecondList) {
    vector a(1), b(1);
    fill(a, {"x"});
    fill(b, {"x", "y", "z"});
    ustring out;
    struct step {
        // 1 starts at the head of the second list, 0 goes on from where the last call stopped, so
        // the order of the steps matters. At the end the result is 0 and the text is emptied, also
        // when asked again.
        int restart;
        int result;
        const char *out;
    } steps[] = {
        {1, 1, "y"}, {0, 1, "z"}, {0, 0, ""}, {0, 0, ""}, {1, 1, "y"},
    };
    for (const step &s : steps) {
        EXPECT_EQ(find_next_difference(a, b, out, s.restart, 0), s.result);
        EXPECT_STREQ(out.mbcs_str(), s.out);
    }

    vector none(1), p(1);
    fill(p, {"p"});
    // A difference can also come back as -1 with its text set, so testing for 1 alone would miss
    // it.
    EXPECT_EQ(find_next_difference(none, p, out, 1, 0), -1);
    EXPECT_STREQ(out.mbcs_str(), "p");

    // Case: ignored only when asked.
    vector upper(1), lower(1);
    fill(upper, {"X"});
    fill(lower, {"x"});
    EXPECT_EQ(find_next_difference(upper, lower, out, 1, 1), 0);
    EXPECT_EQ(find_next_difference(upper, lower, out, 1, 0), -1);
}

TEST(TextUtilities, FindData) {
    struct row {
        std::string pattern, data;
        // 0xFFFFFFFF means not found; an empty pattern is found at 0, even in empty data.
        zulong offset;
    } rows[] = {
        {"bc", "abcd", 1},
        {"cd", "abc", 0xFFFFFFFFu},
        {"", "abc", 0},
        {"", "", 0},
        {"abc", "abc", 0},
        {"abcd", "abc", 0xFFFFFFFFu},
        {std::string("\0b", 2), std::string("a\0\0b", 4), 2},  // NUL bytes are data
        {"aab", "aaab", 1},
    };
    for (const row &r : rows) {
        // Lengths are passed along, so a NUL does not end the search. For "aab" in "aaab" the try
        // at 0 fails on its third byte, and the search must resume at 1, not behind the bytes
        // already matched.
        EXPECT_EQ(find_data(r.pattern.data(), r.pattern.size(), r.data.data(), r.data.size()),
                  r.offset)
            << r.pattern << " in " << r.data;
    }
}

TEST(TextUtilities, MultiSzRoundTrip) {
    ustring s("stale");
    // The literal adds its own NUL, so the list ends with two. A NUL behind an item becomes the
    // unit 1, and the closing one is dropped.
    EXPECT_EQ(multiSzToString(s, "a\0bc\0"), 0);
    const zunit expect[] = {'a', 1, 'b', 'c', 1};
    ASSERT_EQ(s.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s[i], expect[i]);

    char *out = nullptr;
    // Five units and the closing NUL make 6; the units 1 turn back into NULs.
    EXPECT_EQ(stringToMultiSz(&out, s), 6);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out, 6), std::string("a\0bc\0\0", 6));
    delete[] out;

    EXPECT_EQ(multiSzToString(s, "\0"), 0);
    EXPECT_TRUE(s.empty());
    // An empty text still needs the closing NUL, hence a size of 1.
    EXPECT_EQ(stringToMultiSz(&out, ustring()), 1);
    EXPECT_EQ(out[0], 0);
    delete[] out;
}

TEST(TextUtilities, PathMacrosLeaveTextAlone) {
    ustring p("/opt/x");
    EXPECT_EQ(shortPathToMacro(p), 0);
    EXPECT_EQ(macroToShortPath(p), 0);
    EXPECT_STREQ(p.mbcs_str(), "/opt/x");
}
