// Readers and the stream tokenizer, over strings and over channel bytes.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "codable/array_input_channel.h"
#include "support/test_support.h"
#include "text/istream_reader.h"
#include "text/string_reader.h"
#include "text/tokenizer.h"
#include "text/translate_input_channel.h"
#include "text/ustring.h"

using ulvex_test::run_in_child;

namespace {

// Units of a string, up to its end.
std::vector<int> units_of(const ustring &s) {
    // The units are widened to int, so they compare directly with character literals and with
    // values such as 0x4E2D in the expected vectors.
    std::vector<int> v;
    for (zulong i = 0; i < s.length(); ++i) v.push_back(s[i]);
    return v;
}

std::vector<int> ascii_units(const std::string &s) {
    std::vector<int> v;
    // Going through unsigned char keeps bytes above 127 positive: 0xFF becomes 255, where a signed
    // char would give -1, the value read() uses for the end.
    for (unsigned char c : s) v.push_back(c);
    return v;
}

// Everything a reader delivers through read(), until -1 (bounded).
std::vector<int> drain(reader &r) {
    std::vector<int> v;
    // The limit keeps a reader that fails to report its end from hanging the run; the overlong
    // vector then fails the caller's comparison.
    for (int i = 0; i < 1000000; ++i) {
        int c = r.read();
        if (c == -1) break;
        v.push_back(c);
    }
    return v;
}

// A reader over bytes held by this object.
struct channel_source {
    // bytes must stay declared before channel: members are initialized in declaration order, and
    // channel is built from the address of bytes[0]. An empty string is allowed too, since
    // bytes[0] then refers to the terminating zero and the size passed is 0.
    std::string bytes;
    array_input_channel channel;
    explicit channel_source(const std::string &b)
        : bytes(b), channel(reinterpret_cast<unsigned char *>(&bytes[0]), (int)bytes.size()) {}
};

// Runs body in a forked child under the UTF-8 locale; body returns 0 on
// success or the number of the check that failed. Returns the child's exit
// status (100: no UTF-8 locale; 128 and above: killed by a signal).
template <typename F>
int in_utf8_child(F body) {
    return run_in_child([&]() -> int {
        // setlocale changes the whole process, which is why it is called in the child and not in
        // the test program itself. The MB_CUR_MAX check also turns away a locale that was set but
        // has only single-byte characters.
        if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr || MB_CUR_MAX < 2) return 100;
        return body();
    });
}

}  // namespace

// ---- readers -------------------------------------------------------------

TEST(StringReader, ReadsUnitsThenEnd) {
    string_reader r(ustring("ab"));
    EXPECT_EQ('a', r.read());
    EXPECT_EQ('b', r.read());
    EXPECT_EQ(-1, r.read());
    EXPECT_EQ(-1, r.read());

    zunit buf[4];
    // The reader is at its end here, so this also shows that reset_stream makes a finished reader
    // usable again.
    r.reset_stream(ustring("xyz"));
    EXPECT_EQ(-1, r.read(buf, 0, 0));  // nothing stored is -1, also for len 0
    EXPECT_EQ(3, r.skip(5));  // only three units there
    EXPECT_EQ(-1, r.read());

    r.reset_stream(ustring("hello"));
    // The second argument is an offset into buf: 'h', 'e', 'l' go to buf[1] to buf[3], which just
    // fits the four elements.
    EXPECT_EQ(3, r.read(buf, 1, 3));
    EXPECT_EQ('h', buf[1]);
    EXPECT_EQ('l', buf[3]);
    EXPECT_EQ(0, r.skip(0));
    EXPECT_EQ(0, r.skip(-4));
    // Two units of "hello" are still unread, so the -1 that follows comes from close() and not
    // from the end of the text.
    r.close();
    EXPECT_EQ(-1, r.read());
}

TEST(StringReader, StopsAtEmbeddedZeroUnit) {
    // The length 3 is passed explicitly so that the string really holds the zero unit and the 'b'
    // after it; the reader still ends after 'a'.
    const zunit text[] = {'a', 0, 'b'};
    string_reader r(ustring(text, 3));
    EXPECT_EQ(std::vector<int>({'a'}), drain(r));
}

