// Deflate and inflate throughput of the channels against raw zlib, on 10 MB of text.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "codable/array_input_channel.h"
#include "base/output_channel.h"
#include "zip/compressing_channel.h"
#include "zip/decompressing_channel.h"

namespace {

// Both directions run on the same 10 MB of generated text: the channels of the library on one
// side, direct zlib calls on the other. The text and its compressed form are each made once, on
// first use, and shared. Output goes to sinks or to a reused buffer, so no file access enters the
// timing. Both inflating benchmarks read what compressing_channel produced and check the inflated
// size against the text.
typedef std::vector<unsigned char> bytes;

// The generator has a fixed seed, and the standard fixes the sequence of mt19937, so each run
// compresses the same bytes. The last word may pass the target, and the resize cuts the text to
// exactly 10,485,760 bytes.
const bytes &text() {
    static bytes data = [] {
        static const char *words[] = {"package ", "block ", "member ", "deflate ", "endpoint ",
                                      "install\n", "zip ", "the ", "of ", "channel\n", "2024 ",
                                      "version ", "file ", "action ", "undo\n"};
        std::mt19937 gen(1);
        bytes b;
        while (b.size() < (10u << 20)) {
            const char *w = words[gen() % 15];
            b.insert(b.end(), w, w + std::strlen(w));
        }
        b.resize(10u << 20);
        return b;
    }();
    return data;
}

// Throws the data away and keeps only its length in n, so that storing the output costs the
// deflate benchmark nothing.
class counting_sink : public output_channel {
public:
    int write(int) override {
        ++n;
        return 0;
    }
    int write(unsigned char *, int k) override {
        n += k;
        return k;
    }
    void flush() override {}
    void close() override {}
    int get_error() override { return 0; }
    size_t n = 0;
};

// Keeps the bytes of block writes for later inflating. Its write does not touch n, so data.size()
// is the length to go by.
class collecting_sink : public counting_sink {
public:
    int write(unsigned char *buf, int k) override {
        data.insert(data.end(), buf, buf + k);
        return k;
    }
    bytes data;
};

// The write loops pass a full chunk each time and have no case for a shorter tail. That holds
// because the text is exactly 160 chunks, 160 * 65,536 = 10,485,760; a change to either size must
// keep it a whole multiple.
const size_t k_chunk = 65536;

// The benchmarks link only the library, which keeps zlib to itself: the raw
// zlib baseline takes its entry points from the same shared zlib at run time.
struct zlib_calls {
    // decltype takes each signature from zlib.h without referring to the function at link time.
    // The two init entries are the functions behind the macros deflateInit2 and inflateInit2, so
    // callers pass the version and the struct size themselves.
    decltype(&::deflateInit2_) deflate_init;
    decltype(&::deflate) deflate_;
    decltype(&::deflateEnd) deflate_end;
    decltype(&::inflateInit2_) inflate_init;
    decltype(&::inflate) inflate_;
    decltype(&::inflateEnd) inflate_end;
    // True only when the library was opened and all six functions were found; no pointer may be
    // called otherwise.
    bool ok;
};

// Loaded once, on the first call. If dlopen fails, the struct comes back zeroed with ok false. The
// handle is not closed, because the pointers are used for as long as the process runs.
const zlib_calls &zlib() {
    static zlib_calls z = [] {
        zlib_calls c = zlib_calls();
        void *h = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) return c;
        c.deflate_init = (decltype(c.deflate_init))dlsym(h, "deflateInit2_");
        c.deflate_ = (decltype(c.deflate_))dlsym(h, "deflate");
        c.deflate_end = (decltype(c.deflate_end))dlsym(h, "deflateEnd");
        c.inflate_init = (decltype(c.inflate_init))dlsym(h, "inflateInit2_");
        c.inflate_ = (decltype(c.inflate_))dlsym(h, "inflate");
        c.inflate_end = (decltype(c.inflate_end))dlsym(h, "inflateEnd");
        c.ok = c.deflate_init && c.deflate_ && c.deflate_end && c.inflate_init && c.inflate_ &&
               c.inflate_end;
        return c;
    }();
    return z;
}

