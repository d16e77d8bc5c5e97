// What the codec benchmarks share: bytes encoded into memory, the timed
// decoding of a run of records, and the memcpy anchor over the same bytes.
#ifndef ULVEX_BENCH_BENCH_WIRE_H
#define ULVEX_BENCH_BENCH_WIRE_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"

namespace bench_wire {

// What each(encoder &) writes, in a buffer that starts at `capacity` bytes.
template <class F>
std::vector<unsigned char> encode_with(F each, int capacity = 16 << 20) {
    array_output_channel out(capacity);
    {
        encode_channel channel(&out);
        encoder e(&channel);
        each(e);
        e.flush();
    }
    return std::vector<unsigned char>(out.get_buffer(), out.get_buffer() + out.get_index());
}

// Each round decodes the n records of wire; freeing them is not timed.
inline void decode_records(benchmark::State &state, std::vector<unsigned char> &wire, int n) {
    std::vector<codable *> back(n, nullptr);
    for (auto _ : state) {
        {
            decode_channel channel(new array_input_channel(wire.data(), static_cast<int>(wire.size())), nullptr);
            decoder d(&channel);
            for (int i = 0; i < n; ++i) d.decode_object(back[i]);
            if (d.get_error() != 0) state.SkipWithError("decoding failed");
        }
        state.PauseTiming();
        for (codable *&c : back) {
            delete c;
            c = nullptr;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}

// The anchor: each round copies the same bytes.
inline void memcpy_bytes(benchmark::State &state, const std::vector<unsigned char> &wire) {
    std::vector<unsigned char> copy(wire.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), wire.data(), wire.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}

}  // namespace bench_wire

#endif