TEST(IstreamReader, DeliversBytesAcrossFillsAndSkips) {
    // More than two buffers of units, so fills and skips cross their edges.
    std::string bytes;
    // The byte at position i is 'a' + i % 26, so every expected value below can be computed from
    // its position alone.
    for (int i = 0; i < 20000; ++i) bytes += (char)('a' + i % 26);
    channel_source src(bytes);
    istream_reader r(&src.channel, 0);
    EXPECT_EQ('a', r.read());
    // One unit was read before, so the skip ends at position 10001. The next read takes that unit,
    // which leaves 20000 - 10002 = 9998 for the block read.
    EXPECT_EQ(10000, r.skip(10000));
    EXPECT_EQ('a' + 10001 % 26, r.read());
    std::vector<zunit> block(12000);
    EXPECT_EQ(9998, r.read(block.data(), 0, 12000));  // blocks until the end
    EXPECT_EQ('a' + 10002 % 26, block[0]);
    EXPECT_EQ('a' + 19999 % 26, block[9997]);
    // At the end of the data a block read answers -1, while skip answers 0, the number of units it
    // passed over.
    EXPECT_EQ(-1, r.read(block.data(), 0, 5));
    EXPECT_EQ(0, r.skip(3));
}

// This relies on the process still being in the "C" locale in which a program starts. There each
// byte is a character of its own, so bytes 128 to 255 come out as units of the same value.
TEST(IstreamReader, CLocaleMapsEveryByteToItsUnit) {
    std::string bytes;
    for (int b = 1; b < 256; ++b) bytes += (char)b;
    channel_source src(bytes);
    istream_reader r(&src.channel, 0);
    EXPECT_EQ(ascii_units(bytes), drain(r));
}

namespace {

// Gives 0 bytes on every other block read, as a channel does that has
// nothing whole to deliver yet.
class stuttering_channel : public ulvex_test::chunked_input {
public:
    using chunked_input::chunked_input;
    int read(unsigned char *buf, int n) override {
        // The counter is raised before the test, so the very first read gives 0 and each read that
        // delivers data follows an empty one. A reader that took 0 for the end of the data would
        // deliver nothing at all.
        if (++calls % 2 == 1) return 0;
        return chunked_input::read(buf, n);
    }
    int calls = 0;
};

}  // namespace

TEST(IstreamReader, ReadsOnAfterAReadOfNothing) {
    stuttering_channel ch("abc def", 1);
    istream_reader r(&ch, 0);
    EXPECT_EQ(ascii_units("abc def"), drain(r));
}

TEST(IstreamReader, TextAfterAShortReadOfTheTranslatingChannelIsKept) {
    // One byte per inner read: the first byte of a two-byte character
    // converts to nothing yet, here at the start of a fill.
    int rc = in_utf8_child([] {
        // The literal is split before the b because a hex escape takes in every hex digit that
        // follows it; written together, \xA9b would be read as one escape.
        ulvex_test::chunked_input inner("\xC3\xA9" "b\xC3\xA9", 1);
        translate_input_channel ch(&inner);
        istream_reader r(&ch, 0);
        std::vector<int> expected = {0xE9, 'b', 0xE9};
        return drain(r) == expected ? 0 : 1;
    });
    // 100 means the child had no UTF-8 locale and checked nothing, so it is reported as a skip;
    // any other nonzero status fails below.
    if (rc == 100) GTEST_SKIP() << "no UTF-8 locale";
    EXPECT_EQ(0, rc);
}

namespace {

// A channel that counts its close() calls.
class closing_channel : public array_input_channel {
public:
    // The base is constructed before data_ gets its initializer, so at this moment only the
    // address of data_ counts; the 'q' is stored there afterwards.
    closing_channel() : array_input_channel(data_, 1) {}
    void close() override { ++closes; }
    int closes = 0;
    unsigned char data_[1] = {'q'};
};

}  // namespace

TEST(IstreamReader, ClosesItsChannelOnlyWhenTold) {
    closing_channel a, b;
    {
        // With 0 as second argument the reader leaves its channels open in all three situations:
        // when reset_stream replaces a, on close(), and when the destructor runs at the end of the
        // block.
        istream_reader keep(&a, 0);
        keep.reset_stream(&b);
        keep.close();
    }
    EXPECT_EQ(0, a.closes);
    EXPECT_EQ(0, b.closes);
    {
        // With 1 the reader closes the channel it is leaving. The inner block ends the reader's
        // life before the counts are checked, so the destructor's close of b is included.
        istream_reader own(&a, 1);
        EXPECT_EQ('q', own.read());
        own.reset_stream(&b);  // closes a, reads b from its start
        EXPECT_EQ(1, a.closes);
        EXPECT_EQ('q', own.read());
    }
    EXPECT_EQ(1, b.closes);  // the destructor closes, and deletes nothing
    EXPECT_EQ(1, a.closes);
}

