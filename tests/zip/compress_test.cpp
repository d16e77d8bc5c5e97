// Raw deflate and inflate engines and the CRC-32, checked against Python's zlib.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zip/CRC32.h"
#include "zip/compressor.h"
#include "zip/decompressor.h"
#include "zip_test_support.h"

namespace {

using ulvex_test::bytes;
using ziptest::random_block;
using ziptest::run_python;
using ziptest::temp_dir;
using ziptest::text_block;

void write_file(const std::string &p, const bytes &b) { ziptest::write_bytes(p, b); }
bytes read_file(const std::string &p) { return ziptest::read_bytes(p); }

// Deflates data with the engine, chunk bytes per set_input, into out buffers of out_size.
bytes deflate_with(compressor &c, const bytes &data, size_t chunk, int out_size) {
    bytes out;
    std::vector<unsigned char> buf(out_size);
    // Empty data skips this loop altogether, so the whole stream then comes from finish() and the
    // loop below.
    for (size_t pos = 0; pos < data.size(); pos += chunk) {
        size_t n = std::min(chunk, data.size() - pos);
        c.set_input(const_cast<unsigned char *>(data.data()) + pos, (int)n);
        // Each chunk is drained until the engine asks for more, so the next set_input never
        // replaces bytes still waiting. A call may take input and give no output; k is then 0 and
        // the insert adds nothing.
        while (!c.needs_input()) {
            int k = c.compress(buf.data(), out_size);
            out.insert(out.end(), buf.begin(), buf.begin() + k);
        }
    }
    c.finish();
    // The status test ends the loop for an engine that has failed: it gives no output and would
    // not reach finished().
    while (!c.finished() && c.get_status() == 0) {
        int k = c.compress(buf.data(), out_size);
        out.insert(out.end(), buf.begin(), buf.begin() + k);
    }
    return out;
}

// Inflates stream fed in chunks; stops at the end, a dictionary or a failure.
bytes inflate_with(decompressor &d, const bytes &stream, size_t chunk, int out_size) {
    bytes out;
    std::vector<unsigned char> buf(out_size);
    size_t pos = 0;
    // Status 1 is the end of the stream and negative values are failures. Both must end the loop,
    // because a failed engine would not become finished.
    while (d.get_status() >= 0 && !d.finished()) {
        if (d.needs_input()) {
            // Once the stream is used up, n is 0 and the engine gets an empty input. A truncated
            // stream therefore ends only because the engine turns a call without progress into a
            // negative status.
            size_t n = std::min(chunk, stream.size() - pos);
            d.set_input(const_cast<unsigned char *>(stream.data()) + pos, (int)n);
            pos += n;
        }
        int k = d.decompress(buf.data(), out_size);
        // decompress gives -1 on an engine that has already failed, and a negative k would form a
        // reversed range.
        if (k > 0) out.insert(out.end(), buf.begin(), buf.begin() + k);
    }
    return out;
}

// Exit 0 when argv[2] inflates (raw) to exactly argv[1] with nothing after the stream.
const char *k_py_check_inflate = R"(
import sys, zlib
data = open(sys.argv[1], 'rb').read()
comp = open(sys.argv[2], 'rb').read()
d = zlib.decompressobj(-15)
out = d.decompress(comp) + d.flush()
sys.exit(0 if out == data and d.eof and d.unused_data == b'' else 1)
)";

struct data_case {
    const char *name;
    bytes data;
};

// The two large sets contrast data that compresses well with data that hardly does. The empty set
// checks that a stream is still produced when there is no input.
std::vector<data_case> interop_data() {
    return {{"empty", {}},
            {"one byte", {0x41}},
            {"text 1 MB", text_block(1 << 20, 7)},
            {"random 1 MB", random_block(1 << 20, 1)}};
}

}  // namespace

