/*
 * Checks a string class made of units from 0 to FFFF: its UTF form with a length header, search,
 * comparison, edits, number texts, line reading, multibyte form and storage. Small converters turn
 * unit lists and strings into each other, so results are compared as plain vectors, char texts or
 * hex. Many tests loop over a table of rows, with a trace scope that tells which row failed. The
 * UTF tests write to memory and read back from an input that hands out its bytes in pieces, with
 * Python's encoder as an independent reference. The storage tests at the end apply each edit to a
 * plain vector too and compare the two.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/test_support.h"
#include "text/ustring.h"

using ulvex_test::chunked_input;
using ulvex_test::command_output;
using ulvex_test::memory_output;
using ulvex_test::shell_quote;
using ulvex_test::temp_dir;
using ulvex_test::write_file;

namespace {

typedef std::vector<zunit> units;
typedef std::vector<unsigned char> bytes;

// The length goes along with the pointer, so a list with 0 units inside arrives whole. An empty
// list may pass a null pointer with length 0.
ustring U(const units &u) { return ustring(u.data(), static_cast<zulong>(u.size())); }

// Copies by size, so 0 units inside the text are kept and the 0 unit behind it is left out.
units of(const ustring &s) { return units(s.data(), s.data() + s.size()); }

// Keeps only the low byte of each unit, 0x20AC would become 0xAC, so it suits texts whose units
// fit one byte. Use of() where exact units matter.
std::string narrow(const ustring &s) {
    std::string r;
    for (zulong i = 0; i < s.size(); ++i) r += static_cast<char>(s[i]);
    return r;
}

std::string as_text(const bytes &b) { return std::string(b.begin(), b.end()); }

// Returns header and data as written. It also demands that the string hands over its whole form in
// a single block write.
bytes write_utf(const ustring &s) {
    memory_output out;
    EXPECT_EQ(1, s.writeUTF(out));
    EXPECT_EQ(1, out.block_writes);
    return bytes(out.data.begin(), out.data.end());
}

// Two lowercase digits for each byte, high half first, so 0xC3 gives "c3". That is the form of
// Python's bytes.hex(), which lets the two be compared as text.
std::string hex(const bytes &b) {
    static const char d[] = "0123456789abcdef";
    std::string r;
    for (unsigned char c : b) {
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}

// Python's modified UTF-8 of each unit list: UTF-8 with surrogates passed one
// by one, the unit 0 as C0 80, behind the 2- or 7-byte length header.
std::vector<std::string> python_utf(const std::vector<units> &cases) {
    temp_dir dir("ustring");
    std::string units_text;
    for (const units &u : cases) {
        // The longest text is "ffff " with its end, 6 characters.
        char hex_unit[8];
        for (zunit x : u) {
            std::snprintf(hex_unit, sizeof hex_unit, "%x ", x);
            units_text += hex_unit;
        }
        // Each list is one line. An empty list is an empty line, for which Python still prints a
        // header, 0000, so the output has one line for each case.
        units_text += "\n";
    }
    std::string in = write_file(dir / "units.txt", units_text);
    // The backslashes are unescaped twice, by C++ and by the shell inside double quotes: four of
    // them here reach Python as one.
    std::string cmd =
        "python3 -c \"import sys\n"
        "for line in open(sys.argv[1]):\n"
        "    s = ''.join(chr(int(x, 16)) for x in line.split())\n"
        "    b = s.encode('utf-8', 'surrogatepass').replace(b'\\\\x00', b'\\\\xc0\\\\x80')\n"
        "    n = len(b)\n"
        "    h = n.to_bytes(2, 'big') if n <= 65535 else b'\\\\xff\\\\xff\\\\xff' + n.to_bytes(4, 'big')\n"
        "    print((h + b).hex())\n"
        "\" " + shell_quote(in);
    // Starts as a failure, so a command whose status is never stored does not count as a success.
    int status = -1;
    std::istringstream text(command_output(cmd, &status));
    EXPECT_EQ(0, status);
    std::vector<std::string> out;
    for (std::string line; std::getline(text, line);) out.push_back(line);
    return out;
}

// Sets the C locale before each test, so the expected char texts do not depend on a locale chosen
// earlier in the process.
class UstringTest : public ::testing::Test {
protected:
    void SetUp() override { std::setlocale(LC_ALL, "C"); }
};

// ---- UTF form -------------------------------------------------------------

TEST_F(UstringTest, UtfFormMatchesPythonAndReadsBack) {
    // The second list gives 41, C0 80, C3 A9 and E2 82 AC, 8 bytes behind the header 00 08. The
    // third holds the first and last units of the one-, two- and three-byte forms.
    std::vector<units> cases = {
        {},
        {'A', 0, 0x00E9, 0x20AC},
        {0x0001, 0x007F, 0x0080, 0x07FF, 0x0800, 0xFFFF},
        {0xD83D, 0xDE00},  // a pair: each surrogate on its own
        {0xDC00, 'x', 0xD800},
        {0, 0, 0},
    };
    units big3(21845, 0x20AC);  // exactly 65535 bytes
    cases.push_back(big3);
    units big4 = big3;
    big4.push_back('z');  // 65536 bytes: the long header
    cases.push_back(big4);
    units mixed;
    // The factor is odd, so the first 65536 products give each unit value exactly once, surrogates
    // and 0 included; the remaining ones repeat.
    for (zulong i = 0; i < 70000; ++i) mixed.push_back(static_cast<zunit>((i * 7919u) & 0xFFFF));
    cases.push_back(mixed);
    // Texts of 1 to 40 units with one unit of every form at every place:
    // around the steps that take 7-bit units eight at a time.
    for (zunit odd : {0x0000, 0x007F, 0x0080, 0x07FF, 0x0800, 0x8000, 0xFFFF})
        for (size_t n = 1; n <= 40; ++n)
            for (size_t at = 0; at < n; ++at) {
                // Lengths 1 to 40 with each place give 820 lists for one odd unit, 5740 for the
                // seven of them.
                units u(n, 'a');
                u[at] = odd;
                cases.push_back(u);
            }

    // One Python run encodes all the lists, since starting it for each would be slow. Line i of
    // the output belongs to case i, so the counts must agree before the loop.
    std::vector<std::string> expected = python_utf(cases);
    ASSERT_EQ(cases.size(), expected.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        bytes b = write_utf(U(cases[i]));
        EXPECT_EQ(expected[i], hex(b));
        chunked_input in(as_text(b), 977);  // odd piece size: sequences straddle reads
        // Old content shows whether reading replaces the text or adds to it.
        ustring r("old");
        EXPECT_EQ(1, r.readUTF(in));
        EXPECT_EQ(cases[i], of(r));
        EXPECT_EQ(0u, r.data()[r.size()]);
        EXPECT_EQ(b.size(), in.position());
    }
}

TEST_F(UstringTest, UtfHeaderBoundary) {
    // 21845 units of three bytes are 65535 bytes, the largest count the two-byte header can hold,
    // and with the header 65537. That header, FF FF, is also how the long one starts; the third
    // byte tells them apart, because no UTF-8 sequence begins with FF.
    bytes b = write_utf(U(units(21845, 0x20AC)));
    ASSERT_EQ(65537u, b.size());
    EXPECT_EQ(0xFF, b[0]);
    EXPECT_EQ(0xFF, b[1]);
    EXPECT_EQ(0xE2, b[2]);  // the first data byte follows at once

    units u(21845, 0x20AC);
    u.push_back('z');
    b = write_utf(U(u));
    // One more byte of data, 65536, needs the 7-byte header: three times FF, then the count as 00
    // 01 00 00, high byte first.
    ASSERT_EQ(65543u, b.size());
    EXPECT_EQ("ffffff00010000", hex(bytes(b.begin(), b.begin() + 7)));
    EXPECT_EQ(0xE2, b[7]);
}

TEST_F(UstringTest, UtfSequenceAcrossChunkEnd) {
    // Two ASCII bytes, then three-byte units: one straddles 64 KiB.
    units u = {'a', 'b'};
    for (int i = 0; i < 30000; ++i) u.push_back(static_cast<zunit>(0x0800 + i));
    // The data is 2 + 3 * 30000 = 90002 bytes. The unit that starts at data offset 65534 ends at
    // 65536, so the 64 KiB boundary cuts it after two bytes.
    bytes b = write_utf(U(u));
    ustring r;
    chunked_input in(as_text(b));
    EXPECT_EQ(1, r.readUTF(in));
    EXPECT_EQ(u, of(r));
}

TEST_F(UstringTest, UtfMalformedInput) {
    struct row {
        bytes in;
        units left;  // units decoded before the fault
        // Set when the input ends inside the header: the string must then keep its old text. FF FF
        // alone belongs here, as the third byte has to be seen first. Once the header is complete
        // the old text is gone, and only the units in `left` remain.
        int unchanged;
    } rows[] = {
        {{0x00, 0x02, 0xC3, 0x41}, {}, 0},        // bad continuation byte
        {{0x00, 0x01, 0xC3}, {}, 0},              // sequence past the count
        {{0x00, 0x01, 0x80}, {}, 0},              // stray continuation byte
        {{0x00, 0x03, 0xE2, 0x82}, {}, 0},        // end of input in the data
        {{0x00, 0x04, 'a', 'b', 0xF0, 'c'}, {'a', 'b'}, 0},
        {{0x00, 0x03, 'a', 0xE2, 0x41}, {'a'}, 0},
        {{}, {}, 1},                               // end in the header
        {{0x00}, {}, 1},
        {{0xFF, 0xFF}, {}, 1},
        {{0xFF, 0xFF, 0xFF, 0x00, 0x01}, {}, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(hex(r.in));
        ustring s("keep");
        chunked_input in(as_text(r.in));
        EXPECT_EQ(0, s.readUTF(in));
        if (r.unchanged)
            EXPECT_EQ("keep", narrow(s));
        else
            EXPECT_EQ(r.left, of(s));
        // A failed read must leave the closing 0 unit in place as well.
        EXPECT_EQ(0u, s.data()[s.size()]);
    }
}

TEST_F(UstringTest, UtfAcceptsOverlongZeroAndRawZero) {
    ustring s;
    // Three data bytes make two units: C0 80, the form writeUTF produces, and a plain 00 both read
    // as the unit 0.
    chunked_input in(as_text({0x00, 0x03, 0xC0, 0x80, 0x00}));
    EXPECT_EQ(1, s.readUTF(in));
    EXPECT_EQ(units({0, 0}), of(s));
}

TEST_F(UstringTest, UtfClaimedLengthDoesNotAllocateAhead) {
    // Claims almost 4 GiB, sends 100 bytes.
    bytes b = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0};
    b.insert(b.end(), 100, 'a');
    ustring s;
    chunked_input in(as_text(b));
    EXPECT_EQ(0, s.readUTF(in));
    // The 100 letters that did arrive are not kept when the input ends before the claimed count.
    EXPECT_EQ(0u, s.size());
    // The limit is 131072 units: memory may follow the data received, not the count in the header.
    EXPECT_LT(s.capacity(), 1u << 17);

    // A long string arriving in pieces ends with the exact capacity.
    units u(200000, 'q');
    bytes w = write_utf(U(u));
    // Pieces of 4096 bytes make the string grow several times before its final size is reached.
    chunked_input slow(as_text(w), 4096);
    EXPECT_EQ(1, s.readUTF(slow));
    EXPECT_EQ(200000u, s.size());
    EXPECT_EQ(200000u, s.capacity());
}

// ---- search and comparison --------------------------------------------------

TEST_F(UstringTest, FindTable) {
    // Used in two roles: as a result it means not found, as the start of a backward search it
    // means from the end.
    const zulong N = ustring::npos;
    enum op { f_str, rf_str, f_unit, rf_unit, ffo, flo, ffno, flno, ffno_unit, flno_unit };
    // `pos` is where a forward search starts and the last place where a backward match may begin:
    // "bc" in "abcbc" backward from 2 is found at 1, not at 3. An empty text is found at the end,
    // not at `pos`: 3 in "abc" from 1, and nothing from 4. A nonzero `ic` ignores case.
    struct row {
        op o;
        const char *text, *arg;
        zulong pos;
        int ic;
        zulong expected;
    } rows[] = {
        {f_str, "abc", "", 1, 0, 3},
        {f_str, "abc", "", 4, 0, N},
        {f_str, "abcbc", "bc", 0, 0, 1},
        {f_str, "abcbc", "bc", 2, 0, 3},
        {f_str, "abcbc", "BC", 0, 1, 1},
        {f_str, "abcbc", "BC", 0, 0, N},
        {f_str, "ab", "abc", 0, 0, N},
        {rf_str, "abcbc", "bc", N, 0, 3},
        {rf_str, "abcbc", "bc", 2, 0, 1},
        {rf_str, "abcbc", "BC", N, 1, 3},
        {rf_str, "abc", "", N, 0, 3},
        {rf_str, "abc", "", 1, 0, N},
        {rf_str, "ab", "abc", N, 0, N},
        {f_unit, "hello", "l", 0, 0, 2},
        {f_unit, "hello", "L", 3, 1, 3},
        {f_unit, "hello", "l", 4, 0, N},
        {rf_unit, "hello", "l", N, 0, 3},
        {rf_unit, "hello", "l", 2, 0, 2},
        {rf_unit, "hello", "h", 0, 0, 0},
        {rf_unit, "", "a", 0, 0, N},
        {rf_unit, "", "a", N, 0, N},
        {ffo, "path/to\\x", "\\/", 0, 0, 4},
        {ffo, "path/to\\x", "\\/", 5, 0, 7},
        {ffo, "abc", "XYC", 0, 1, 2},
        {ffo, "abc", "xyz", 0, 0, N},
        {flo, "a/b/c", "/", N, 0, 3},
        {flo, "a/b/c", "/", 2, 0, 1},
        {flo, "", "/", N, 0, N},
        {ffno, "   x", " ", 0, 0, 3},
        {ffno, "    ", " ", 0, 0, N},
        {ffno, "aAb", "a", 0, 1, 2},
        {flno, "x  ", " ", N, 0, 0},
        {flno, "", " ", N, 0, N},
        {ffno_unit, "   x", " ", 0, 0, 3},
        {flno_unit, "x  ", " ", N, 0, 0},
        {flno_unit, "xAa", "a", N, 1, 0},
        {flno_unit, "   ", " ", N, 0, N},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.text) + " / " + r.arg + " op " + std::to_string(r.o));
        ustring s(r.text), a(r.arg);
        // The operations on a single unit take the first one of `arg`; an empty `arg` gives 0
        // instead of an index into nothing.
        zunit c = a.empty() ? 0 : a[0];
        zulong got = N;
        switch (r.o) {
        case f_str:
            got = s.find(a, r.pos, r.ic);
            // The other overloads must agree with the first. The pointer forms get no length, so
            // they depend on the 0 unit or character that ends the text.
            EXPECT_EQ(got, s.find(a.data(), r.pos, r.ic));
            EXPECT_EQ(got, s.find(r.arg, r.pos, r.ic));
            break;
        case rf_str:
            got = s.rfind(a, r.pos, r.ic);
            EXPECT_EQ(got, s.rfind(a.data(), r.pos, r.ic));
            break;
        case f_unit: got = s.find(c, r.pos, r.ic); break;
        case rf_unit: got = s.rfind(c, r.pos, r.ic); break;
        case ffo:
            got = s.find_first_of(a, r.pos, r.ic);
            EXPECT_EQ(got, s.find_first_of(a.data(), r.pos, r.ic));
            break;
        case flo:
            got = s.find_last_of(a, r.pos, r.ic);
            EXPECT_EQ(got, s.find_last_of(a.data(), r.pos, r.ic));
            break;
        case ffno:
            got = s.find_first_not_of(a, r.pos, r.ic);
            EXPECT_EQ(got, s.find_first_not_of(a.data(), r.pos, r.ic));
            break;
        case flno:
            got = s.find_last_not_of(a, r.pos, r.ic);
            EXPECT_EQ(got, s.find_last_not_of(a.data(), r.pos, r.ic));
            break;
        case ffno_unit: got = s.find_first_not_of(c, r.pos, r.ic); break;
        case flno_unit: got = s.find_last_not_of(c, r.pos, r.ic); break;
        }
        EXPECT_EQ(r.expected, got);
    }
}

// The tables fix only the sign of a comparison, not its size, so any result is reduced to -1, 0 or
// 1.
int sign(int v) { return (v > 0) - (v < 0); }

TEST_F(UstringTest, CompareTable) {
    struct row {
        const char *a, *b;
        int ic, expected;
    } rows[] = {
        {"abc", "abcd", 0, -1}, {"abd", "abc", 0, 1}, {"ABC", "abc", 1, 0},
        {"ABC", "abc", 0, -1},  {"", "", 0, 0},       {"", "a", 0, -1},
        {"b", "abc", 0, 1},     {"abc", "abc", 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
        ustring a(r.a), b(r.b);
        EXPECT_EQ(r.expected, sign(a.compare(b, r.ic)));
        EXPECT_EQ(r.expected, sign(a.compare(b.data(), r.ic)));
    }
    ustring abc("abc"), xbc("xbc");
    // Ranges are given as position and length, "bc" in both strings here. In the next two checks
    // npos and 5 reach beyond the end and are cut to the two units that are left.
    EXPECT_EQ(0, abc.compare(1, 2, xbc, 1, 2, 0));
    EXPECT_EQ(0, abc.compare(1, ustring::npos, ustring("bc")));
    EXPECT_GT(abc.compare(1, 5, xbc.data() + 1, zulong(1), 0), 0);  // "bc" against "b"
    EXPECT_LT(abc.compare(0, 1, ustring("ab")), 0);
}

TEST_F(UstringTest, EmbeddedZeroUnitsCompareExactly) {
    // The strings differ only behind the 0 unit, so a comparison that stopped there would find all
    // three equal.
    ustring a = U({'a', 0, 'b'}), b = U({'a', 0, 'c'}), c = U({'a', 0, 'b'});
    EXPECT_LT(a.compare(b), 0);
    // The cast selects the comparison that takes a codable, as used when only the base class is
    // known.
    EXPECT_FALSE(a == static_cast<const codable &>(b));
    EXPECT_TRUE(a == static_cast<const codable &>(c));
    EXPECT_EQ(a.hash_code(), c.hash_code());
}

TEST_F(UstringTest, MatchesPatternTable) {
    // Several rows differ from common wildcard rules. A * settles for the first fit and does not
    // try a later one: in "abab" the pattern "*ab" is used up by the first "ab", the rest is left
    // over, and the result is 0. A closing ".*" may stand for nothing, so "readme" fits "*.*" and
    // "abc" fits "abc*.*". "*?" fails even on "a", and "**" fits "abc" but not the empty text.
    struct row {
        const char *text, *pattern;
        int ic, expected;
    } rows[] = {
        {"abc", "*", 0, 1},       {"abc", "*.*", 0, 1},     {"", "*", 0, 1},
        {"a", "a*", 0, 1},        {"abc", "a*", 0, 1},      {"abc", "a?c", 0, 1},
        {"ac", "a?c", 0, 0},      {"x.txt", "*.txt", 0, 1}, {"a.txt", "*.txt", 0, 1},
        {"abab", "*ab", 0, 0},    {"x.c.c", "*.c", 0, 0},   {"abc", "*?", 0, 0},
        {"a", "*?", 0, 0},        {"abc", "abc*.*", 0, 1},  {"abcdef", "abc*.*", 0, 1},
        {"abc", "A*", 1, 1},      {"abc", "A*", 0, 0},      {"abc", "**", 0, 1},
        {"", "**", 0, 0},         {"abc", "abc", 0, 1},     {"abc", "abd", 0, 0},
        {"abc", "ab", 0, 0},      {"ab", "abc", 0, 0},      {"ab", "ab*", 0, 1},
        {"readme", "*.*", 0, 1},  {"a.b", "a*b", 0, 1},     {"HELLO.TXT", "*.txt", 1, 1},
        {"axbyc", "a*b*c", 0, 1}, {"axbyd", "a*b*c", 0, 0}, {"", "", 0, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.text) + " ~ " + r.pattern);
        EXPECT_EQ(r.expected, ustring(r.text).matches_pattern(ustring(r.pattern), r.ic));
    }
}

// ---- edits ------------------------------------------------------------------

TEST_F(UstringTest, ChangeTable) {
    // Replacing runs from left to right and does not look again at what it put in: "a" to "xa"
    // turns "banana" into "bxanxanxa" and ends. Matches do not overlap, so "aaa" holds "aa" once
    // and gives "ba". An empty `from` changes nothing.
    struct row {
        const char *text, *from, *to, *expected;
    } rows[] = {
        {"banana", "a", "xa", "bxanxanxa"}, {"banana", "an", "", "ba"},
        {"aaa", "aa", "b", "ba"},           {"abc", "", "x", "abc"},
        {"abc", "z", "x", "abc"},           {"a.b.c", ".", "\\", "a\\b\\c"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        ustring s(r.text);
        EXPECT_EQ(r.expected, narrow(s.change(r.from, r.to)));
    }
    ustring self("ab");
    self.change(self, ustring("x"));  // the pattern is the string itself
    EXPECT_EQ("x", narrow(self));
}

TEST_F(UstringTest, EditingAndAliasing) {
    ustring s("hello");
    // Each edit returns the string, so the calls chain: ">> hello", ">> hello world", then the
    // five units from 3 on give way to "HI".
    s.insert(0, ustring(">> ")).append(" world").replace(3, 5, ustring("HI"));
    EXPECT_EQ(">> HI world", narrow(s));
    // The first call takes out one unit, the blank at 2. The second has no count and removes
    // everything from 8 on, the "ld".
    s.remove(2, 1).remove(8);
    EXPECT_EQ(">>HI wor", narrow(s));
    s.append(s);  // the source is the string itself
    EXPECT_EQ(">>HI wor>>HI wor", narrow(s));
    s.assign(s, 2, 2);
    EXPECT_EQ("HI", narrow(s));
    // The source pointer leads into the string that is being changed: "H", then the old "HI", then
    // "I".
    s.insert(1, s.data(), 2);
    EXPECT_EQ("HHII", narrow(s));
    // Position 1, two units out, three copies of z in: "HzzzI" before the change to lower case.
    s.replace(1, 2, 3, 'z').to_lower();
    EXPECT_EQ("hzzzi", narrow(s));
    s.to_upper(1, 2);
    EXPECT_EQ("hZZzi", narrow(s));
    s.resize(7, '!');
    EXPECT_EQ("hZZzi!!", narrow(s));
    s.resize(2);
    EXPECT_EQ("hZ", narrow(s));
    EXPECT_EQ("Zz", narrow(ustring("hZZzi").substr(2, 2)));
    zunit out[4] = {9, 9, 9, 9};
    // The count comes before the position. Five units from 1 are cut to the two that exist, and
    // out[2] keeps its 9, so no closing 0 is written.
    EXPECT_EQ(2u, ustring("abc").copy(out, 5, 1));
    EXPECT_EQ('b', out[0]);
    EXPECT_EQ('c', out[1]);
    EXPECT_EQ(9, out[2]);
    s = static_cast<zunit>('q');
    EXPECT_EQ("q", narrow(s));
    // Argument order decides the meaning: a count before a unit repeats it, while a count after a
    // text, as two lines below, takes its first units.
    EXPECT_EQ("xxx", narrow(ustring(3, static_cast<zunit>('x'))));
    EXPECT_EQ("yy", narrow(ustring(2, "y", 1)));
    EXPECT_EQ("ab", narrow(ustring("abcdef", 2)));
}

TEST_F(UstringTest, StripTable) {
    // Only the ends are stripped, blanks inside the text stay, and the unit must match in case: x
    // does not strip X.
    struct row {
        const char *text;
        strip_type t;
        char c;
        const char *expected;
    } rows[] = {
        {"  a b  ", strip_both, ' ', "a b"},     {"    ", strip_both, ' ', ""},
        {"  a b  ", strip_leading, ' ', "a b  "}, {"  a b  ", strip_trailing, ' ', "  a b"},
        {"xxaxx", strip_both, 'x', "a"},          {"", strip_both, ' ', ""},
        {"XaX", strip_both, 'x', "XaX"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        ustring s(r.text);
        EXPECT_EQ(r.expected, narrow(s.strip(r.t, static_cast<zunit>(r.c))));
    }
}

TEST_F(UstringTest, NumberToText) {
    // The longest text here is 32 binary digits and the closing 0.
    char buf[40];
    EXPECT_STREQ("-5", itoa(-5, buf, 10));
    EXPECT_STREQ("ff", itoa(255, buf, 16));
    // A minus sign appears only in radix 10; in other radices the value is taken as 32 unsigned
    // bits.
    EXPECT_STREQ("ffffffff", itoa(-1, buf, 16));
    EXPECT_STREQ("0", ultoa(0, buf, 2));
    // Written as a difference because 2147483648 does not fit a 32-bit int, so the smallest value
    // cannot be formed by negating it.
    EXPECT_STREQ("-2147483648", itoa(-2147483647 - 1, buf, 10));
    EXPECT_STREQ("4294967295", ultoa(0xFFFFFFFFu, buf, 10));
    EXPECT_STREQ("11111111111111111111111111111111", _ltoa(-1, buf, 2));
    EXPECT_STREQ("-35", _ltoa(-35, buf, 10));
    EXPECT_STREQ("z", _ltoa(35, buf, 36));
    // The bits of -35 are 4294967296 - 35 = 4294967261, which is 1z141y5 in radix 36.
    EXPECT_STREQ("1z141y5", _ltoa(-35, buf, 36));  // other radices print the bits
    EXPECT_STREQ("", itoa(5, buf, 1));  // no radix, no digits
}

TEST_F(UstringTest, CapacityGrowth) {
    ustring s;
    // An empty string already has room for 16 units, and a smaller reserve does not reduce that.
    EXPECT_EQ(16u, s.capacity());
    EXPECT_EQ(0u, s.size());
    s.reserve(5);
    EXPECT_EQ(16u, s.capacity());
    s.append(20, 'a');
    EXPECT_EQ(20u, s.capacity());
    EXPECT_EQ(20u, s.size());
    s.append(1, 'b');
    EXPECT_EQ(21u, s.capacity());  // exact, no growth factor
    s.remove(0);
    EXPECT_EQ(21u, s.capacity());  // never shrinks
    // A short text still gets 16, a longer one exactly its length.
    EXPECT_EQ(16u, ustring(ustring("short")).capacity());
    EXPECT_EQ(40u, ustring(ustring(40, static_cast<zunit>('x'))).capacity());
}

TEST_F(UstringTest, HashCode) {
    EXPECT_EQ(0, ustring().hash_code());
    // Each step shifts the hash left by one and xors the next unit in: 'a' is 0x61, shifted 0xC2,
    // and with 'b', 0x62, that makes 0xA0.
    EXPECT_EQ(0xA0, ustring("ab").hash_code());
    ustring longer(40, static_cast<zunit>(0xFFFF));
    // Computed in the same type as the hash, so any bits shifted out at the top are lost in the
    // same way.
    zulong h = 0;
    for (int i = 0; i < 40; ++i) h = (h << 1) ^ 0xFFFFu;
    EXPECT_EQ(static_cast<zlong>(h), longer.hash_code());
}

TEST_F(UstringTest, GetlineOverFile) {
    temp_dir dir("ustring");
    // LF, CR LF and a lone CR each end a line, and a last line without an end still counts. An
    // empty line returns 1 with an empty string; only the end of the file returns 0.
    struct row {
        const char *content;
        std::vector<std::string> lines;
    } rows[] = {
        {"a\r\nb\rc\n", {"a", "b", "c"}},
        {"one\ntwo", {"one", "two"}},
        {"\n\nx", {"", "", "x"}},
        {"", {}},
        {"z\r", {"z"}},
    };
    int k = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(k);
        std::string path = write_file(dir / ("f" + std::to_string(k++)), r.content);
        // Binary mode keeps the C library from translating line ends, so getline sees the bytes as
        // written.
        FILE *f = std::fopen(path.c_str(), "rb");
        ustring s("stale");
        for (const std::string &line : r.lines) {
            EXPECT_EQ(1, s.getline(f));
            EXPECT_EQ(line, narrow(s));
        }
        // At the end the string is emptied as well, so the previous line does not linger.
        EXPECT_EQ(0, s.getline(f));
        EXPECT_EQ(0u, s.size());
        std::fclose(f);
    }
    // A lone CR just before the end reads as the end.
    std::string path = write_file(dir / "cr", "a\n\r");
    FILE *f = std::fopen(path.c_str(), "rb");
    ustring s;
    EXPECT_EQ(1, s.getline(f));
    // In "z\r" the CR ends a line that has text; here it would end an empty line, and no such line
    // is reported.
    EXPECT_EQ(0, s.getline(f));
    std::fclose(f);
}

TEST_F(UstringTest, GetlineDoublesCapacity) {
    temp_dir dir("ustring");
    std::string path = write_file(dir / "long", "0123456789abcdefXYZ\n0123456789abcdef\n");
    FILE *f = std::fopen(path.c_str(), "rb");
    ustring s;
    EXPECT_EQ(1, s.getline(f));
    EXPECT_EQ(19u, s.size());
    // Reading a line doubles the capacity, 16 to 32 for 19 units, whereas append takes only what
    // it needs.
    EXPECT_EQ(32u, s.capacity());
    ustring t;
    EXPECT_EQ(1, t.getline(f));  // 16 units, then the LF meets a full buffer
    EXPECT_EQ(16u, t.size());
    EXPECT_EQ(32u, t.capacity());
    std::fclose(f);
}

// ---- multibyte form ---------------------------------------------------------

TEST_F(UstringTest, MbcsStrTwiceInOneExpression) {
    ustring a("left");
    char line[64];
    // Both pointers are in use at the same time, so the second call must not spoil the text of the
    // first.
    std::snprintf(line, sizeof line, "%s %s", a.mbcs_str(), a.mbcs_str());
    EXPECT_STREQ("left left", line);
    const char *first = a.mbcs_str();
    // Without an edit in between, the same pointer comes back.
    EXPECT_EQ(first, a.mbcs_str());

    // The same rule for a text far longer than the inline limit.
    ustring big(1000, static_cast<zunit>('m'));
    const char *b1 = big.mbcs_str();
    const char *b2 = big.mbcs_str();
    EXPECT_EQ(b1, b2);
    EXPECT_EQ(1000u, std::strlen(b1));
}

TEST_F(UstringTest, MbcsStrFollowsEdits) {
    ustring s("ab");
    const char *before = s.mbcs_str();
    s += "c";
    EXPECT_STREQ("ab", before);  // edits leave the returned text alone
    EXPECT_STREQ("abc", s.mbcs_str());
    // No edit method is called here, yet mbcs_str must not return the earlier text.
    s[0] = 'X';  // a change through the writable index
    EXPECT_STREQ("Xbc", s.mbcs_str());
}

TEST_F(UstringTest, MbcsInCLocaleKeepsEveryByte) {
    std::string all;
    // Byte 0 is left out because it would end the char text.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    ustring s(all.c_str());
    ASSERT_EQ(255u, s.size());
    // Bytes from 128 on must become units 128 to 255; sign extension would turn 0xE9 into 0xFFE9.
    for (int b = 1; b < 256; ++b) EXPECT_EQ(b, s[b - 1]);
    EXPECT_EQ(all, std::string(s.mbcs_str()));

    // 0x20AC has no byte in the C locale and comes out as a question mark.
    ustring wide = U({'a', 0x20AC, 'b', 0, 'c'});
    EXPECT_STREQ("a?b", wide.mbcs_str());  // stops at the 0 unit
    EXPECT_TRUE(ustring("x\xe9") == "x\xe9");
    EXPECT_FALSE(ustring("x") == "X");
}

// ---- codable ----------------------------------------------------------------

class other_codable : public codable {
public:
    // The class has no state, so a new object is a full copy. It serves only as a codable that is
    // not a ustring.
    codable *clone() const override { return new other_codable(); }
    const char *codable_name() const override { return "other"; }
    void import(importer &) override {}
    void export_(exporter &) override {}
};

TEST_F(UstringTest, CodableBasics) {
    // The caller owns the object. `s` below is the same object under its own type, so only `c` and
    // the clone are deleted.
    codable *c = make_ustring();
    ASSERT_NE(nullptr, c);
    EXPECT_STREQ("com.corvex.zq.cmObjects.ustring", c->codable_name());
    EXPECT_EQ(1, c->codable_version());
    ustring *s = dynamic_cast<ustring *>(c);
    ASSERT_NE(nullptr, s);
    EXPECT_TRUE(s->empty());
    *s = "text";
    // The clone must have its own text: the edit two lines below may change only the original.
    codable *copy = s->clone();
    EXPECT_TRUE(*copy == *s);
    *s += "!";
    EXPECT_FALSE(*copy == *s);
    other_codable o;
    EXPECT_FALSE(*s == o);
    delete copy;
    delete c;
}

}  // namespace

namespace {

// Lengths around the texts kept inside the string: edits from the string's
// own units, copies both ways between inline and heap texts.
TEST(UstringStorage, EditsAcrossTheInlineLimit) {
    // The inline limit is 16. Doubling 8 gives 16 units, which still fit; doubling 15 gives 30,
    // which do not.
    for (zulong n : {0u, 1u, 8u, 15u, 16u, 17u, 33u}) {
        SCOPED_TRACE(n);
        units model;
        for (zulong i = 0; i < n; ++i) model.push_back(static_cast<zunit>('a' + i % 26));
        ustring s = U(model);
        EXPECT_EQ(model, of(s));
        EXPECT_EQ(0, s.data()[n]);

        ustring t(s);
        t.append(t);  // from its own units, which may move to the heap meanwhile
        units twice = model;
        twice.insert(twice.end(), model.begin(), model.end());
        EXPECT_EQ(twice, of(t));
        EXPECT_EQ(0, t.data()[t.size()]);

        ustring u(s);
        // The string is inserted into its own middle, so making room splits the source: for n = 8
        // the result is four old units, all eight, then the last four.
        u.insert(n / 2, u);
        units inside = model;
        inside.insert(inside.begin() + n / 2, model.begin(), model.end());
        EXPECT_EQ(inside, of(u));

        ustring v(s);
        v.assign(v, 1, ustring::npos);  // a tail of itself
        // For n = 0 position 1 lies past the end; the expected text is empty, and the model has no
        // begin() + 1 to start from.
        EXPECT_EQ(n == 0 ? units() : units(model.begin() + 1, model.end()), of(v));

        // A heap text assigned to an inline one and back.
        ustring big(40, static_cast<zunit>('x'));
        // `small` starts with the length under test and `big` on the heap, so both directions of
        // assignment are covered.
        ustring small = s;
        small = big;
        EXPECT_EQ(units(40, 'x'), of(small));
        big = s;
        EXPECT_EQ(model, of(big));
        EXPECT_EQ(40u, big.capacity());  // never shrinks
        std::vector<ustring> many(3, s);
        // Adding a fourth element may move the three strings to new memory, and units kept inside
        // a string have to move with it.
        many.push_back(big);
        for (const ustring &m : many) EXPECT_EQ(model, of(m));
    }
}

}  // namespace

namespace {

// 7-bit bytes copied as units, at every length around the word steps and
// the inline limit, into strings that were longer, shorter or on the heap.
TEST(UstringStorage, AsciiBytesAtEveryLength) {
    unsigned char bytes[48];
    // The values run from 33 to 80, all 7-bit and all different, so a byte copied to the wrong
    // place is noticed.
    for (int i = 0; i < 48; ++i) bytes[i] = static_cast<unsigned char>('!' + i);
    ustring reused;
    for (zulong n = 0; n <= 40; ++n) {
        SCOPED_TRACE(n);
        units model(bytes, bytes + n);
        // Old lengths shorter and longer than n, at the inline limit, just above it, and well onto
        // the heap.
        for (zulong before : {0u, 3u, 16u, 17u, 45u}) {
            ustring s(before, static_cast<zunit>('#'));
            s.assign_ascii(bytes, n);
            EXPECT_EQ(model, of(s));
            EXPECT_EQ(0, s.data()[n]);
            EXPECT_GE(s.capacity(), before > 16 ? before : 16u);  // never shrinks
        }
        // Starting one byte later shifts the alignment of the source, and `reused` carries its
        // storage from one length to the next. At most 41 of the 48 bytes are touched.
        reused.assign_ascii(bytes + 1, n);
        EXPECT_EQ(units(bytes + 1, bytes + 1 + n), of(reused));
        EXPECT_EQ(0, reused.data()[n]);
    }
    ustring s("kept");
    // A null source gives an empty text whatever the length says, and the old text is dropped.
    s.assign_ascii(nullptr, 5);
    EXPECT_EQ(units(), of(s));
}

}  // namespace