TEST(IstreamReader, ChildWithInvalidUtf8Survives) {
    int status = in_utf8_child([] {
        // 0xFF never starts a character; E2 41 breaks off; E2 82 ends the data.
        std::string bytes = "a\xFF\xFF" "b\xE2" "A\xC3\xA9\xE2\x82";
        channel_source src(bytes);
        istream_reader r(&src.channel, 0);
        // A byte that is not part of a whole character comes out as a unit of its own value. E2
        // before 'A' gives 0xE2 and 'A' is still read normally, C3 A9 gives the single unit 0xE9,
        // and the cut-off E2 82 gives two units.
        std::vector<int> want = {'a', 0xFF, 0xFF, 'b', 0xE2, 'A', 0xE9, 0xE2, 0x82};
        if (drain(r) != want) return 1;

        // A broken-off sequence whose first byte fills the buffer: the byte
        // after it is kept for the next fill.
        std::string edge(8191, 'a');
        edge += "\xE2" "A\xE4\xB8\xAD";
        channel_source src2(edge);
        istream_reader r2(&src2.channel, 0);
        std::vector<int> got = drain(r2);
        if (got.size() != 8194) return 2;
        if (got[8190] != 'a' || got[8191] != 0xE2 || got[8192] != 'A' || got[8193] != 0x4E2D) return 3;

        // A run of bad bytes longer than any character.
        channel_source src3(std::string(40, '\xFF'));
        istream_reader r3(&src3.channel, 0);
        if (drain(r3) != std::vector<int>(40, 0xFF)) return 4;
        return 0;
    });
    EXPECT_EQ(0, status);
}

// ---- tokenizer -------------------------------------------------------------

namespace {

// One expected token. The type is W, N or the character itself: an ordinary character stands for
// itself and a quoted string has its opening quote as type. Ordinary characters carry "" because
// their token string is checked to be empty.
struct tok {
    int type;
    const char *text;  // for words and quoted strings
    double number;     // for numbers
    int line;          // 0: not checked
};

// configure turns these into calls: no_numbers makes none, numbers_with_sign calls
// parse_numbers(0) and numbers_plain calls parse_numbers(1). With the sign mode "-3.25" is one
// number; in the plain mode '-' and '.' are tokens of their own, so "1.5" gives 1, '.', 5.
enum numbers_mode { no_numbers, numbers_with_sign, numbers_plain };

struct token_case {
    const char *name;
    numbers_mode numbers;
    int comment;  // comment character, 0 for none
    const char *input;
    std::vector<tok> want;  // followed by token_end
};

const int W = tokenizer::token_word;
const int N = tokenizer::token_number;

// Both table tests run these cases, so each input must tokenize alike from a string and from a
// channel. In "1.2.3" the second dot ends 1.2 and begins a new number, .3, while in "a-b.c" the
// minus and the dot belong to the word already begun.
std::vector<token_case> token_cases() {
    return {
        {"defaults_digits_are_words", no_numbers, 0, "x = 12 ;",
         {{W, "x", 0, 1}, {'=', "", 0, 1}, {W, "12", 0, 1}, {';', "", 0, 1}}},
        {"negative_decimal", numbers_with_sign, 0, "-3.25", {{N, "", -3.25, 1}}},
        {"second_dot_starts_a_number", numbers_with_sign, 0, "1.2.3", {{N, "", 1.2, 0}, {N, "", 0.3, 0}}},
        {"lone_dot_is_zero", numbers_with_sign, 0, ".", {{N, "", 0.0, 0}}},
        {"minus_before_letter", numbers_with_sign, 0, "-a", {{'-', "", 0, 0}, {W, "a", 0, 0}}},
        {"word_takes_digit_chars", numbers_with_sign, 0, "a-b.c", {{W, "a-b.c", 0, 0}}},
        {"number_then_word", numbers_with_sign, 0, "12abc x9", {{N, "", 12, 0}, {W, "abc", 0, 0}, {W, "x9", 0, 0}}},
        {"plain_numbers_split_at_dot", numbers_plain, 0, "1.5 -2",
         {{N, "", 1, 0}, {'.', "", 0, 0}, {N, "", 5, 0}, {'-', "", 0, 0}, {N, "", 2, 0}}},
        {"comment_line", no_numbers, '#', "# note = 1\nx", {{W, "x", 0, 2}}},
        {"comments_first_and_last", no_numbers, '#', "#a\n#b\r\n\ny #tail", {{W, "y", 0, 4}}},
        {"quoted_lf_keeps_line", no_numbers, 0, "\"a\nb\" c", {{'"', "a\nb", 0, 1}, {W, "c", 0, 1}}},
        {"quoted_crlf_counts_line", no_numbers, 0, "'a\r\nb' c", {{'\'', "a\r\nb", 0, 2}, {W, "c", 0, 2}}},
        {"quote_keeps_other_quote_and_blanks", no_numbers, 0, "\"it's  #1\"", {{'"', "it's  #1", 0, 1}}},
        {"empty_quote", no_numbers, 0, "''", {{'\'', "", 0, 1}}},
        {"unterminated_quote", no_numbers, 0, "\"abc", {{'"', "abc", 0, 1}}},
        {"line_ends_cr_lf_crlf", no_numbers, 0, "a\rb\nc\r\nd\n\re",
         {{W, "a", 0, 1}, {W, "b", 0, 2}, {W, "c", 0, 3}, {W, "d", 0, 4}, {W, "e", 0, 6}}},
        {"empty_input", no_numbers, 0, "", {}},
        {"blanks_only", no_numbers, 0, " \t\n ", {}},
        {"mixed_statement", numbers_with_sign, '#', "set name \"a b\" 42 # why\nnext;",
         {{W, "set", 0, 1},
          {W, "name", 0, 1},
          {'"', "a b", 0, 1},
          {N, "", 42, 1},
          {W, "next", 0, 2},
          {';', "", 0, 2}}},
        {"long_word_grows_buffer", no_numbers, 0,
         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 z",
         {{W, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 0, 1}, {W, "z", 0, 1}}},
    };
}

// Must run before the first next_token, since the settings apply to the units read from then on. A
// comment character of 0 leaves the tokenizer without a change.
void configure(tokenizer &t, const token_case &c) {
    if (c.numbers == numbers_with_sign) t.parse_numbers(0);
    if (c.numbers == numbers_plain) t.parse_numbers(1);
    if (c.comment != 0) t.set_comment_char(c.comment);
}

void expect_tokens(tokenizer &t, const token_case &c) {
    for (size_t i = 0; i < c.want.size(); ++i) {
        const tok &w = c.want[i];
        SCOPED_TRACE("token " + std::to_string(i));
        // A failed ASSERT leaves this function, so the remaining tokens of a case that is out of
        // step are not compared; the caller still goes on to the next case.
        ASSERT_EQ(w.type, t.next_token());
        if (w.type == N) {
            EXPECT_DOUBLE_EQ(w.number, t.get_token_number());
            EXPECT_TRUE(t.get_token_string().empty());
        } else {
            EXPECT_EQ(ascii_units(w.text), units_of(t.get_token_string()));
        }
        // The line number is asked for after the token was read, so a token that spans a counted
        // line end is expected on the line where it ends.
        if (w.line != 0) {
            EXPECT_EQ(w.line, t.get_line_number());
        }
    }
    // Asked twice because the end must repeat and not be reported only once.
    EXPECT_EQ(tokenizer::token_end, t.next_token());
    EXPECT_EQ(tokenizer::token_end, t.next_token());
}

}  // namespace

