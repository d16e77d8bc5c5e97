// Decoding from memory: 100,000 pair records against a memcpy of the same
// bytes, and one Hashtable of 100,000 entries (linear in its size).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "codable/Hashtable.h"
#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "codable/pair.h"
#include "text/ustring.h"

#include "bench_wire.h"

namespace {

using bench_wire::decode_records;
using bench_wire::encode_with;
using bench_wire::memcpy_bytes;

const int k_records = 100000;

std::vector<unsigned char> pair_wire() {
    return encode_with([](encoder &e) {
        // All alive at once: the encoder refers back to an address seen before.
        std::vector<pair> all;
        all.reserve(k_records);
        char x[32], y[32];
        for (int i = 0; i < k_records; ++i) {
            snprintf(x, sizeof x, "name-%06d", i);
            snprintf(y, sizeof y, "value-%06d", i);
            all.emplace_back(ustring(x), ustring(y));
        }
        for (const pair &p : all) e.encode_object(&p);
    });
}

// Keys "key-000000" on have only 256 distinct text hashes, so the table's
// chains are long whatever the decoder does; spread keys (8 letters drawn
// from the number) have many, and show the decoder's own cost.
std::vector<unsigned char> table_wire(int n, int spread) {
    Hashtable t;
    char x[32], y[32];
    for (int i = 0; i < n; ++i) {
        if (spread) {
            zulong v = (zulong)i * 2654435761u;
            for (int j = 0; j < 8; ++j) x[j] = (char)('a' + (v >> (j * 4)) % 16 + (j % 2) * 10);
            x[8] = 0;
            snprintf(x + 8, sizeof x - 8, "%d", i);
        } else {
            snprintf(x, sizeof x, "key-%06d", i);
        }
        snprintf(y, sizeof y, "value-%06d", i);
        t.put(ustring(x), ustring(y));
    }
    return encode_with([&](encoder &e) { e.encode_object(&t); });
}

void BM_DecodePairs(benchmark::State &state) {
    std::vector<unsigned char> wire = pair_wire();
    decode_records(state, wire, k_records);
    state.SetItemsProcessed(state.iterations() * k_records);
}
BENCHMARK(BM_DecodePairs)->Unit(benchmark::kMillisecond);

// The anchor: the same bytes copied.
void BM_MemcpyPairBytes(benchmark::State &state) {
    std::vector<unsigned char> wire = pair_wire();
    memcpy_bytes(state, wire);
}
BENCHMARK(BM_MemcpyPairBytes)->Unit(benchmark::kMillisecond);

// One table record; the sizes show the growth is linear.
void BM_DecodeHashtable(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<unsigned char> wire = table_wire(n, static_cast<int>(state.range(1)));
    for (auto _ : state) {
        codable *t = nullptr;
        {
            decode_channel channel(
                new array_input_channel(wire.data(), static_cast<int>(wire.size())), nullptr);
            decoder d(&channel);
            d.decode_object(t);
            if (d.get_error() != 0 || t == nullptr) state.SkipWithError("decoding failed");
        }
        state.PauseTiming();
        delete t;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DecodeHashtable)
    ->ArgNames({"entries", "spread"})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