// The engine's output goes through files to a Python process that inflates it with window bits
// -15, which means no zlib header or checksum. The exit code carries the verdict back, so an error
// shared by this compressor and decompressor can't hide here.
TEST(Compressor, OutputIsRawDeflateThatPythonInflates) {
    temp_dir dir;
    ASSERT_TRUE(dir.ok());
    // A chunk of 1 << 30 is larger than any data set, so the input goes in as one piece. The last
    // entry does the opposite: 3 bytes in at a time, drained through a 7-byte buffer.
    struct cut {
        int level;
        size_t chunk;
        int out_size;
    } cuts[] = {{-1, 1 << 30, 512}, {-1, 4096, 512}, {9, 777, 100}, {0, 65536, 512}, {1, 3, 7}};
    for (const data_case &dc : interop_data()) {
        for (const cut &c : cuts) {
            // Only the 3-byte cut is below 100. It runs on the empty and one-byte sets; 1048576
            // bytes would need 349526 calls of set_input.
            if (c.chunk < 100 && dc.data.size() > 100000) continue;  // keep it quick
            SCOPED_TRACE(std::string(dc.name) + " level " + std::to_string(c.level) + " chunk " +
                         std::to_string(c.chunk));
            compressor engine(c.level);
            ASSERT_EQ(engine.get_status(), 0);
            bytes comp = deflate_with(engine, dc.data, c.chunk, c.out_size);
            EXPECT_TRUE(engine.finished());
            // The two totals tie the engine's own counts to what the caller fed and collected, so
            // a byte dropped while draining shows up even before Python runs.
            EXPECT_EQ(engine.get_total_in(), dc.data.size());
            EXPECT_EQ(engine.get_total_out(), comp.size());
            write_file(dir / "data", dc.data);
            write_file(dir / "comp", comp);
            EXPECT_EQ(run_python(k_py_check_inflate, {dir / "data", dir / "comp"}), 0);
        }
    }
}

// Three engines deflate the same text, so the sizes can be compared directly: level 9 must come
// out below a third of the input (66666 bytes) and no larger than the default level.
TEST(Compressor, NoZlibHeaderAndLevelsMatter) {
    temp_dir dir;
    bytes text = text_block(200000, 7);
    compressor def;  // default level
    compressor best(9);
    compressor none(0);
    EXPECT_EQ(def.get_level(), -1);
    EXPECT_EQ(best.get_level(), 9);
    bytes d = deflate_with(def, text, text.size(), 4096);
    bytes b = deflate_with(best, text, text.size(), 4096);
    bytes n = deflate_with(none, text, text.size(), 4096);
    EXPECT_LT(b.size(), text.size() / 3);
    EXPECT_LE(b.size(), d.size());
    // Level 0 copies the data and adds a header to each stored block, so the result has to be
    // larger than the input.
    EXPECT_GT(n.size(), text.size());  // stored blocks
    // A zlib-wrapped reader refuses it: there is no header.
    write_file(dir / "comp", d);
    // The script exits with 3 only on zlib.error. Successful inflation would exit with 0 and
    // another uncaught exception with 1, so neither can pass for the refusal.
    EXPECT_EQ(run_python("import sys, zlib\n"
                         "try:\n zlib.decompress(open(sys.argv[1],'rb').read())\n"
                         "except zlib.error:\n sys.exit(3)\n",
                         {dir / "comp"}),
              3);
}

TEST(Compressor, FinishDrainsOneByteAtATime) {
    compressor c;
    bytes data = text_block(3000, 7);
    c.set_input(data.data(), (int)data.size());
    unsigned char big[8192];
    bytes out;
    // Taking all the input does not mean all the output is out: deflate keeps data back until
    // finish(), and that rest is what the one-byte loop below collects.
    while (!c.needs_input()) {
        int k = c.compress(big, sizeof big);
        out.insert(out.end(), big, big + k);
    }
    c.finish();
    int calls = 0;
    while (!c.finished()) {
        unsigned char one;
        int k = c.compress(&one, 1);
        // One byte per call; only the call that reports the end may give none.
        ASSERT_TRUE(k == 1 || (k == 0 && c.finished())) << k;
        if (k == 1) out.push_back(one);
        // The limit turns an engine that never reports its end into a failed test instead of a
        // hang. 3000 bytes of text deflate to far fewer than 10000 bytes.
        ASSERT_LT(++calls, 10000);
    }
    EXPECT_GT(calls, 0);
    unsigned char one;
    EXPECT_EQ(c.compress(&one, 1), 0);  // nothing after the end
    decompressor d;
    EXPECT_EQ(inflate_with(d, out, out.size(), 4096), data);
    EXPECT_TRUE(d.finished());
}

