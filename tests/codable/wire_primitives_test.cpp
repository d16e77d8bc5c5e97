/*
 * Pins down the bytes that encode_channel writes and decode_channel reads: numbers, byte blocks,
 * strings and whole text files. encode runs a writer over memory and returns the bytes, and reader
 * opens bytes for decoding. The table test takes golden_row entries through writing, reading and
 * cutting at each offset. The later tests cover the length headers, the errors, the bulk text
 * format, and the block-wise and in-memory output. Output is buffered, so results are looked at
 * after a flush or after the encode_channel is destroyed.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/encode_channel.h"
#include "fs/zq_pathname.h"
#include "support/test_support.h"
#include "text/ustring.h"

using namespace ulvex_test;

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, while Clang answers through __has_feature; either way the
// address-space test below is skipped.
#define WIRE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Asked in a nested #if, since a preprocessor without __has_feature could not parse the call in a
// shared condition.
#define WIRE_TEST_ASAN 1
#endif
#endif

namespace {

// Runs f on an encode channel over memory; returns the bytes and the channel's count.
bytes encode(const std::function<void(encode_channel &)> &f, zlong *counted = nullptr) {
    array_output_channel out(16);
    {
        // The inner block ends the channel's life before out is read; without it bytes still in
        // the buffer would be missing from the result.
        encode_channel e(&out);
        f(e);
        // Taken before the flush, so the count has to include bytes that are still buffered.
        if (counted) *counted = e.get_bytes_write();
    }  // the destructor flushes
    return bytes(out.get_buffer(), out.get_buffer() + out.get_index());
}

// A decode channel over a copy of some bytes.
struct reader {
    explicit reader(const bytes &b) : data(b), dc(new array_input_channel(data.data(), (int)data.size()), nullptr) {}
    // Must stay declared ahead of dc: members are initialised in the order of declaration, and dc
    // is given the address of these bytes.
    bytes data;
    decode_channel dc;
};

// Ends a bulk text. It is sent in the same form as a line, and the number of lines follows it.
const char k_marker[] = "#BKDT#BKDT#BKDT#BKDT#BKDT#BKDT#BKDT#BKDT#BKDT#BKDT#BKDT#";

// Four bytes with the highest first: int4(2) gives 00 00 00 02.
bytes int4(zulong v) { return {(unsigned char)(v >> 24), (unsigned char)(v >> 16), (unsigned char)(v >> 8), (unsigned char)v}; }

}  // namespace

// ---- golden bytes, round trip and truncation ----

struct golden_row {
    // Becomes part of the test's name, where characters other than letters and digits turn into
    // '_'. Names must still differ after that.
    std::string name;
    std::function<void(encode_channel &)> write;
    std::string wire;
    std::function<bool(decode_channel &)> read_matches;  // reads the value, true when it is the one written
};

class WirePrimitives : public ::testing::TestWithParam<golden_row> {};

TEST_P(WirePrimitives, GoldenBytesRoundTripAndTruncation) {
    const golden_row &r = GetParam();
    // Starts at a value that no row can produce, so a count that was not set shows up.
    zlong counted = -1;
    bytes got = encode(r.write, &counted);
    bytes want = from_hex(r.wire);
    EXPECT_EQ(show_hex(got), show_hex(want));
    EXPECT_EQ(counted, (zlong)want.size());

    reader full(want);
    EXPECT_TRUE(r.read_matches(full.dc));
    EXPECT_EQ(full.dc.get_error(), 0);
    EXPECT_EQ(full.dc.get_bytes_read(), (zlong)want.size());
    EXPECT_EQ(full.dc.read(), -1) << "value left bytes behind";

    // A stream that ends anywhere inside the value is a short read.
    for (size_t cut = 0; cut < want.size(); ++cut) {
        reader part(bytes(want.begin(), want.begin() + cut));
        r.read_matches(part.dc);  // the value after a short read is not meaningful
        EXPECT_EQ(part.dc.get_error(), decode_channel::error_short_read) << r.name << " cut at " << cut;
    }
}

static std::vector<golden_row> golden_rows() {
    std::vector<golden_row> rows;
    auto add_short = [&](short v, const char *wire) {
        // The functions take v by value because the rows outlive this call; a reference to the
        // parameter would dangle.
        rows.push_back({"short " + std::to_string(v), [v](encode_channel &e) { e.write_short(v); }, wire,
                        [v](decode_channel &d) { return d.read_short() == v; }});
    };
    add_short(0, "00 00");
    add_short(1, "00 01");
    add_short(-1, "FF FF");
    add_short(-2, "FF FE");
    add_short(SHRT_MAX, "7F FF");
    add_short(SHRT_MIN, "80 00");
    auto add_int = [&](int v, const char *wire) {
        rows.push_back({"integer " + std::to_string(v), [v](encode_channel &e) { e.write_integer(v); }, wire,
                        [v](decode_channel &d) { return d.read_integer() == v; }});
    };
    add_int(0, "00000000");
    add_int(-1, "FFFFFFFF");
    add_int(INT_MAX, "7FFFFFFF");
    add_int(INT_MIN, "80000000");
    add_int(0x12345678, "12345678");
    // A long takes eight bytes with the sign spread over the high word: 5 has zeros there and -1
    // has FFFFFFFF.
    auto add_long = [&](zlong v, const char *wire) {
        rows.push_back({"long " + std::to_string(v), [v](encode_channel &e) { e.write_long(v); }, wire,
                        [v](decode_channel &d) { return d.read_long() == v; }});
    };
    add_long(0, "00000000 00000000");
    add_long(5, "00000000 00000005");
    add_long(-1, "FFFFFFFF FFFFFFFF");
    add_long(INT_MAX, "00000000 7FFFFFFF");
    add_long(INT_MIN, "FFFFFFFF 80000000");
    auto add_float = [&](float v, const char *wire) {
        // Named after its bytes, as to_string would print the smallest floats as 0.000000 and the
        // names would clash.
        rows.push_back({"float " + std::string(wire), [v](encode_channel &e) { e.write_float(v); }, wire,
                        [v](decode_channel &d) {
                            float f = d.read_float();
                            // Compares the bits, because 0.0f == -0.0f holds and a lost sign would
                            // go unnoticed.
                            return std::memcmp(&f, &v, 4) == 0;
                        }});
    };
    add_float(1.0f, "3F800000");
    add_float(0.0f, "00000000");
    add_float(-0.0f, "80000000");
    // -2.5 is -1.25 times 2: sign 1, exponent 127 + 1 = 128 and fraction 0.25 give C0200000.
    add_float(-2.5f, "C0200000");
    add_float(FLT_MAX, "7F7FFFFF");
    add_float(-FLT_MAX, "FF7FFFFF");
    add_float(FLT_MIN, "00800000");
    add_float(std::numeric_limits<float>::denorm_min(), "00000001");
    add_float(INFINITY, "7F800000");
    auto add_bytes = [&](std::string name, bytes v, const char *wire) {
        // write_bytes takes a pointer to non-const bytes, hence the cast.
        rows.push_back({name, [v](encode_channel &e) { e.write_bytes(const_cast<unsigned char *>(v.data()), (int)v.size()); }, wire,
                        [v](decode_channel &d) {
                            // The filler 0xEE occurs in none of the expected values, so a byte
                            // that was not stored makes the comparison fail. The extra last byte
                            // is left out of it.
                            bytes got(v.size() + 1, 0xEE);
                            int ok = d.read_bytes(got.data(), (int)v.size());
                            return ok == 1 && bytes(got.begin(), got.end() - 1) == v;
                        }});
    };
    add_bytes("bytes 3", {0x00, 0xFF, 0x80}, "00FF80");
    add_bytes("bytes 1", {0x7F}, "7F");
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, WirePrimitives, ::testing::ValuesIn(golden_rows()),
                         [](const ::testing::TestParamInfo<golden_row> &i) {
                             // The row's own name, not its index: a name stays the
                             // same when rows are added (gtest refuses duplicates).
                             std::string n;
                             // GoogleTest allows letters, digits and underscores here, so "short
                             // -1" becomes "short__1". isalnum is undefined for negative values,
                             // which a plain char can have, hence the cast.
                             for (char c : i.param.name) n += isalnum((unsigned char)c) ? c : '_';
                             return n;
                         });

TEST(WireBytes, SingleBytesAtTheirBoundaries) {
    bytes got = encode([](encode_channel &e) {
        e.write_byte(0);
        e.write_byte(0x7F);
        e.write_byte(0x80);
        e.write_byte(0xFF);
    });
    EXPECT_EQ(show_hex(got), "00 7F 80 FF ");
    reader r(got);
    EXPECT_EQ(r.dc.read_byte(), 0);
    EXPECT_EQ(r.dc.read_byte(), 0x7F);
    EXPECT_EQ(r.dc.read_byte(), 0x80);
    // A byte comes back as 0 to 255 in an int, which keeps 0xFF apart from the -1 at the end.
    EXPECT_EQ(r.dc.read_byte(), 0xFF);
    EXPECT_EQ(r.dc.read_byte(), -1);
    EXPECT_EQ(r.dc.get_error(), 0);  // the end of a single byte is no error
}

TEST(WireLong, HighWordIsDropped) {
    struct row {
        const char *wire;
        // The result is the low word taken with its own sign: FFFFFFFF 00000001 gives 1, although
        // the high word is negative. All eight bytes are consumed.
        zlong value;
    } rows[] = {
        {"12345678 00000005", 5},
        {"FFFFFFFF 80000000", INT_MIN},
        {"00000000 80000000", INT_MIN},  // does not fit: low word kept
        {"FFFFFFFF 00000001", 1},
    };
    for (const row &r : rows) {
        reader rd(from_hex(r.wire));
        EXPECT_EQ(rd.dc.read_long(), r.value) << r.wire;
        EXPECT_EQ(rd.dc.get_error(), 0);
        EXPECT_EQ(rd.dc.get_bytes_read(), 8);
    }
}

TEST(WireBlocks, ReadBytesResults) {
    reader r(from_hex("01020304"));
    unsigned char buf[8];
    // Asking for nothing succeeds and consumes nothing.
    EXPECT_EQ(r.dc.read_bytes(buf, 0), 1);
    EXPECT_EQ(r.dc.read_bytes(buf, -1), 3);  // refused, but not a short read
    EXPECT_EQ(r.dc.get_error(), 0);
    EXPECT_EQ(r.dc.read_bytes(buf, 3), 1);
    // One byte is left of the three asked for. The result 3 is the same as for the refused length
    // above, and get_error tells the two cases apart.
    EXPECT_EQ(r.dc.read_bytes(buf, 3), 3);
    EXPECT_EQ(r.dc.get_error(), decode_channel::error_short_read);
    EXPECT_EQ(buf[0], 4);  // what did arrive is stored
}

TEST(WireCounting, ByteCountersIncludeRedeliveredBytes) {
    reader r(from_hex("0001 3F800000 AA"));
    short id = r.dc.read_short();
    EXPECT_EQ(id, 1);
    // Bytes given back come out in reverse order, so the low byte goes first and the high byte
    // second; the next read then sees 00 01 again.
    r.dc.unread(id & 0xFF);
    r.dc.unread((id >> 8) & 0xFF);
    EXPECT_EQ(r.dc.read_short(), 1);
    EXPECT_EQ(r.dc.get_bytes_read(), 4);  // given back and delivered again: counted again
    EXPECT_EQ(r.dc.read_float(), 1.0f);
    // The stream holds just 7 bytes, so the count is not a position in it: 2 + 2 for the id read
    // twice and 4 for the float.
    EXPECT_EQ(r.dc.get_bytes_read(), 8);

    zlong counted = 0;
    bytes b = encode(
        [](encode_channel &e) {
            e.write_long(1);
            e.write_float(2.0f);
            e.write_string("abc");
        },
        &counted);
    // Eight bytes for the long, four for the float, and two of length with three of text for
    // "abc".
    EXPECT_EQ(counted, 8 + 4 + 5);
    EXPECT_EQ((zlong)b.size(), counted);
}

TEST(WireErrors, OwnErrorBesideInnerError) {
    struct failing : array_input_channel {
        failing() : array_input_channel(nullptr, 0) {}
        int get_error() override { return 9; }
    };
    decode_channel dc(new failing, nullptr);
    // The type the call is made through decides which error is seen: as an input_channel it is the
    // inner channel's, as a decode_channel its own record of short reads.
    input_channel &as_input = dc;
    EXPECT_EQ(as_input.get_error(), 9);  // the inner channel's
    EXPECT_EQ(dc.get_error(), 0);        // its own
    dc.read_integer();
    EXPECT_EQ(dc.get_error(), decode_channel::error_short_read);
    EXPECT_EQ(as_input.get_error(), 9);
}

TEST(WireErrors, PushbackOverflowOnDecodeChannelIsAnError) {
    reader r(from_hex("00"));
    // Exactly 512 bytes can be given back; the next one sets the error.
    for (int i = 0; i < 512; ++i) r.dc.unread(1);
    input_channel &as_input = r.dc;
    EXPECT_EQ(as_input.get_error(), 0);
    r.dc.unread(1);
    EXPECT_EQ(as_input.get_error(), pushback_input_channel::error_pushback);
}

TEST(WireErrors, TableIsStoredOnly) {
    reader r(bytes{});
    EXPECT_EQ(r.dc.get_table(), nullptr);
    // Not a real table, just an address to compare, so nothing may read through it.
    variable_list *fake = reinterpret_cast<variable_list *>(&r);
    r.dc.set_table(fake);
    EXPECT_EQ(r.dc.get_table(), fake);
}

// ---- strings ----

TEST(WireStrings, GoldenUtfForms) {
    // One unit for each length of the encoding. The unit 0 is sent as C0 80, so no zero byte
    // appears in the text, and the header counts bytes: 1 + 2 + 2 + 3 = 8 for four units.
    const zunit mixed[] = {'A', 0, 0x00E9, 0x20AC};
    struct row {
        const char *name;
        ustring text;
        const char *wire;
    } rows[] = {
        {"empty", ustring(), "0000"},
        {"abc", ustring("abc"), "0003 616263"},
        {"A nul e-acute euro", ustring(mixed, 4), "0008 41 C080 C3A9 E282AC"},
        {"max 2-byte unit", ustring((zulong)1, (zunit)0x07FF), "0002 DFBF"},
        {"max unit", ustring((zulong)1, (zunit)0xFFFF), "0003 EFBFBF"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        zlong counted = 0;
        bytes got = encode([&](encode_channel &e) { e.write_string(r.text); }, &counted);
        EXPECT_EQ(show_hex(got), show_hex(from_hex(r.wire)));
        EXPECT_EQ(counted, (zlong)got.size());
        reader rd(got);
        // The old content must be replaced, not appended to.
        ustring back("junk");
        EXPECT_EQ(rd.dc.read_string(back), 1);
        EXPECT_EQ(back.length(), r.text.length());
        EXPECT_EQ(back.compare(r.text), 0);
        EXPECT_EQ(rd.dc.get_error(), 0);
    }
    // A null text goes out as an empty one, so the reader cannot tell them apart.
    EXPECT_EQ(show_hex(encode([](encode_channel &e) { e.write_string((const char *)nullptr); })), "00 00 ");
}

TEST(WireStrings, LengthHeaderAtItsBoundary) {
    for (zulong n : {65535u, 65536u}) {
        std::string text(n, 'x');
        bytes got = encode([&](encode_channel &e) { e.write_string(text.c_str()); });
        // Up to 65535 the length fits in two bytes. A longer text starts with FF FF FF and then a
        // four-byte length; since FF does not occur in UTF-8, the third FF cannot be the start of
        // a text of 65535 bytes.
        bytes head = n == 65535 ? from_hex("FFFF") : from_hex("FFFFFF 00010000");
        ASSERT_GE(got.size(), head.size());
        EXPECT_EQ(show_hex(bytes(got.begin(), got.begin() + head.size())), show_hex(head));
        EXPECT_EQ(got.size(), head.size() + n);
        reader rd(got);
        ustring back;
        EXPECT_EQ(rd.dc.read_string(back), 1);
        EXPECT_EQ(back.length(), n);
        EXPECT_EQ(rd.dc.read(), -1);
    }
}

TEST(WireStrings, NonAsciiMatchesPythonUtf8) {
    // Without the unit 0 and outside surrogates, modified UTF-8 is plain UTF-8.
    int status = -1;
    // Python serves as an independent encoder; it prints the bytes as hex so that no terminal
    // encoding can alter them.
    std::string out = command_output(
        "python3 -c \"import sys; sys.stdout.write('\\u00e9\\u20ac a\\u00df\\u4e2d\\uffee'.encode('utf-8').hex())\" 2>/dev/null",
        &status);
    if (status != 0 || out.empty()) GTEST_SKIP() << "no python3";
    const zunit units[] = {0x00E9, 0x20AC, ' ', 'a', 0x00DF, 0x4E2D, 0xFFEE};
    bytes got = encode([&](encode_channel &e) { e.write_string(ustring(units, 7)); });
    bytes expect = from_hex(out);
    ASSERT_EQ(got.size(), expect.size() + 2);
    // The header holds the number of bytes, not of units: these seven units take 2 + 3 + 1 + 1 + 2
    // + 3 + 3 = 15 bytes.
    EXPECT_EQ(got[0] * 256 + got[1], (int)expect.size());
    EXPECT_EQ(show_hex(bytes(got.begin() + 2, got.end())), show_hex(expect));
}

TEST(WireStrings, CutStringsReportThroughTheResultOnly) {
    bytes whole = from_hex("0003 616263");
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        reader rd(bytes(whole.begin(), whole.begin() + cut));
        ustring s;
        // Unlike the number reads, this form leaves get_error at 0 on a cut, so a caller has to
        // check the result.
        EXPECT_EQ(rd.dc.read_string(s), 0) << cut;
        EXPECT_EQ(rd.dc.get_error(), 0) << cut;
    }
}

TEST(WireStrings, RawFormIntoCallerBuffer) {
    struct row {
        const char *name;
        const char *wire;
        // The size includes the closing NUL: "abc" needs 4, and 4 is too small for "abcd".
        int size;
        const char *result;  // null: no result
        // A text refused for its length leaves the error at 0, while data that ends too early
        // gives 3; the result is null in both cases.
        int error;
        // On a refusal the two length bytes are gone but the text is not, so the next byte is the
        // first of the text, 'a' or 61.
        int next;  // the byte read next
    } rows[] = {
        {"fits", "0003 616263 7E", 4, "abc", 0, 0x7E},
        {"empty", "0000 7E", 1, "", 0, 0x7E},
        {"one too long", "0004 61626364", 4, nullptr, 0, 0x61},  // string bytes stay unread
        {"negative length", "8000 61", 100, nullptr, 0, 0x61},
        {"no room at all", "0000 7E", 0, nullptr, 0, 0x7E},
        {"cut in the data", "0003 6162", 8, nullptr, 3, -1},
        {"cut in the length", "00", 8, nullptr, 3, -1},
        {"nothing", "", 8, nullptr, 3, -1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        reader rd(from_hex(r.wire));
        char buf[16];
        // Filled with a visible character so that a missing closing NUL makes the comparison fail.
        std::memset(buf, 'Z', sizeof buf);
        char *res = rd.dc.read_string(buf, r.size);
        if (r.result == nullptr) {
            EXPECT_EQ(res, nullptr);
        } else {
            ASSERT_EQ(res, buf);
            EXPECT_STREQ(res, r.result);
        }
        EXPECT_EQ(rd.dc.get_error(), r.error);
        EXPECT_EQ(rd.dc.read_byte(), r.next);
    }
}

// A length from the stream must not make room for data that never comes.
// Checked in a child under an address-space limit well below the lengths announced.
TEST(WireStrings, HugeAnnouncedLengthsDoNotAllocate) {
#ifdef WIRE_TEST_ASAN
    GTEST_SKIP() << "address-space limits do not work under the sanitizer";
#else
    // The first two use the long header and announce about 2 and 4 GiB, the third announces 65535
    // bytes; one or two bytes follow.
    const char *streams[] = {"FFFFFF 7FFFFFFF 6162", "FFFFFF FFFFFFFF 61", "FFFF 61"};
    for (const char *wire : streams) {
        bytes b = from_hex(wire);
        // The limit applies to the whole process and a lowered hard limit cannot normally be
        // raised again, so it is set in a child.
        int rc = run_in_child([&] {
            struct rlimit lim;
            std::ifstream st("/proc/self/statm");
            unsigned long pages = 0;
            st >> pages;
            // The first number in statm is the current address space in pages. The limit allows
            // 256 MiB on top of it, too little for the 2 GiB of the first stream.
            lim.rlim_cur = lim.rlim_max = pages * (unsigned long)sysconf(_SC_PAGESIZE) + (256ul << 20);
            setrlimit(RLIMIT_AS, &lim);
            reader rd(b);
            ustring s;
            int ok = rd.dc.read_string(s);
            char buf[8];
            // The first reader has moved on, so the raw form gets a fresh one that starts at the
            // length again.
            reader rd2(b);
            char *raw = rd2.dc.read_string(buf, 8);
            return ok == 0 && raw == nullptr ? 0 : 1;
        });
        EXPECT_EQ(0, rc) << wire;
    }
#endif
}

// ---- bulk text ----

class BulkText : public temp_dir_test {
protected:
    const char *tag() const override { return "wire-bulk"; }
    bytes send(const char *name) const {
        zq_pathname p(at(name).c_str());
        return encode([&](encode_channel &e) { e.write_bulk_string(p); });
    }
    // Reads a bulk text into `name`; returns the channel's error.
    int receive(const bytes &wire, const char *name, int *next = nullptr) const {
        reader rd(wire);
        zq_pathname p(at(name).c_str());
        rd.dc.read_bulk_string(p);
        // Shows whether the text was consumed exactly. Reading a single byte at the end is no
        // error, so the error returned next still speaks of the text.
        if (next) *next = rd.dc.read_byte();
        return rd.dc.get_error();
    }
    std::string dir;
};

TEST_F(BulkText, TwoLinesGoldenBytesAndBack) {
    write_file(at("src"), "a\nb");
    bytes wire = send("src");
    EXPECT_EQ(show_hex(wire), show_hex(cat({utf_form("a"), utf_form("b"), utf_form(k_marker), int4(2)})));
    EXPECT_EQ(utf_form(k_marker).size(), 58u);
    EXPECT_EQ(receive(wire, "dst"), 0);
    // The source had no line end after "b". One is written behind each line, so a round trip does
    // not keep that difference.
    EXPECT_EQ(read_file(at("dst")), "a\nb\n");
}

TEST_F(BulkText, LineEndsAreDroppedAndRewrittenAsLf) {
    // The pair \r\n is one line end, and so is a lone \r or \n. The two \n in a row enclose an
    // empty line, which makes five lines.
    write_file(at("src"), "one\r\ntwo\rthree\n\nlast");
    bytes wire = send("src");
    EXPECT_EQ(show_hex(wire),
              show_hex(cat({utf_form("one"), utf_form("two"), utf_form("three"), utf_form(""),
                            utf_form("last"), utf_form(k_marker), int4(5)})));
    EXPECT_EQ(receive(wire, "dst"), 0);
    EXPECT_EQ(read_file(at("dst")), "one\ntwo\nthree\n\nlast\n");
}

TEST_F(BulkText, MissingFileSendsNoLines) {
    bytes wire = send("absent");
    EXPECT_EQ(show_hex(wire), show_hex(cat({utf_form(k_marker), int4(0)})));
    // For the receiver a missing source is no error; the target is created as an empty file.
    EXPECT_EQ(receive(wire, "dst"), 0);
    EXPECT_TRUE(exists(at("dst")));
    EXPECT_EQ(read_file(at("dst")), "");
}

TEST_F(BulkText, CutAtEveryOffsetKeepsTheLinesReceived) {
    std::vector<std::string> lines = {"one", "", "three"};
    bytes wire;
    std::vector<size_t> ends;  // where each line's bytes end
    for (const std::string &l : lines) {
        bytes u = utf_form(l);
        wire.insert(wire.end(), u.begin(), u.end());
        // The lines end at offsets 5, 7 and 14: two length bytes each, plus 3, 0 and 5 characters.
        ends.push_back(wire.size());
    }
    wire = cat({wire, utf_form(k_marker), int4(3)});
    // A cut at 6 has "one" complete and the next length half there, so "one\n" is written. Cuts
    // inside the marker or the count keep all three lines but are errors too.
    for (size_t cut = 0; cut < wire.size(); ++cut) {
        std::string expect;
        for (size_t i = 0; i < lines.size(); ++i)
            if (ends[i] <= cut) expect += lines[i] + "\n";
        EXPECT_EQ(receive(bytes(wire.begin(), wire.begin() + cut), "dst"), 3) << "cut " << cut;
        EXPECT_EQ(read_file(at("dst")), expect) << "cut " << cut;
    }
    EXPECT_EQ(receive(wire, "dst"), 0);
}

TEST_F(BulkText, WrongCountIsAnErrorButTheFileIsWritten) {
    bytes wire = cat({utf_form("a"), utf_form("b"), utf_form(k_marker), int4(3), {0x7E}});
    int next = 0;
    // The count says 3 and two lines came, which gives the same error as a cut. The count itself
    // has been consumed, so the next byte is 7E.
    EXPECT_EQ(receive(wire, "dst", &next), 3);
    EXPECT_EQ(read_file(at("dst")), "a\nb\n");
    EXPECT_EQ(next, 0x7E);
}

TEST_F(BulkText, MalformedLineCountsAndKeepsWhatDecoded) {
    // The text stops at the bad byte, so "a" is kept and "b" is not. All three announced bytes
    // must still be consumed, or the line "z" would be read from the wrong offset.
    bytes bad = from_hex("0003 61 80 62");  // 0x80 cannot lead a character
    bytes wire = cat({bad, utf_form("z"), utf_form(k_marker), int4(2)});
    EXPECT_EQ(receive(wire, "dst"), 0);
    EXPECT_EQ(read_file(at("dst")), "a\nz\n");
}

TEST_F(BulkText, UnwritableTargetStillConsumesTheText) {
    bytes wire = cat({utf_form("a"), utf_form(k_marker), int4(1), {0x7E}});
    int next = 0;
    // The error covers the stream, so a target that cannot be opened does not show in it. The text
    // is read to its end all the same, to keep what follows in step.
    EXPECT_EQ(receive(wire, "no/such/dir", &next), 0);
    EXPECT_EQ(next, 0x7E);
}

TEST_F(BulkText, StartsByClearingAnEarlierShortRead) {
    // An inner channel that reports the end once and then has data.
    struct hiccup : array_input_channel {
        hiccup(unsigned char *d, int n) : array_input_channel(d, n) {}
        int read(unsigned char *buf, int n) override {
            if (first) {
                first = false;
                return -1;
            }
            return array_input_channel::read(buf, n);
        }
        bool first = true;
    };
    bytes wire = cat({utf_form("a"), utf_form(k_marker), int4(1)});
    decode_channel dc(new hiccup(wire.data(), (int)wire.size()), nullptr);
    // The byte taken is the first 00 of the length 00 01. Giving it back below puts the stream at
    // its start again, while the error stays set.
    short v = dc.read_short();  // first byte missing, second byte taken
    EXPECT_EQ(dc.get_error(), decode_channel::error_short_read);
    dc.unread(v & 0xFF);
    zq_pathname p(at("dst").c_str());
    dc.read_bulk_string(p);
    // Without clearing the earlier error, a complete text would be reported as cut.
    EXPECT_EQ(dc.get_error(), 0);
    EXPECT_EQ(read_file(at("dst")), "a\n");
}

TEST_F(BulkText, HugeLineLengthIsACutNotAnAllocation) {
    bytes wire = cat({utf_form("ok"), from_hex("FFFFFF 7FFFFFF0 6162")});
    // The announced length is far beyond the two bytes that follow, so this ends like any cut:
    // error 3 and the complete line kept.
    EXPECT_EQ(receive(wire, "dst"), 3);
    EXPECT_EQ(read_file(at("dst")), "ok\n");
}

TEST(EncodeChannel, EmitsBlocksOf8192AndClosesButKeepsInner) {
    // Records the sizes of the blocks it is given and counts single-byte writes and closes, which
    // shows how the channel passes its output on.
    struct sink : output_channel {
        int write(int) override { ++singles; return 0; }
        int write(unsigned char *, int n) override { blocks.push_back(n); return n; }
        void flush() override {}
        void close() override { ++closes; }
        int get_error() override { return 0; }
        int singles = 0, closes = 0;
        std::vector<int> blocks;
    } s;
    {
        encode_channel e(&s);
        for (int i = 0; i < 8193; ++i) e.write_byte((unsigned char)i);
        // The first 8192 bytes went out as one block. The last byte is still buffered, though the
        // count already includes it.
        ASSERT_EQ(s.blocks.size(), 1u);
        EXPECT_EQ(s.blocks[0], 8192);
        EXPECT_EQ(e.get_bytes_write(), 8193);
    }
    EXPECT_EQ(s.singles, 0);
    ASSERT_EQ(s.blocks.size(), 2u);
    // The destructor sent the remaining byte as a block of its own and closed the sink. The sink
    // is a local variable, so the channel must not delete it.
    EXPECT_EQ(s.blocks[1], 1);
    EXPECT_EQ(s.closes, 1);
}

// Encoding into memory gives the bytes and the count of the buffered
// channel, behind what the vector held, in its spare capacity and across its growth and across the
// buffer's edge (a primitive split over two blocks).
// A class name of plain bytes only is written as it is; any other byte at
// any place of a name of any length sends it through the conversion.
TEST(EncodeChannel, PlainNamesAtEveryLengthAndPlace) {
    auto plain = [](int c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    };
    EXPECT_EQ(0, encode_channel::plain_name_length(""));
    EXPECT_EQ(-1, encode_channel::plain_name_length(nullptr));
    // Puts each byte value at each place of names up to 40 long. The value 0 is left out because
    // it would end the name early. The ASSERT stops at the first mismatch instead of reporting up
    // to 209100 of them.
    for (size_t n = 1; n <= 40; ++n)
        for (size_t at = 0; at < n; ++at)
            for (int c = 1; c < 256; ++c) {
                std::string name(n, 'Z');
                name[at] = (char)c;
                ASSERT_EQ(plain(c) ? (int)n : -1, encode_channel::plain_name_length(name.c_str())) << n << " " << at << " " << c;
            }
    std::string name = "com.corvex.zq.cmObjects.cm_catalog_entry";
    bytes expected = {0, (unsigned char)name.size()};
    expected.insert(expected.end(), name.begin(), name.end());
    EXPECT_EQ(expected, encode([&](encode_channel &e) { e.write_string(name.c_str()); }));
    // 65535 is the longest that a two-byte length can hold; a longer name is answered with -1 even
    // if all its bytes are plain.
    EXPECT_EQ(-1, encode_channel::plain_name_length(std::string(65536, 'a').c_str()));
    EXPECT_EQ(65535, encode_channel::plain_name_length(std::string(65535, 'a').c_str()));
}

TEST(EncodeChannel, MemoryModeWritesTheBytesOfTheBufferedChannel) {
    const unsigned short odd[] = {'a', 0xE9, 0x20AC, 0};
    const std::vector<std::pair<const char *, std::function<void(encode_channel &)>>> cases = {
        {"primitives", [](encode_channel &e) {
             e.write_byte(0xFE);
             e.write_short(-2);
             e.write_integer(INT_MIN);
             e.write_long(-5);
             e.write_long(7);
             e.write_float(1.5f);
         }},
        {"names", [](encode_channel &e) {
             e.write_string("com.corvex.zq.cmObjects.cm_catalog_entry");
             e.write_string("");
             e.write_string(static_cast<const char *>(nullptr));
             // The blank, '-' and '/' are not plain, so this name takes the conversion path.
             e.write_string("with space-and/other");
         }},
        {"texts", [&odd](encode_channel &e) {
             e.write_string(ustring("short"));
             e.write_string(ustring(odd));
             e.write_string(ustring(std::string(300, 'x').c_str()));
             // 70000 bytes need the long length header and spread over several blocks of the
             // buffered channel.
             e.write_string(ustring(std::string(70000, 'y').c_str()));
         }},
        {"across the buffer's edge", [](encode_channel &e) {
             // 8191 bytes leave one place in a block of 8192. The 01 of the integer fills it, and
             // 02 03 04 begin the next block.
             for (int i = 0; i < 8191; ++i) e.write_byte((unsigned char)i);
             e.write_integer(0x01020304);
             for (int i = 0; i < 5000; ++i) e.write_long(i);
             unsigned char block[3] = {9, 8, 7};
             e.write_bytes(block, 3);
             e.write(0x41);
         }},
    };
    // Each case runs with no spare capacity asked for and with 600 bytes of it. Short outputs fit
    // in the 600 and longer ones have to grow the vector.
    for (const auto &c : cases) for (size_t reserved : {0, 600}) {
        SCOPED_TRACE(c.first);
        zlong counted = 0;
        bytes expected = encode(c.second, &counted);
        // Content that is there before the channel opens; it must stay in front of the output.
        std::vector<unsigned char> out = {'x', 'y'};
        out.reserve(reserved);  // a reused vector's capacity
        {
            encode_channel e(out);
            c.second(e);
            EXPECT_EQ(e.get_bytes_write(), counted);
            // The size of the vector is checked after a flush. The channel stays usable, and the
            // byte written next must land directly behind the earlier output.
            e.flush();
            EXPECT_EQ(out.size(), expected.size() + 2);
            e.write_byte(0x5A);
            EXPECT_EQ(e.get_error(), 0);
        }
        expected.insert(expected.begin(), {'x', 'y'});
        expected.push_back(0x5A);
        EXPECT_EQ(bytes(out.begin(), out.end()), expected);
    }
}
