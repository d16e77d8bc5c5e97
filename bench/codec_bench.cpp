// Encoding and decoding 100,000 small objects, against a plain copy of the
// same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "text/ustring.h"

#include "bench_wire.h"

namespace {

const int k_objects = 100000;

std::vector<ustring> &objects() {
    static std::vector<ustring> *all = nullptr;
    if (all == nullptr) {
        all = new std::vector<ustring>();
        all->reserve(k_objects);
        char text[32];
        for (int i = 0; i < k_objects; ++i) {
            snprintf(text, sizeof text, "item-%06d", i);
            all->emplace_back(text);
        }
    }
    return *all;
}

std::vector<unsigned char> encode_all() {
    return bench_wire::encode_with(
        [](encoder &e) {
            for (const ustring &s : objects()) e.encode_object(&s);
        },
        8 << 20);
}

void BM_Encode(benchmark::State &state) {
    std::vector<ustring> &all = objects();
    size_t bytes = 0;
    for (auto _ : state) {
        array_output_channel out(8 << 20);
        {
            encode_channel channel(&out);
            encoder e(&channel);
            for (const ustring &s : all) e.encode_object(&s);
            e.flush();
        }
        bytes = static_cast<size_t>(out.get_index());
        benchmark::DoNotOptimize(out.get_buffer());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["objects"] = k_objects;
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State &state) {
    std::vector<unsigned char> wire = encode_all();
    bench_wire::decode_records(state, wire, k_objects);
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State &state) {
    std::vector<unsigned char> wire = encode_all();
    bench_wire::memcpy_bytes(state, wire);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace
