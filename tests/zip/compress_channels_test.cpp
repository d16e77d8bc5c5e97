// Compressing and decompressing channels: round trips, call sequences on the
// inner channels, corrupt and truncated streams, and who deletes what.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/buffered_output_channel.h"
#include "zip/compressing_channel.h"
#include "zip/decompressing_channel.h"
#include "zip_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define ULVEX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ULVEX_TEST_ASAN 1
#endif
#endif
#ifdef ULVEX_TEST_ASAN
// From the sanitizer run time (gcc does not ship its header).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

using ulvex_test::bytes;
using ziptest::random_block;
using ziptest::text_block;

// Output that records its calls and keeps the bytes; outlives the channels above it.
class sink : public output_channel {
public:
    int write(int c) override {
        data.push_back((unsigned char)c);
        ++byte_writes;
        return 0;
    }
    int write(unsigned char *buf, int n) override {
        if (n > 0) data.insert(data.end(), buf, buf + n);
        ++block_writes;
        return n;
    }
    void flush() override { ++flushes; }
    void close() override { ++closes; }
    int get_error() override { return error; }
    bytes data;
    int byte_writes = 0, block_writes = 0, flushes = 0, closes = 0, error = 0;
};

struct inner_log {
    int closes = 0;
    int deletes = 0;
};

// Input over a copy of some bytes that reports its closes and deletion.
class source : public input_channel {
public:
    source(const bytes &b, inner_log *log, int fail_with = 0)
        : data(b), log(log), fail_with(fail_with) {}
    int read() override {
        unsigned char c;
        return read(&c, 1) == 1 ? c : -1;
    }
    int read(unsigned char *buf, int n) override {
        if (n < 1) return 0;
        if (pos >= data.size()) {
            if (fail_with) error = fail_with;
            return -1;
        }
        size_t m = std::min(data.size() - pos, (size_t)n);
        std::memcpy(buf, data.data() + pos, m);
        pos += m;
        return (int)m;
    }
    zlong ignore(zlong n) override { return input_channel::ignore(n); }
    void close() override {
        if (log) ++log->closes;
    }
    ~source() override {
        if (log) ++log->deletes;
    }
    int get_error() override { return error; }
    bytes data;
    size_t pos = 0;
    inner_log *log;
    int fail_with;
    int error = 0;
};

// Gives the tests a look at what the zip reader uses of the channel.
class open_decompressing : public decompressing_channel {
public:
    open_decompressing(input_channel *in, decompressor *d) : decompressing_channel(in, d) {}
    decompressor *get_engine() { return engine; }
    unsigned char *get_buffer() { return buffer; }
    int get_input_length() { return input_length; }
};

bytes deflate_all(const bytes &data, size_t chunk) {
    sink out;
    {
        compressing_channel c(&out);
        for (size_t pos = 0; pos < data.size(); pos += chunk)
            c.write(const_cast<unsigned char *>(data.data()) + pos,
                    (int)std::min(chunk, data.size() - pos));
        EXPECT_EQ(c.get_error(), 0);
    }
    return out.data;
}

// Reads everything with blocks of `chunk` (0: single bytes); counts reads to catch a hang.
bytes inflate_all(input_channel &in, size_t chunk, int *reads = nullptr) {
    bytes out;
    std::vector<unsigned char> buf(chunk ? chunk : 1);
    int calls = 0;
    for (;;) {
        ++calls;
        if (calls > 50000000) break;
        if (chunk == 0) {
            int c = in.read();
            if (c == -1) break;
            out.push_back((unsigned char)c);
        } else {
            int k = in.read(buf.data(), (int)chunk);
            if (k == -1) break;
            EXPECT_GT(k, 0);
            out.insert(out.end(), buf.begin(), buf.begin() + k);
        }
    }
    if (reads) *reads = calls;
    return out;
}

size_t heap_in_use() {
#ifdef ULVEX_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
#endif
}

}  // namespace

