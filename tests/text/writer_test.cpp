// Text writers and the UTF-8 translating channel.
#include <gtest/gtest.h>

#include <clocale>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "support/test_support.h"
#include "text/translate_input_channel.h"
#include "text/ustring.h"
#include "text/ustring_writer.h"
#include "text/writer.h"

using ulvex_test::chunked_input;
using ulvex_test::read_file;
using ulvex_test::run_in_child;
using ulvex_test::temp_dir;
using ulvex_test::write_file;

namespace {

std::string written(const array_output_channel &out) {
    return std::string(reinterpret_cast<const char *>(out.get_buffer()), (size_t)out.get_index());
}

// Runs iconv on a file; its exit status (127: no iconv to run).
int run_iconv(const char *from, const char *to, const std::string &in, const std::string &out) {
    return run_in_child([&] {
        execlp("iconv", "iconv", "-f", from, "-t", to, "-o", out.c_str(), in.c_str(), (char *)nullptr);
        return 127;
    });
}

// Big-endian UTF-16 bytes of units.
std::string utf16be(const std::vector<zunit> &units) {
    std::string s;
    for (zunit u : units) {
        s += (char)(u >> 8);
        s += (char)(u & 0xFF);
    }
    return s;
}

// Runs its tests under the UTF-8 locale and gives the process back its "C".
class Utf8Locale : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(nullptr, std::setlocale(LC_ALL, "C.UTF-8")); }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// An output channel that only records what reaches it.
class recording_channel : public output_channel {
public:
    int write(int c) override {
        log += "b" + std::to_string(c & 0xFF) + ";";
        return 0;
    }
    int write(unsigned char *buf, int n) override {
        log += "w" + std::string(reinterpret_cast<char *>(buf), (size_t)n) + ";";
        return n;
    }
    void flush() override { log += "f;"; }
    void close() override { log += "c;"; }
    int get_error() override { return 7; }
    std::string log;
};

}  // namespace

// ---- writers ---------------------------------------------------------------

TEST(Writer, PassesEachCallToTheChannel) {
    recording_channel ch;
    {
        writer w(&ch);
        w.write('A');
        unsigned char block[] = {'x', 'y'};
        EXPECT_EQ(2, w.write(block, 2));
        w.flush();
        EXPECT_EQ(7, w.get_error());
    }
    EXPECT_EQ("b65;wxy;f;", ch.log);  // and the destructor did not close it
}

TEST(UstringWriter, MultibyteFormWithAndWithoutTerminators) {
    struct row {
        int terminate;
        std::string want;
    };
    for (const row &r : {row{1, std::string("ab\0ab\0\n\0cd\0", 11)}, row{0, "abab\ncd"}}) {
        array_output_channel out(4);
        ustring_writer w(&out, 0);
        w.set_terminate_strings(r.terminate);
        ustring ab("ab");
        w.write(ab);
        w.writeln(ab);
        w.write("cd");
        EXPECT_EQ(r.want, written(out)) << "terminate " << r.terminate;
    }
}

TEST(UstringWriter, UtfFormWritesRecords) {
    array_output_channel out(4);
    ustring_writer w(&out, 1);
    ustring ab("ab");
    w.write(ab);
    w.writeln();
    w.writeln(ab);
    w.write("");
    EXPECT_EQ(std::string("\x00\x02" "ab" "\x00\x01\n" "\x00\x02" "ab" "\x00\x01\n" "\x00\x00", 16), written(out));
}

namespace {

// A subclass sees writeln go through its own slots.
class counting_writer : public ustring_writer {
public:
    explicit counting_writer(output_channel *ch) : ustring_writer(ch, 0) {}
    using ustring_writer::write;
    int write(const char *s) override {
        ++texts;
        return ustring_writer::write(s);
    }
    int texts = 0;
};

}  // namespace

TEST(UstringWriter, WritelnUsesTheVirtualSlots) {
    array_output_channel out(4);
    counting_writer w(&out);
    ustring s("q");
    w.writeln(s);  // write(ustring) -> write(const char *), then writeln() -> write("\n")
    EXPECT_EQ(2, w.texts);
    EXPECT_EQ(std::string("q\0\n\0", 4), written(out));
}

TEST_F(Utf8Locale, WriterFormsAgreeWithIconv) {
    temp_dir dir("writer");
    ASSERT_TRUE(dir.ok());
    const std::vector<zunit> units = {'H', 0xE9, 0x20AC, 0x4E2D, 'z'};
    ustring text(units.data(), (zulong)units.size());

    array_output_channel mb(4);
    ustring_writer mbw(&mb, 0);
    mbw.set_terminate_strings(0);
    mbw.write(text);

    array_output_channel utf(4);
    ustring_writer uw(&utf, 1);
    uw.write(text);
    std::string record = written(utf);
    ASSERT_GE(record.size(), 2u);
    size_t payload = ((unsigned char)record[0] << 8) | (unsigned char)record[1];
    EXPECT_EQ(record.size() - 2, payload);

    // Without 0 units the UTF form's payload is plain UTF-8, as the locale's text is.
    EXPECT_EQ(written(mb), record.substr(2));
    std::string in = dir / "mb.txt", out = dir / "mb.utf16";
    write_file(in, written(mb));
    ASSERT_EQ(0, run_iconv("UTF-8", "UTF-16BE", in, out));
    EXPECT_EQ(utf16be(units), read_file(out));
}

// ---- translating channel ---------------------------------------------------

namespace {

// Everything the channel delivers in blocks of n, with a bound on calls.
std::string drain(input_channel &ch, int n) {
    std::string s;
    std::vector<unsigned char> buf((size_t)n);
    for (int i = 0; i < 100000; ++i) {
        int got = ch.read(buf.data(), n);
        if (got < 0) return s;
        s.append(reinterpret_cast<char *>(buf.data()), (size_t)got);
    }
    ADD_FAILURE() << "the channel never reported its end";
    return s;
}

}  // namespace

TEST(TranslateInputChannel, CharacterSplitBetweenInnerReads) {
    chunked_input inner("x\xC3\xA9y", {2, 2});  // x C3 | A9 y
    translate_input_channel t(&inner);
    unsigned char buf[8];
    EXPECT_EQ(1, t.read(buf, 8));  // x; C3 waits for its second byte
    EXPECT_EQ('x', buf[0]);
    EXPECT_EQ(2, t.read(buf, 8));
    EXPECT_EQ(0xE9, buf[0]);  // the C locale's form of U+00E9
    EXPECT_EQ('y', buf[1]);
    EXPECT_EQ(-1, t.read(buf, 8));

    chunked_input lone("\xE2\x82\xAC", 1);  // one byte at a time
    translate_input_channel t2(&lone);
    EXPECT_EQ(0, t2.read(buf, 8));  // nothing complete yet
    EXPECT_EQ(0, t2.read(buf, 8));
    EXPECT_EQ(1, t2.read(buf, 8));
    EXPECT_EQ('?', buf[0]);  // the euro sign has no form in the C locale
}

TEST(TranslateInputChannel, DeliversConvertedBytesBeforeReadingAgain) {
    chunked_input inner("0123456789");
    translate_input_channel t(&inner);
    unsigned char buf[16];
    EXPECT_EQ(3, t.read(buf, 3));
    EXPECT_EQ(1, inner.block_reads);
    EXPECT_EQ(3, t.read(buf, 3));
    EXPECT_EQ(3, t.read(buf, 3));
    EXPECT_EQ(1, t.read(buf, 3));
    EXPECT_EQ('9', buf[0]);
    EXPECT_EQ(1, inner.block_reads);
    EXPECT_EQ(0, t.read(buf, 0));
    EXPECT_EQ(-1, t.read(buf, 3));
    EXPECT_EQ(2, inner.block_reads);
}

TEST(TranslateInputChannel, EndTakesTheInnerError) {
    chunked_input inner("", 0, 5);  // no limit per read, error 5 at the end
    translate_input_channel t(&inner);
    unsigned char buf[4];
    EXPECT_EQ(-1, t.read(buf, 4));
    EXPECT_EQ(5, t.get_error());
    t.close();
    EXPECT_EQ(0, inner.closes);  // borrowed: never closed here
}

TEST(TranslateInputChannel, ReadAndIgnoreConsume) {
    chunked_input inner("ab\xC3\xA9" "cdef", 3);
    translate_input_channel t(&inner);
    EXPECT_EQ('a', t.read());
    EXPECT_EQ(2, t.ignore(2));  // b and the e-acute
    EXPECT_EQ('c', t.read());
    EXPECT_EQ('d', t.read());
    EXPECT_EQ(10, t.ignore(10));  // past the end: stops there
    EXPECT_EQ(-1, t.read());
    EXPECT_EQ(0, t.get_error());
}

TEST(TranslateInputChannel, InvalidBytesNeverStallTheReader) {
    // Bytes that start no UTF-8 character, stray continuations and a
    // truncated sequence at the very end, over many raw buffers.
    std::string bad;
    for (int i = 0; i < 3000; ++i) bad += "\xFF\x80\xC3";
    bad += "\xE2\x82";
    {
        chunked_input inner(bad, 4096);
        translate_input_channel t(&inner);
        std::string out = drain(t, 1000);
        // C locale: each bad byte stands for itself; the truncated end is dropped.
        EXPECT_EQ(bad.substr(0, bad.size() - 2), out);
    }
    {
        chunked_input inner(bad, 7);
        translate_input_channel t(&inner);
        int reads = 0;
        while (t.read() != -1 && reads < 100000) ++reads;
        EXPECT_EQ(9000, reads);
    }
}

TEST(TranslateInputChannel, AgreesWithIconvOverManyBuffers) {
    temp_dir dir("writer");
    ASSERT_TRUE(dir.ok());
    // Latin-1 letters as UTF-8, so raw buffers of 4096 bytes split characters.
    std::string utf8;
    unsigned seed = 7;
    while (utf8.size() < 20000) {
        seed = seed * 1103515245u + 12345u;
        unsigned cp = 0x20 + (seed >> 16) % 0xE0;
        if (cp >= 0x7F && cp < 0xA0) cp += 0x40;
        if (cp < 0x80) {
            utf8 += (char)cp;
        } else {
            utf8 += (char)(0xC0 | (cp >> 6));
            utf8 += (char)(0x80 | (cp & 0x3F));
        }
    }
    std::string in = dir / "in.utf8", out = dir / "out.latin1";
    write_file(in, utf8);
    ASSERT_EQ(0, run_iconv("UTF-8", "LATIN1", in, out));

    chunked_input inner(utf8, {4095, 333, 4096});
    translate_input_channel t(&inner);
    EXPECT_EQ(read_file(out), drain(t, 777));
    EXPECT_EQ(0, t.get_error());
}

TEST_F(Utf8Locale, TranslateIntoUtf8Locale) {
    chunked_input inner("\xC3\xA9\xFF\xE4\xB8\xAD", 1);
    translate_input_channel t(&inner);
    // Valid text passes unchanged; the bad byte 0xFF becomes U+00FF.
    EXPECT_EQ("\xC3\xA9\xC3\xBF\xE4\xB8\xAD", drain(t, 4));
}