TEST(Compressor, LevelChangeMidStreamKeepsTheStreamValid) {
    temp_dir dir;
    bytes data = text_block(300000, 7);
    compressor c;
    EXPECT_EQ(c.set_level(-1), 0);  // the current level: nothing to do
    std::vector<unsigned char> buf(512);
    bytes out;
    // Feeds data[from, to) and drains it as deflate_with does, but without finish(), so the stream
    // stays open for the level changes between calls.
    auto feed = [&](size_t from, size_t to) {
        c.set_input(data.data() + from, (int)(to - from));
        while (!c.needs_input()) {
            int k = c.compress(buf.data(), (int)buf.size());
            out.insert(out.end(), buf.begin(), buf.begin() + k);
        }
    };
    feed(0, 100000);
    // A level change makes zlib compress pending input under the old settings first, which can
    // need output room. -5 is its buffer error, the sign that the change has not been completed.
    int r = c.set_level(9);
    // zlib may take the new level now or ask to be called again; either way no byte is lost.
    EXPECT_TRUE(r == 0 || r == -5) << r;
    // The engine records the new level only when zlib has accepted it, so after -5 it still
    // reports the default, -1.
    EXPECT_EQ(c.get_level(), r == 0 ? 9 : -1);
    feed(100000, 200000);
    EXPECT_EQ(c.set_level(0), 0);
    // zlib's levels run from -1 to 9. -2 is its stream error for a bad parameter; the engine stays
    // usable, as the calls after it show.
    EXPECT_EQ(c.set_level(42), -2);  // refused, level kept
    EXPECT_EQ(c.get_level(), 0);
    EXPECT_EQ(c.set_strategy(7), -2);
    EXPECT_EQ(c.set_strategy(1), 0);
    feed(200000, data.size());
    c.finish();
    while (!c.finished()) {
        int k = c.compress(buf.data(), (int)buf.size());
        out.insert(out.end(), buf.begin(), buf.begin() + k);
    }
    write_file(dir / "data", data);
    write_file(dir / "comp", out);
    EXPECT_EQ(run_python(k_py_check_inflate, {dir / "data", dir / "comp"}), 0);
}

// One engine makes two streams with a reset between them. Each is inflated by a fresh
// decompressor, so the second fails if it still refers to history from the first.
TEST(Compressor, ResetStartsANewStreamAndBadInputIsRefused) {
    compressor c;
    bytes a = text_block(5000, 7), b = random_block(5000, 3);
    bytes ca = deflate_with(c, a, a.size(), 512);
    c.reset();
    EXPECT_FALSE(c.finished());
    EXPECT_EQ(c.get_total_in(), 0u);
    bytes cb = deflate_with(c, b, 1000, 512);
    decompressor d1, d2;
    EXPECT_EQ(inflate_with(d1, ca, 100, 512), a);
    EXPECT_EQ(inflate_with(d2, cb, 100, 512), b);

    compressor e;
    e.set_input(nullptr, 10);  // refused: nothing to consume
    EXPECT_TRUE(e.needs_input());
    e.set_input(a.data(), -1);
    EXPECT_TRUE(e.needs_input());
    // A null output buffer gives 0 bytes and leaves the status at 0: bad arguments to the
    // compressor are ignored and do not end the stream, unlike those to the decompressor in
    // FailuresAreFinal.
    EXPECT_EQ(e.compress(nullptr, 10), 0);
    EXPECT_EQ(e.get_status(), 0);
}

