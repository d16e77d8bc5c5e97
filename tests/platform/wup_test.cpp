/*
 * Checks the conversions between locale bytes, UTF-8 and 16-bit units, along with reading from
 * streams, case mapping, comparison and searching. The locale is state of the whole process, and
 * the expected results depend on it: in the C locale each byte is one unit, in C.UTF-8 a character
 * takes one to four bytes and one or two units. Most tests start in the C locale set by the
 * fixture and go on after USE_UTF8, which skips only what follows it. The helpers call each
 * function as its users must, first to measure and then to fill, and check the bounds on the way.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/wup.h"
#include "support/test_support.h"

using ulvex_test::command_output;
using ulvex_test::shell_quote;
using ulvex_test::temp_dir;
using ulvex_test::write_file;

namespace {

typedef std::vector<zunit> units;

// A shell command's output; the command must succeed.
std::string run(const std::string &cmd) {
    int status = -1;
    std::string out = command_output(cmd, &status);
    EXPECT_EQ(0, status);
    return out;
}

// Converts up to n bytes. The first call has no output and only counts; the second fills the
// buffer and must give the same count. For "ab\0cd" with n = 5 both give 2.
units to_units(const char *s, zulong n) {
    zlong count = wup_mbstowcs(nullptr, nullptr, s, n);
    // One unit more than needed, filled with a marker value, so that a write past the count can be
    // seen.
    units u(static_cast<size_t>(count) + 1, 0xAAAA);
    EXPECT_EQ(count, wup_mbstowcs(nullptr, u.data(), s, n));
    EXPECT_EQ(0xAAAA, u[count]);  // nothing written past the count
    u.resize(static_cast<size_t>(count));
    return u;
}

// Takes the units by value because it appends the ending 0 that wup_wcstombs needs. A null output
// makes the first call ignore the limit of 0 and return the full length k, without the ending 0.
std::string to_bytes(units u) {
    u.push_back(0);
    zlong k = wup_wcstombs(nullptr, nullptr, u.data(), 0);
    // Filled with 'X' so that the 0 found at out[k] must have been written by the call. The limit
    // k + 1 leaves room for it: "a?b" has k = 3 and needs 4 bytes.
    std::string out(static_cast<size_t>(k) + 1, 'X');
    EXPECT_EQ(k, wup_wcstombs(nullptr, &out[0], u.data(), static_cast<zulong>(k) + 1));
    EXPECT_EQ(0, out[k]);
    out.resize(static_cast<size_t>(k));
    return out;
}

// Runs an iconv-style converter once. The return value is ignored: callers judge by the text
// produced and by left, the number of input bytes not consumed.
std::string convert(int (*fn)(void *, const char **, size_t *, char **, size_t *),
                    const std::string &in, size_t room, size_t *left) {
    std::string out(room, 0);
    const char *ip = in.data();
    size_t il = in.size();
    char *op = &out[0];
    size_t ol = room;
    fn(nullptr, &ip, &il, &op, &ol);
    // Pointers and counters must move together: after 1 of 3 bytes is consumed, il is 2 and ip
    // stands at byte 1. The same holds for the output.
    EXPECT_EQ(in.data() + in.size() - il, ip);
    EXPECT_EQ(&out[0] + room - ol, op);
    *left = il;
    out.resize(room - ol);
    return out;
}

// Switches the test to a UTF-8 locale, or skips the rest of it.
#define USE_UTF8()                                                                  \
    do {                                                                            \
        if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8"; \
    } while (0)

class WupTest : public ::testing::Test {
protected:
    void SetUp() override { std::setlocale(LC_ALL, "C"); }
    // Runs also when a test was skipped or stopped by an ASSERT, so a UTF-8 locale does not leak
    // into later tests.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(WupTest, CLocaleMapsEveryByte) {
    std::string all;
    // Starts at 1 because a 0 byte would end the text.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    units u = to_units(all.c_str(), static_cast<zulong>(all.size()));
    ASSERT_EQ(255u, u.size());
    // Bytes from 0x80 up must arrive as 128 to 255; a sign-extended char would give 0xFF80 and
    // above.
    for (int b = 1; b < 256; ++b) EXPECT_EQ(b, u[b - 1]);
    EXPECT_EQ(all, to_bytes(u));
    EXPECT_EQ("a?b", to_bytes({'a', 0x0100, 'b'}));
    EXPECT_EQ(2u, to_units("ab\0cd", 5).size());  // a 0 byte ends the text

    zunit c = 0;
    EXPECT_EQ(1, wup_mbtowc(nullptr, &c, "\xe9", 1));
    EXPECT_EQ(0xE9, c);
    EXPECT_EQ(-1, wup_mbtowc(nullptr, &c, "x", 0));
}

TEST_F(WupTest, CLocaleToUtf8AgreesWithIconv) {
    temp_dir dir("wup");
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    std::string path = write_file(dir / "latin1", all);
    std::string expected = run("iconv -f LATIN1 -t UTF-8 " + shell_quote(path));
    // 127 ASCII bytes stay single and 128 others become two bytes each: 127 + 256 = 383, which is
    // 255 + 128.
    ASSERT_EQ(255u + 128u, expected.size());
    size_t left = 99;
    EXPECT_EQ(expected, convert(wup_to_utf8_r, all, 1024, &left));
    EXPECT_EQ(0u, left);
    EXPECT_EQ(all, convert(wup_from_utf8_r, expected, 1024, &left));
    EXPECT_EQ(0u, left);

    // Not UTF-8: the bytes stand for themselves; beyond 0xFF there is no form.
    EXPECT_EQ("a\xff" "b?", convert(wup_from_utf8_r, "a\xff" "b\xe2\x82\xac", 64, &left));
    // An incomplete character at the end waits for more input.
    EXPECT_EQ("a", convert(wup_from_utf8_r, "a\xe2\x82", 64, &left));
    // Both bytes of the unfinished character are counted as left, so the caller can pass them
    // again with the rest.
    EXPECT_EQ(2u, left);
    // Output room stops the conversion before a character that does not fit.
    EXPECT_EQ("a", convert(wup_to_utf8_r, "a\xe9z", 2, &left));
    // After 'a' one byte of room remains, but 0xE9 needs two, so it and 'z' stay unread.
    EXPECT_EQ(2u, left);
}

TEST_F(WupTest, Utf8LocaleConversions) {
    USE_UTF8();
    const char *text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a e-acute euro emoji
    units u = to_units(text, static_cast<zulong>(std::strlen(text)));
    // The emoji U+1F600 lies above 0xFFFF and becomes a pair: less 0x10000 it is 0xF600, whose
    // upper ten bits give 0xD83D and lower ten 0xDE00.
    EXPECT_EQ(units({'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}), u);
    EXPECT_EQ(std::string(text), to_bytes(u));
    EXPECT_EQ("?x?", to_bytes({0xD800, 'x', 0xDC00}));  // lone surrogates
    EXPECT_EQ(units({'a', 0xFF, 'b'}), to_units("a\xff" "b", 3));  // not a character
    EXPECT_EQ(units({'a', 0xE2, 0x82}), to_units("a\xe2\x82", 3));  // cut short

    zunit c = 0;
    EXPECT_EQ(-1, wup_mbtowc(nullptr, &c, "\xe2\x82\xac", 1));
    EXPECT_EQ(-1, wup_mbtowc(nullptr, &c, "\xe2\x82\xac", 2));
    EXPECT_EQ(3, wup_mbtowc(nullptr, &c, "\xe2\x82\xac", 3));
    EXPECT_EQ(0x20AC, c);
    EXPECT_EQ(4, wup_mbtowc(nullptr, &c, "\xf0\x9f\x98\x80", 4));
    EXPECT_EQ(0xFFFD, c);  // one unit cannot hold it
    EXPECT_EQ(1, wup_mbtowc(nullptr, &c, "\xff", 1));
    EXPECT_EQ(0xFF, c);

    // A limit never splits a character.
    units ae = {'a', 0x20AC, 0};
    char buf[8];
    std::memset(buf, 'X', sizeof buf);
    // 'a' takes one byte and the euro sign three, 4 in total. With a limit of 3 only 'a' is
    // written, followed by the ending 0.
    EXPECT_EQ(1, wup_wcstombs(nullptr, buf, ae.data(), 3));
    EXPECT_EQ('a', buf[0]);
    EXPECT_EQ(0, buf[1]);
    EXPECT_EQ(4, wup_wcstombs(nullptr, nullptr, ae.data(), 0));

    size_t left = 0;
    EXPECT_EQ(std::string(text), convert(wup_to_utf8_r, text, 64, &left));
    EXPECT_EQ(std::string(text), convert(wup_from_utf8_r, text, 64, &left));
    EXPECT_EQ("a", convert(wup_to_utf8_r, "a\xe2\x82", 64, &left));
    EXPECT_EQ(2u, left);
}

TEST_F(WupTest, FgetwcAndUngetwc) {
    temp_dir dir("wup");
    {
        std::string path = write_file(dir / "c", "a\xe9");
        FILE *f = std::fopen(path.c_str(), "rb");
        EXPECT_EQ(zulong('a'), wup_fgetwc(nullptr, f));
        EXPECT_EQ(0xE9u, wup_fgetwc(nullptr, f));
        EXPECT_EQ(WUP_EOF, wup_fgetwc(nullptr, f));
        // Comes after the end was reached: the pushed back character must be readable again
        // despite the stream's end-of-file state.
        EXPECT_EQ(0xE9u, wup_ungetwc(nullptr, 0xE9, f));
        EXPECT_EQ(0xE9u, wup_fgetwc(nullptr, f));
        std::fclose(f);
    }
    USE_UTF8();
    std::string path = write_file(dir / "u", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xff" "b\xe2\x82");
    FILE *f = std::fopen(path.c_str(), "rb");
    // Each read gives one unit, so the emoji comes as 0xFFFD. The invalid byte and the two bytes
    // of the cut character at the end come one by one as themselves.
    const zulong expected[] = {'a', 0xE9, 0x20AC, 0xFFFD, 0xFF, 'b', 0xE2, 0x82, WUP_EOF};
    for (zulong e : expected) EXPECT_EQ(e, wup_fgetwc(nullptr, f));
    std::rewind(f);
    EXPECT_EQ(zulong('a'), wup_fgetwc(nullptr, f));
    EXPECT_EQ(0xE9u, wup_fgetwc(nullptr, f));
    // This character is two bytes long in the file; the euro sign read afterwards shows that the
    // position is still right.
    EXPECT_EQ(0xE9u, wup_ungetwc(nullptr, 0xE9, f));
    EXPECT_EQ(0xE9u, wup_fgetwc(nullptr, f));
    EXPECT_EQ(0x20ACu, wup_fgetwc(nullptr, f));
    EXPECT_EQ(WUP_EOF, wup_ungetwc(nullptr, WUP_EOF, f));
    std::fclose(f);
}

TEST_F(WupTest, CaseAndComparison) {
    EXPECT_EQ('A', wup_towupper(nullptr, 'a'));
    EXPECT_EQ('z', wup_towlower(nullptr, 'Z'));
    EXPECT_EQ(0xE9, wup_towupper(nullptr, 0xE9));  // no case in ASCII
    const zunit abc[] = {'a', 'b', 'c', 0}, ABD[] = {'A', 'B', 'D', 0}, ab[] = {'a', 'b', 0};
    EXPECT_LT(wup_wcsnicmp(nullptr, abc, ABD, 3), 0);
    EXPECT_EQ(0, wup_wcsnicmp(nullptr, abc, ABD, 2));
    // With case respected, 'a' (0x61) against 'A' (0x41) decides at the first unit; ignoring case,
    // it was 'c' against 'D'.
    EXPECT_GT(wup_wcsncmp(abc, ABD, 3), 0);
    EXPECT_GT(wup_wcsncmp(abc, ab, 10), 0);
    EXPECT_EQ(0, wup_wcsncmp(ab, ab, 10));  // stops at the shared 0
    EXPECT_EQ(3u, wup_wcslen(abc));

    USE_UTF8();
    EXPECT_EQ(0xC9, wup_towupper(nullptr, 0xE9));
    EXPECT_EQ(0x3B1, wup_towlower(nullptr, 0x391));
    EXPECT_EQ(0xD800, wup_towupper(nullptr, 0xD800));
    const zunit e1[] = {0xC9, 'x', 0}, e2[] = {0xE9, 'X', 0};
    // The limit of 5 is beyond both texts; the comparison ends at their shared 0.
    EXPECT_EQ(0, wup_wcsnicmp(nullptr, e1, e2, 5));
}

TEST_F(WupTest, StrchrFindsCharacterStartsOnly) {
    // Bytes 0 and 1 form one character in UTF-8, '/' is at 2, 'x' at 3 and the ending 0 at 4.
    const char *s = "\xc3\xa9/x";
    EXPECT_EQ(s + 1, wup_strchr(nullptr, s, 0xA9));  // bytes in the C locale
    EXPECT_EQ(s + 4, wup_strchr(nullptr, s, 0));
    USE_UTF8();
    EXPECT_EQ(nullptr, wup_strchr(nullptr, s, 0xA9));  // inside a character
    EXPECT_EQ(s + 2, wup_strchr(nullptr, s, '/'));
    EXPECT_EQ(nullptr, wup_strchr(nullptr, s, 'q'));
    EXPECT_EQ(s + 4, wup_strchr(nullptr, s, 0));
}

}  // namespace