TEST(CompressingChannels, RoundTripsOverMemory) {
    struct data_case {
        const char *name;
        bytes data;
    } datas[] = {{"text 1 MB", text_block(1 << 20, 11)}, {"random 1 MB", random_block(1 << 20, 5)}};
    size_t write_chunks[] = {100, 511, 512, 513, 4096, 65536, 1 << 20};
    size_t read_chunks[] = {0, 1, 512, 3000, 1 << 20};
    for (const data_case &dc : datas) {
        for (size_t wc : write_chunks) {
            bytes comp = deflate_all(dc.data, wc);
            for (size_t rc : read_chunks) {
                if (rc < 100 && wc != 4096) continue;  // single-byte reads once per data set
                SCOPED_TRACE(std::string(dc.name) + " write " + std::to_string(wc) + " read " +
                             std::to_string(rc));
                decompressing_channel in(new array_input_channel(comp.data(), (int)comp.size()));
                EXPECT_EQ(inflate_all(in, rc), dc.data);
                EXPECT_EQ(in.read(), -1);  // stays at the end
                EXPECT_EQ(in.get_error(), 0);
            }
        }
    }
    // Single-byte writes through write(int).
    bytes small = text_block(20000, 11);
    sink out;
    {
        compressing_channel c(&out);
        for (unsigned char b : small) c.write(b);
    }
    decompressing_channel in(new array_input_channel(out.data.data(), (int)out.data.size()));
    EXPECT_EQ(inflate_all(in, 700), small);
}

TEST(CompressingChannels, FileOutputInflatedByPython) {
    ziptest::temp_dir dir("zipch");
    ASSERT_TRUE(dir.ok());
    bytes data = text_block(300000, 11);
    bytes comp = deflate_all(data, 1000);
    ziptest::write_bytes(dir / "data", data);
    ziptest::write_bytes(dir / "comp", comp);
    const char *code =
        "import sys, zlib\n"
        "d = zlib.decompressobj(-15)\n"
        "out = d.decompress(open(sys.argv[2], 'rb').read())\n"
        "sys.exit(0 if out == open(sys.argv[1], 'rb').read() and d.eof else 1)\n";
    EXPECT_EQ(0, ziptest::run_python(code, {dir / "data", dir / "comp"}));
}

TEST(CompressingChannels, EveryWriteReachesTheInnerChannel) {
    // After each write, what the inner channel holds inflates to everything written so far,
    // also when a write fills the 512-byte buffer exactly.
    bytes data = random_block(6000, 9);
    size_t cuts[] = {10, 10, 512, 1024, 1, 2000, 2443};
    sink out;
    compressing_channel c(&out);
    size_t pos = 0;
    int blocks = 0;
    for (size_t n : cuts) {
        c.write(data.data() + pos, (int)n);
        pos += n;
        EXPECT_GT(out.block_writes, blocks);  // a partial flush per write
        blocks = out.block_writes;
        decompressing_channel in(new array_input_channel(out.data.data(), (int)out.data.size()));
        bytes got = inflate_all(in, 4096);
        ASSERT_EQ(got, bytes(data.begin(), data.begin() + pos)) << pos;
    }
    EXPECT_EQ(out.byte_writes, 0);  // always block writes
    EXPECT_EQ(out.flushes, 0);
}

TEST(CompressingChannels, EmptyWriteFinishAndWriteEnd) {
    // write(buf, 0) gives no output.
    sink out;
    compressing_channel c(&out);
    unsigned char b = 'x';
    c.write(&b, 0);
    EXPECT_TRUE(out.data.empty());
    c.write(&b, 1);
    size_t after_write = out.data.size();
    c.finish();
    size_t after_finish = out.data.size();
    EXPECT_GT(after_finish, after_write);
    c.finish();  // nothing the second time
    EXPECT_EQ(out.data.size(), after_finish);
    c.close();
    EXPECT_EQ(out.data.size(), after_finish);
    EXPECT_EQ(out.closes, 1);
    EXPECT_EQ(out.flushes, 0);  // close does not flush the inner channel first

    // write_end 0: close only closes the inner channel; the stream stays unfinished.
    sink open_out;
    {
        compressing_channel d(&open_out);
        d.set_write_end(0);
        bytes data = text_block(1000, 11);
        d.write(data.data(), (int)data.size());
        size_t n = open_out.data.size();
        d.close();
        EXPECT_EQ(open_out.data.size(), n);
        EXPECT_EQ(open_out.closes, 1);
    }
    EXPECT_EQ(open_out.closes, 2);  // the destructor closes again, adds nothing
    decompressor *engine = new decompressor();
    open_decompressing in(new array_input_channel(open_out.data.data(), (int)open_out.data.size()),
                          engine);
    EXPECT_EQ(inflate_all(in, 512), text_block(1000, 11));  // all data, but no end of stream
    EXPECT_FALSE(engine->finished());
}