// 12 is outside zlib's range, so the engine starts out failed. It must then claim to need input
// even after set_input, or the drain loop in deflate_with would never end.
TEST(Compressor, InvalidLevelFailsWithoutSpinning) {
    compressor c(12);
    EXPECT_LT(c.get_status(), 0);
    bytes data = text_block(100, 7);
    c.set_input(data.data(), (int)data.size());
    EXPECT_TRUE(c.needs_input());  // a compress-until-it-needs-input loop ends at once
    unsigned char buf[64];
    EXPECT_EQ(c.compress(buf, sizeof buf), 0);
    // reset() does not revive an engine whose set-up failed; the negative status remains.
    c.reset();
    EXPECT_LT(c.get_status(), 0);
}

TEST(Decompressor, InflatesWhatPythonDeflated) {
    temp_dir dir;
    // Python deflates raw at several levels, optionally with full flushes, and appends a tail.
    const char *py = R"(
import sys, zlib
data = open(sys.argv[1], 'rb').read()
level = int(sys.argv[3]); pieces = int(sys.argv[4])
c = zlib.compressobj(level, zlib.DEFLATED, -15)
out = b''
step = max(1, len(data) // pieces)
for i in range(0, len(data), step):
    out += c.compress(data[i:i + step])
    if pieces > 1: out += c.flush(zlib.Z_FULL_FLUSH)
out += c.flush() + b'TAIL!'
open(sys.argv[2], 'wb').write(out)
)";
    // pieces sets the script's step, len // pieces, so it is not an exact count. For 1048576 bytes
    // and 10 pieces the step is 104857, which gives 11 pieces, the last of 6 bytes. Empty data
    // gives none, only the final flush and the tail.
    struct cut {
        int level;
        int pieces;
        size_t chunk;
        int out_size;
    } cuts[] = {{6, 1, 512, 512}, {1, 10, 4096, 100}, {9, 3, 1, 4096}, {0, 1, 65536, 65536}};
    for (const data_case &dc : interop_data()) {
        for (const cut &c : cuts) {
            if (c.chunk < 100 && dc.data.size() > 100000) continue;
            SCOPED_TRACE(std::string(dc.name) + " level " + std::to_string(c.level));
            write_file(dir / "data", dc.data);
            ASSERT_EQ(run_python(py, {dir / "data", dir / "comp", std::to_string(c.level),
                                      std::to_string(c.pieces)}),
                      0);
            bytes comp = read_file(dir / "comp");
            decompressor d;
            // The tail must not be consumed: feed it with the stream.
            bytes out = inflate_with(d, comp, c.chunk, c.out_size);
            EXPECT_EQ(d.get_status(), 1);
            EXPECT_TRUE(d.finished());
            EXPECT_EQ(out, dc.data);
            EXPECT_EQ(d.get_total_out(), dc.data.size());
            EXPECT_EQ(d.get_total_in(), comp.size() - 5);  // the tail stays unconsumed
            // Only when one chunk holds the complete file is the tail sure to lie in the last
            // input. With smaller chunks, part of it may not have been fed yet or may have been
            // read ahead.
            if (c.chunk >= comp.size()) {
                EXPECT_EQ(d.get_remaining(), 5);
            }
        }
    }
}

