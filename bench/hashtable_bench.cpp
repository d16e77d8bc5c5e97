// Puts and lookups of string keys in the chained hash table, and the decoding
// of one table of up to 100,000 entries against a plain std::unordered_map
// built from the same texts in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "codable/Hashtable.h"
#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "text/ustring.h"

namespace {

std::vector<ustring> make_keys(int n) {
    std::vector<ustring> keys;
    keys.reserve(n);
    char buf[32];
    for (int i = 0; i < n; ++i) {
        snprintf(buf, sizeof buf, "variable_%d", i);
        keys.emplace_back(buf);
    }
    return keys;
}

// A fresh table filled with n pairs, growing from the default 21 buckets.
void BM_HashtablePut(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<ustring> keys = make_keys(n);
    ustring value("value");
    for (auto _ : state) {
        Hashtable t;
        for (int i = 0; i < n; ++i) t.put(keys[i], value);
        benchmark::DoNotOptimize(t.get_length());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_HashtablePut)->Arg(16)->Arg(1024)->Arg(16384);

// Borrowing lookups of present keys.
void BM_HashtableGet(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<ustring> keys = make_keys(n);
    Hashtable t;
    for (int i = 0; i < n; ++i) t.put(keys[i], ustring("value"));
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.get(keys[i]));
        if (++i == n) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashtableGet)->Arg(16)->Arg(1024)->Arg(16384);

// Lookups of absent keys walk a whole chain.
void BM_HashtableMiss(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<ustring> keys = make_keys(n);
    std::vector<ustring> absent = make_keys(2 * n);
    Hashtable t;
    for (int i = 0; i < n; ++i) t.put(keys[i], ustring("value"));
    int i = n;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.get(absent[i]));
        if (++i == 2 * n) i = n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashtableMiss)->Arg(1024);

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
    array_output_channel out(16 << 20);
    {
        encode_channel channel(&out);
        encoder e(&channel);
        e.encode_object(&t);
        e.flush();
    }
    return std::vector<unsigned char>(out.get_buffer(), out.get_buffer() + out.get_index());
}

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

// The anchor: the same 100,000 texts (as 16-bit strings, as the table holds
// them) put in a std::unordered_map, reserved for them, from prepared texts.
void BM_UnorderedMapBuild(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<std::pair<std::u16string, std::u16string>> texts;
    char x[32], y[32];
    for (int i = 0; i < n; ++i) {
        snprintf(x, sizeof x, "key-%06d", i);
        snprintf(y, sizeof y, "value-%06d", i);
        texts.emplace_back(std::u16string(x, x + strlen(x)), std::u16string(y, y + strlen(y)));
    }
    for (auto _ : state) {
        std::unordered_map<std::u16string, std::u16string> m;
        m.reserve(n);
        for (const auto &p : texts) m.emplace(p.first, p.second);
        benchmark::DoNotOptimize(m.size());
        state.PauseTiming();
        m = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_UnorderedMapBuild)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