TEST(Tokenizer, TableOverStringReader) {
    for (const token_case &c : token_cases()) {
        SCOPED_TRACE(c.name);
        tokenizer t(new string_reader(ustring(c.input)));
        configure(t, c);
        expect_tokens(t, c);
    }
}

TEST(Tokenizer, TableOverChannelReader) {
    for (const token_case &c : token_cases()) {
        SCOPED_TRACE(c.name);
        channel_source src(c.input);
        // The reader must not close the channel (0), which belongs to src. src is declared before
        // t, so it is destroyed after the tokenizer that reads from it.
        tokenizer t(new istream_reader(&src.channel, 0));
        configure(t, c);
        expect_tokens(t, c);
    }
}

TEST(Tokenizer, PushBackRepeatsTheToken) {
    tokenizer t(new string_reader(ustring("alpha 'q' beta")));
    t.push_back();  // nothing read yet: no effect
    EXPECT_EQ(tokenizer::token_word, t.next_token());
    EXPECT_EQ(ascii_units("alpha"), units_of(t.get_token_string()));
    EXPECT_EQ('\'', t.next_token());
    // Both the type and the string of the token must come back, and the token after it must not be
    // lost: beta follows the repeated 'q'.
    t.push_back();
    EXPECT_EQ('\'', t.next_token());
    EXPECT_EQ(ascii_units("q"), units_of(t.get_token_string()));
    EXPECT_EQ(tokenizer::token_word, t.next_token());
    EXPECT_EQ(ascii_units("beta"), units_of(t.get_token_string()));
    EXPECT_EQ(tokenizer::token_end, t.next_token());
    t.push_back();
    EXPECT_EQ(tokenizer::token_end, t.next_token());
}