// The call that discovers a failure returns 0 and sets the status; later calls return -1. Callers
// therefore have to look at the status after a 0, as inflate_with does in its loop condition.
TEST(Decompressor, FailuresAreFinal) {
    // No input and no progress: buffer error, for good.
    decompressor d;
    unsigned char out[64];
    EXPECT_EQ(d.decompress(out, sizeof out), 0);
    EXPECT_EQ(d.get_status(), -5);
    EXPECT_EQ(d.decompress(out, sizeof out), -1);
    // reset() and set_input() hand back the stored failure, so a failed engine has to be replaced.
    // After a normal end, reset() works, as EndAndResetBehaviour shows.
    EXPECT_EQ(d.reset(), -5);
    EXPECT_EQ(d.set_input(out, 1), -5);

    // Corrupt data: a data error.
    decompressor c;
    // Deflate reads bits from the low end of a byte. 0xFF gives 1 for the final block and then 11
    // for the block type, which is the reserved type, so decoding fails at the first header.
    unsigned char junk[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    c.set_input(junk, sizeof junk);
    EXPECT_EQ(c.decompress(out, sizeof out), 0);
    EXPECT_EQ(c.get_status(), -3);
    EXPECT_EQ(c.decompress(out, sizeof out), -1);

    // Argument checks.
    decompressor a;
    EXPECT_EQ(a.set_input(nullptr, 3), -4);
    decompressor b;
    // A negative length fails at once with -1, without the 0 that a failure found while decoding
    // gives first.
    EXPECT_EQ(b.decompress(out, -1), -1);
    EXPECT_EQ(b.get_status(), -3);
}

TEST(Decompressor, EndAndResetBehaviour) {
    bytes data = text_block(10000, 7);
    compressor c;
    bytes comp = deflate_with(c, data, data.size(), 512);
    comp.push_back('X');
    comp.push_back('Y');
    decompressor d;
    EXPECT_EQ(inflate_with(d, comp, comp.size(), 65536), data);
    EXPECT_EQ(d.get_status(), 1);
    EXPECT_EQ(d.get_remaining(), 2);  // the bytes after the stream
    unsigned char out[16];
    EXPECT_EQ(d.decompress(out, sizeof out), 0);  // the end, again
    EXPECT_EQ(d.get_status(), 1);
    // Status 1 is an end and not a failure, so reset() succeeds and clears the counts and the
    // leftover input. The same engine then inflates the stream again below, this time in 333-byte
    // chunks.
    EXPECT_EQ(d.reset(), 0);
    EXPECT_FALSE(d.finished());
    EXPECT_EQ(d.get_remaining(), 0);
    EXPECT_EQ(d.get_total_in(), 0u);
    comp.resize(comp.size() - 2);
    EXPECT_EQ(inflate_with(d, comp, 333, 1000), data);
}

// The bytes after the end of the stream come back whole however the input
// was cut: those read ahead from earlier input first, then the unconsumed
// end of the last input, and the input count stops at the stream's end.
TEST(Decompressor, BytesAfterTheStreamComeBackInEveryCut) {
    const bytes tail = {'T', 'A', 'I', 'L', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b'};
    for (const bytes &data : {bytes(), text_block(3000, 5), random_block(2000, 6)}) {
        compressor c;
        bytes comp = deflate_with(c, data, data.size(), 512);
        const size_t stream_size = comp.size();
        comp.insert(comp.end(), tail.begin(), tail.end());
        // The chunk size moves the stream's end to different places in the last chunk. With 1 byte
        // per chunk hardly any of the 16 tail bytes get fed; with 40, all of them can arrive
        // together with the end of the stream.
        for (size_t chunk = 1; chunk <= 40; ++chunk) {
            for (int out_size : {1, 700, 65536}) {
                SCOPED_TRACE("size " + std::to_string(data.size()) + " chunk " + std::to_string(chunk) +
                             " out " + std::to_string(out_size));
                decompressor d;
                bytes out;
                std::vector<unsigned char> buf((size_t)out_size);
                // last and last_size describe the newest chunk given to the engine.
                // get_remaining() counts back from the end of that chunk, so both are needed to
                // find the bytes in comp.
                size_t pos = 0, last = 0, last_size = 0;
                while (d.get_status() >= 0 && !d.finished() && pos <= comp.size()) {
                    if (d.needs_input()) {
                        last = pos;
                        last_size = std::min(chunk, comp.size() - pos);
                        d.set_input(comp.data() + pos, (int)last_size);
                        pos += last_size;
                    }
                    int k = d.decompress(buf.data(), out_size);
                    if (k > 0) out.insert(out.end(), buf.begin(), buf.begin() + k);
                }
                ASSERT_EQ(d.get_status(), 1);
                EXPECT_EQ(out, data);
                EXPECT_EQ(d.get_total_in(), stream_size);
                unsigned char ahead[decompressor::read_ahead_max + 1];
                int a = d.get_read_ahead(ahead);
                int k = d.get_remaining();
                ASSERT_GE(a, 0);
                ASSERT_LE(a, (int)decompressor::read_ahead_max);
                // Remaining bytes can only come from the newest chunk; anything older has to be
                // returned by get_read_ahead.
                ASSERT_LE((size_t)k, last_size);
                // Joins the read-ahead bytes and the last k bytes of the newest chunk in stream
                // order. For a 100-byte stream in chunks of 40, the newest chunk starts at 80 and
                // has 36 bytes; with a = 0 and k = 16 the copy starts at 116 - 16 = 100, just past
                // the stream.
                bytes after(ahead, ahead + a);
                after.insert(after.end(), comp.begin() + (long)(last + last_size) - k,
                             comp.begin() + (long)(last + last_size));
                // The expected bytes stop at pos and not at the end of comp, since the loop ends
                // with the stream and later tail bytes may never have been fed.
                EXPECT_EQ(after, bytes(comp.begin() + (long)stream_size, comp.begin() + (long)pos));
            }
        }
    }
}

TEST(CRC32, MatchesPython) {
    temp_dir dir;
    const char *py = R"(
import sys, zlib, binascii
data = open(sys.argv[1], 'rb').read()
a = zlib.crc32(data) & 0xffffffff
b = binascii.crc32(data) & 0xffffffff
sys.exit(0 if a == b == int(sys.argv[2]) else 1)
)";
    for (const data_case &dc : interop_data()) {
        SCOPED_TRACE(dc.name);
        // The same data is summed in one call, in pieces of 1001 bytes and byte by byte; equal
        // results show that the running value carries over correctly between calls.
        CRC32 whole, chunked, bytewise;
        bytes data = dc.data;
        whole.update(data.data(), (int)data.size());
        for (size_t pos = 0; pos < data.size(); pos += 1001)
            chunked.update(data.data() + pos, (int)std::min<size_t>(1001, data.size() - pos));
        // The byte-by-byte run covers at most 50000 bytes, so it is compared with a block update
        // of the same prefix and not with the full sum.
        size_t n = std::min<size_t>(data.size(), 50000);
        for (size_t i = 0; i < n; ++i) bytewise.update((int)data[i] | 0x300);  // high bits ignored
        CRC32 prefix;
        prefix.update(data.data(), (int)n);
        EXPECT_EQ(whole.get_value(), chunked.get_value());
        EXPECT_EQ(bytewise.get_value(), prefix.get_value());
        write_file(dir / "data", data);
        EXPECT_EQ(run_python(py, {dir / "data", std::to_string((zulong)whole.get_value())}), 0);
    }
}

TEST(CRC32, KnownValues) {
    CRC32 c;
    EXPECT_EQ(c.get_value(), 0);
    // 0x141 is 0x100 + 0x41, and 0x41 is 'A'. Only the low 8 bits count, so the result must equal
    // that of the one-byte block below.
    c.update(0x141);
    CRC32 a;
    unsigned char A = 'A';
    a.update(&A, 1);
    EXPECT_EQ(c.get_value(), a.get_value());
    EXPECT_EQ((zulong)a.get_value(), 0xD3D99E8Bu);
    unsigned char check[] = "123456789";
    CRC32 k;
    k.update(check, 9);
    EXPECT_EQ((zulong)k.get_value(), 0xCBF43926u);  // the standard check value
    // A null buffer or a negative length leaves the running value as it was, so the check value
    // must still stand.
    k.update(nullptr, 5);
    k.update(check, -1);
    EXPECT_EQ((zulong)k.get_value(), 0xCBF43926u);
    k.reset();
    EXPECT_EQ(k.get_value(), 0);
}