TEST(CompressingChannels, WriteAfterTheEndIsRefused) {
    sink out;
    compressing_channel c(&out);
    bytes data = text_block(100, 11);
    c.write(data.data(), 100);
    c.close();
    size_t n = out.data.size();
    c.write(data.data(), 0);  // a buffered layer's last flush: accepted
    EXPECT_EQ(c.get_error(), 0);
    c.write('z');
    EXPECT_EQ(c.get_error(), compressing_channel::error_after_end);
    EXPECT_EQ(out.data.size(), n);
    c.write(data.data(), 10);
    EXPECT_EQ(out.data.size(), n);

    // A buffered channel above: close, then destruction, writes nothing wrong.
    sink out2;
    {
        compressing_channel z(&out2);
        {
            buffered_output_channel b(&z, 64);
            b.write(data.data(), 100);
            b.write('!');
            b.close();
        }
        EXPECT_EQ(z.get_error(), 0);
    }
    bytes expect = data;
    expect.push_back('!');
    decompressing_channel in(new array_input_channel(out2.data.data(), (int)out2.data.size()));
    EXPECT_EQ(inflate_all(in, 512), expect);
}

TEST(CompressingChannels, SetupFailuresAreErrorsNotCrashes) {
    sink out;
    {
        compressing_channel c(&out, nullptr);
        EXPECT_EQ(c.get_error(), compressing_channel::error_no_engine);
        c.write('a');
        c.finish();
        c.close();
    }
    EXPECT_TRUE(out.data.empty());
    {
        compressing_channel c(&out, new compressor(), 0);
        EXPECT_EQ(c.get_error(), compressing_channel::error_no_memory);
        c.write('a');
    }
    EXPECT_TRUE(out.data.empty());
    {
        compressing_channel c(&out, new compressor(99));  // zlib refuses the level
        c.write('a');
        EXPECT_EQ(c.get_error(), compressing_channel::error_deflate);
    }
    // The inner channel's error shows through when the channel has none.
    sink failing;
    failing.error = 8;
    compressing_channel c(&failing);
    EXPECT_EQ(c.get_error(), 8);
}

TEST(CompressingChannels, OwnershipOfInnerChannels) {
    // Output: closed by the destructor, never deleted.
    sink *out = new sink();
    delete new compressing_channel(out, new compressor(9), 100);
    EXPECT_EQ(out->closes, 1);
    EXPECT_FALSE(out->data.empty());  // the finished (empty) stream
    delete out;

    // Input: deleted with the channel unless inhibited.
    bytes comp = deflate_all(text_block(100, 11), 100);
    for (int inhibited : {0, 1}) {
        SCOPED_TRACE(inhibited ? "inhibited" : "owned");
        inner_log log;
        source *src = new source(comp, &log);
        if (inhibited) src->inhibit(1);
        decompressing_channel *in = new decompressing_channel(src);
        EXPECT_EQ(inflate_all(*in, 10), text_block(100, 11));
        in->close();
        EXPECT_EQ(log.closes, inhibited ? 0 : 1);
        delete in;
        EXPECT_EQ(log.deletes, inhibited ? 0 : 1);
        if (inhibited) {
            EXPECT_EQ(log.closes, 0);
            delete src;
        }
    }
}

TEST(CompressingChannels, EnginesAreDeletedWithTheChannels) {
    // A deflate state is a few hundred KB and an inflate state tens of KB: a leaked
    // engine per round would show at once. One round first to warm up the allocator.
    bytes comp = deflate_all(text_block(50000, 11), 5000);
    auto round = [&]() {
        sink out;
        {
            compressing_channel c(&out, new compressor(), 1000);
            bytes d = text_block(1000, 11);
            c.write(d.data(), 1000);
        }
        {
            decompressing_channel in(new array_input_channel(comp.data(), (int)comp.size()),
                                     new decompressor());
            inflate_all(in, 4096);
        }
        {
            // Refused set-ups still own what they were given.
            decompressing_channel no_inner(nullptr, new decompressor());
            EXPECT_EQ(no_inner.get_error(), decompressing_channel::error_setup);
            compressing_channel small(&out, new compressor(), -1);
        }
    };
    round();
    size_t before = heap_in_use();
    for (int i = 0; i < 20; ++i) round();
    size_t after = heap_in_use();
    EXPECT_LT(after, before + 64 * 1024) << before << " -> " << after;
}

TEST(DecompressingChannels, ReadEdgesAndIgnore) {
    bytes data = text_block(5000, 11);
    bytes comp = deflate_all(data, 5000);
    decompressor *engine = new decompressor();
    open_decompressing in(new array_input_channel(comp.data(), (int)comp.size()), engine);
    unsigned char buf[16];
    EXPECT_EQ(in.read(buf, 0), 0);
    EXPECT_EQ(in.read(buf, -3), 0);
    EXPECT_EQ(engine->get_total_in(), 0u);  // untouched
    EXPECT_EQ(in.ignore(0), 0);
    EXPECT_EQ(in.ignore(-5), 0);
    EXPECT_EQ(in.ignore(1000), 1000);
    EXPECT_EQ(in.read(), data[1000]);
    EXPECT_EQ(in.ignore(1000000), 5000 - 1001);  // what the stream still held
    EXPECT_EQ(in.read(buf, 16), -1);
    EXPECT_EQ(in.read(), -1);
    EXPECT_TRUE(engine->finished());
}