TEST(Tokenizer, UnitsAbove255AreWordCharacters) {
    // 0x0100 is the first value past 255, so it checks the boundary itself. The space and the '='
    // show that units below it still separate words next to such units.
    const zunit text[] = {0x4E2D, 'a', ' ', 'b', 0x6587, '=', 0x0100};
    tokenizer t(new string_reader(ustring(text, 7)));
    ASSERT_EQ(tokenizer::token_word, t.next_token());
    EXPECT_EQ(std::vector<int>({0x4E2D, 'a'}), units_of(t.get_token_string()));
    ASSERT_EQ(tokenizer::token_word, t.next_token());
    EXPECT_EQ(std::vector<int>({'b', 0x6587}), units_of(t.get_token_string()));
    EXPECT_EQ('=', t.next_token());
    ASSERT_EQ(tokenizer::token_word, t.next_token());
    EXPECT_EQ(std::vector<int>({0x0100}), units_of(t.get_token_string()));
}

TEST(Tokenizer, SettersChangeClassesAndClipRanges) {
    // With the settings below, '_' joins a_b, ':' separates it from c, d is returned as itself
    // although it is a letter, and '|' opens a quoted string that the end of the input closes.
    tokenizer t(new string_reader(ustring("a_b:c d|e")));
    t.set_word_chars('_', '_');
    t.set_whitespace_chars(':', ':');
    t.set_ordinary_char('d');
    t.set_quote_char('|');
    t.set_word_chars(-50, -1);      // wholly outside: ignored
    t.set_whitespace_chars(300, 400);
    t.set_comment_char(1000);
    EXPECT_EQ(tokenizer::token_word, t.next_token());
    EXPECT_EQ(ascii_units("a_b"), units_of(t.get_token_string()));
    EXPECT_EQ(tokenizer::token_word, t.next_token());
    EXPECT_EQ(ascii_units("c"), units_of(t.get_token_string()));
    EXPECT_EQ('d', t.next_token());
    EXPECT_EQ('|', t.next_token());
    EXPECT_EQ(ascii_units("e"), units_of(t.get_token_string()));

    // set_defaults forgets all of it; a range past 255 is clipped.
    tokenizer u(new string_reader(ustring("x\xFFy")));
    // Clipped to 250..255, the range makes 0xFF a blank, which ends the word x.
    u.set_whitespace_chars(250, 1000);
    EXPECT_EQ(tokenizer::token_word, u.next_token());
    EXPECT_EQ(ascii_units("x"), units_of(u.get_token_string()));
    // The 0xFF that ended x has not been used up: it is classed on the next call, by the settings
    // in force then. After the reset it is a word character again and starts the second word.
    u.set_defaults();
    EXPECT_EQ(tokenizer::token_word, u.next_token());
    EXPECT_EQ(std::vector<int>({0xFF, 'y'}), units_of(u.get_token_string()));
}

TEST(Tokenizer, ManyCommentLinesDoNotExhaustTheStack) {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "#\n";
    text += "end";
    channel_source src(text);
    tokenizer t(new istream_reader(&src.channel, 0));
    t.set_comment_char('#');
    EXPECT_EQ(tokenizer::token_word, t.next_token());
    EXPECT_EQ(200001, t.get_line_number());
}

TEST(Tokenizer, Utf8ChannelInChild) {
    int status = in_utf8_child([] {
        // The bytes decode to the units g r F6 DF e, then = and a quoted FC, then 4E2D 6587. The
        // stray FF becomes a unit that is a word character, so it joins the word before it, and
        // the '!' ends that word.
        channel_source src("gr\xC3\xB6\xC3\x9F" "e = '\xC3\xBC' \xE4\xB8\xAD\xE6\x96\x87\xFF!");
        tokenizer t(new istream_reader(&src.channel, 0));
        if (t.next_token() != tokenizer::token_word) return 1;
        if (units_of(t.get_token_string()) != std::vector<int>({'g', 'r', 0xF6, 0xDF, 'e'})) return 2;
        if (t.next_token() != '=') return 3;
        if (t.next_token() != '\'' || units_of(t.get_token_string()) != std::vector<int>({0xFC})) return 4;
        if (t.next_token() != tokenizer::token_word) return 5;
        if (units_of(t.get_token_string()) != std::vector<int>({0x4E2D, 0x6587, 0xFF})) return 6;
        if (t.next_token() != '!' || t.next_token() != tokenizer::token_end) return 7;
        return 0;
    });
    EXPECT_EQ(0, status);
}