// The inner block ends the channel before out.data is read; nothing else here tells it that the
// input is complete.
const bytes &deflated() {
    static bytes comp = [] {
        collecting_sink out;
        {
            compressing_channel c(&out);
            const bytes &d = text();
            for (size_t pos = 0; pos < d.size(); pos += k_chunk)
                c.write(const_cast<unsigned char *>(d.data()) + pos, (int)k_chunk);
        }
        return out.data;
    }();
    return comp;
}

void BM_ChannelDeflate(benchmark::State &state) {
    const bytes &d = text();
    for (auto _ : state) {
        counting_sink out;
        {
            // A round covers the whole life of a channel, from setting it up to what its
            // destructor still writes, just as the zlib loop times init and end.
            compressing_channel c(&out);
            for (size_t pos = 0; pos < d.size(); pos += k_chunk)
                c.write(const_cast<unsigned char *>(d.data()) + pos, (int)k_chunk);
        }
        benchmark::DoNotOptimize(out.n);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)d.size());
}

void BM_ZlibDeflate(benchmark::State &state) {
    const bytes &d = text();
    std::vector<unsigned char> out(k_chunk);
    const zlib_calls &z = zlib();
    if (!z.ok) state.SkipWithError("libz.so.1 not found");
    // KeepRunning is used here so that z.ok can be tested first: without the library the loop is
    // never entered and no null pointer is called.
    while (z.ok && state.KeepRunning()) {
        z_stream s = z_stream();
        // The negative window size, -15, asks for raw deflate with a 32 KB window and no zlib
        // header or checksum.
        z.deflate_init(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY,
                       ZLIB_VERSION, (int)sizeof(z_stream));
        s.next_in = const_cast<unsigned char *>(d.data());
        s.avail_in = (uInt)d.size();
        size_t n = 0;
        int r;
        do {
            s.next_out = out.data();
            s.avail_out = (uInt)out.size();
            // The whole input is offered at once with Z_FINISH. Z_OK means the 64 KB output buffer
            // filled up and more is to come; Z_STREAM_END ends the loop.
            r = z.deflate_(&s, Z_FINISH);
            // Counts what this pass produced: a full buffer adds 65,536, and one with 60,000 bytes
            // left over adds 5,536.
            n += out.size() - s.avail_out;
        } while (r == Z_OK);
        z.deflate_end(&s);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)d.size());
}

void BM_ChannelInflate(benchmark::State &state) {
    const bytes &comp = deflated();
    std::vector<unsigned char> buf(k_chunk);
    for (auto _ : state) {
        decompressing_channel in(
            new array_input_channel(const_cast<unsigned char *>(comp.data()), (int)comp.size()));
        size_t n = 0;
        // Reads until the channel returns 0 or less. An error part way also ends the loop, and the
        // size check below catches it.
        for (int k; (k = in.read(buf.data(), (int)buf.size())) > 0;) n += k;
        if (n != text().size()) state.SkipWithError("inflated size differs");
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text().size());
}

void BM_ZlibInflate(benchmark::State &state) {
    const bytes &comp = deflated();
    std::vector<unsigned char> out(k_chunk);
    const zlib_calls &z = zlib();
    if (!z.ok) state.SkipWithError("libz.so.1 not found");
    while (z.ok && state.KeepRunning()) {
        z_stream s = z_stream();
        // The window size has to match the stream: -15 expects raw deflate without a header, the
        // form in which the channel's output is read here.
        z.inflate_init(&s, -15, ZLIB_VERSION, (int)sizeof(z_stream));
        s.next_in = const_cast<unsigned char *>(comp.data());
        s.avail_in = (uInt)comp.size();
        size_t n = 0;
        int r;
        do {
            s.next_out = out.data();
            s.avail_out = (uInt)out.size();
            r = z.inflate_(&s, Z_NO_FLUSH);
            // The buffer is overwritten on each pass, so only the count is kept. A damaged stream
            // ends the loop with an error code and leaves n short of the text's size.
            n += out.size() - s.avail_out;
        } while (r == Z_OK);
        z.inflate_end(&s);
        if (n != text().size()) state.SkipWithError("inflated size differs");
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text().size());
}

}  // namespace

BENCHMARK(BM_ChannelDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChannelInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);