TEST(DecompressingChannels, UnconsumedInputCanBePushedBack) {
    // What follows the stream stays in the buffer, in the last get_remaining() bytes.
    bytes data = random_block(3000, 4);
    bytes comp = deflate_all(data, 3000);
    bytes tail = {'P', 'K', 7, 8, 'r', 'e', 's', 't'};
    bytes all = comp;
    all.insert(all.end(), tail.begin(), tail.end());
    open_decompressing in(new array_input_channel(all.data(), (int)all.size()), new decompressor());
    EXPECT_EQ(inflate_all(in, 1000), data);
    decompressor *e = in.get_engine();
    int k = e->get_remaining();
    ASSERT_GT(k, 0);
    bytes left(in.get_buffer() + in.get_input_length() - k, in.get_buffer() + in.get_input_length());
    EXPECT_EQ(e->get_total_in() + (zulong)k, (zulong)all.size());  // the inner data is used up
    EXPECT_EQ(bytes(left.end() - tail.size(), left.end()), tail);
    EXPECT_EQ(e->get_total_in(), comp.size());
}

TEST(DecompressingChannels, CorruptAndTruncatedStreamsEndInError) {
    bytes data = text_block(20000, 11);
    bytes comp = deflate_all(data, 3000);
    // Every cut of the stream: reads end (never hang), give a prefix of the data, and the
    // engine reports the failure; get_error() stays the inner channel's.
    for (size_t cut = 0; cut < comp.size(); cut += (cut < 600 ? 1 : 97)) {
        bytes part(comp.begin(), comp.begin() + cut);
        decompressor *engine = new decompressor();
        open_decompressing in(new array_input_channel(part.data(), (int)part.size()), engine);
        int reads = 0;
        bytes got = inflate_all(in, 512, &reads);
        ASSERT_LE(got.size(), data.size()) << cut;
        ASSERT_TRUE(std::equal(got.begin(), got.end(), data.begin())) << cut;
        ASSERT_LT(engine->get_status(), 0) << cut;
        ASSERT_LT(reads, 1000) << cut;
        EXPECT_EQ(in.get_error(), 0);
        EXPECT_EQ(in.read(), -1);
    }
    // Flipped bytes and plain garbage.
    std::mt19937 gen(3);
    for (int i = 0; i < 200; ++i) {
        bytes bad = i < 100 ? comp : random_block(2000, 100 + i);
        if (i < 100) bad[gen() % 200] ^= (unsigned char)(1 + gen() % 255);
        decompressor *engine = new decompressor();
        open_decompressing in(new array_input_channel(bad.data(), (int)bad.size()), engine);
        int reads = 0;
        inflate_all(in, 700, &reads);
        ASSERT_LT(reads, 1000) << i;
        EXPECT_EQ(in.read(), -1);
        EXPECT_NE(engine->get_status(), 0);  // ended (a lucky flip) or failed
    }
}

TEST(DecompressingChannels, InnerErrorsAndMissingParts) {
    bytes comp = deflate_all(text_block(1000, 11), 1000);
    bytes part(comp.begin(), comp.begin() + comp.size() / 2);
    // The inner channel fails at its end: read gives -1 and get_error shows the inner error.
    decompressing_channel in(new source(part, nullptr, 11));
    bytes got = inflate_all(in, 100);
    EXPECT_LT(got.size(), 1000u);
    EXPECT_EQ(in.get_error(), 11);

    // Set-ups without an engine or an inner channel read nothing and do not crash.
    inner_log log;
    decompressing_channel no_engine(new source(comp, &log), nullptr);
    EXPECT_EQ(no_engine.get_error(), decompressing_channel::error_setup);
    EXPECT_EQ(no_engine.read(), -1);
    EXPECT_EQ(no_engine.ignore(10), 0);
    decompressing_channel no_inner(nullptr, new decompressor(), 512);
    unsigned char buf[8];
    EXPECT_EQ(no_inner.read(buf, 8), -1);
    decompressing_channel no_buffer(new source(comp, nullptr), new decompressor(), 0);
    EXPECT_EQ(no_buffer.get_error(), decompressing_channel::error_no_memory);
    EXPECT_EQ(no_buffer.read(buf, 8), -1);
}
