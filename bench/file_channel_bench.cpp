// Throughput of the unbuffered file channels: block transfers and the
// buffered filter over single-byte writes.
#include "fs/file_input_channel.h"
#include "fs/file_output_channel.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "codable/buffered_output_channel.h"
#include "fs/zq_pathname.h"

namespace {

// Makes an empty file with a unique name under $TMPDIR, or /tmp when that is unset or empty.
// mkstemp replaces the X's in place, and its descriptor is closed because the channels open the
// file by name; the caller unlinks it.
std::string bench_file() {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ulvex-fcb-XXXXXX";
    int fd = ::mkstemp(&tmpl[0]);
    if (fd != -1) ::close(fd);
    return tmpl;
}

// Bytes moved per iteration. Both block sizes divide it exactly (256 writes of 4096, 16 of 65536),
// so the loops never overshoot the count reported.
const int total = 1 << 20;

void BM_BlockWrite(benchmark::State &state) {
    std::string p = bench_file();
    std::vector<unsigned char> block((size_t)state.range(0), 'x');
    for (auto _ : state) {
        // Constructed in each iteration, so setting up and destroying the channel is part of the
        // time.
        file_output_channel out(zq_pathname(p.c_str()), 0);
        for (int done = 0; done < total; done += (int)block.size())
            out.write(block.data(), (int)block.size());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)total);
    ::unlink(p.c_str());
}
BENCHMARK(BM_BlockWrite)->Arg(4096)->Arg(65536);

void BM_BlockRead(benchmark::State &state) {
    std::string p = bench_file();
    {
        // Filled once, untimed; the scope destroys the writer before reading starts.
        std::vector<unsigned char> block(65536, 'y');
        file_output_channel out(zq_pathname(p.c_str()), 0);
        for (int done = 0; done < total; done += (int)block.size())
            out.write(block.data(), (int)block.size());
    }
    std::vector<unsigned char> buf((size_t)state.range(0));
    for (auto _ : state) {
        file_input_channel in(zq_pathname(p.c_str()));
        while (in.read(buf.data(), (int)buf.size()) > 0) {
        }
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)total);
    ::unlink(p.c_str());
}
BENCHMARK(BM_BlockRead)->Arg(4096)->Arg(65536);

void BM_BufferedByteWrite(benchmark::State &state) {
    std::string p = bench_file();
    const int bytes = 1 << 18;
    for (auto _ : state) {
        file_output_channel out(zq_pathname(p.c_str()), 0);
        // Declared after out, so it is destroyed first, while the channel it points to still
        // exists.
        buffered_output_channel buf(&out, 8192);
        // The mask keeps values in 0 to 255: 256 is written as 0.
        for (int i = 0; i < bytes; ++i) buf.write(i & 0xFF);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)bytes);
    ::unlink(p.c_str());
}
BENCHMARK(BM_BufferedByteWrite);

}  // namespace
