// Encoding and decoding 100,000 small objects (strings, then pair records),
// each against a plain copy of the same bytes in the same run.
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
#include "codable/pair.h"
#include "text/ustring.h"

#include "bench_wire.h"

namespace {

// Two sets of objects, strings and pairs, are encoded once into a byte vector, the wire, which the
// decoding benchmarks read and the copying ones duplicate. Encoding is timed for the strings only.
// Decoded objects belong to the benchmark, which deletes them with the timer paused and resets
// each slot to null before the next round. Byte rates use the size of the wire, so coding and
// copying compare directly.
const int k_objects = 100000;

// Built on the first call and kept until the process ends. The reserve keeps the vector from
// moving its strings while it fills, and the six-digit padding gives each the same length: 42
// becomes "item-000042", and the last is "item-099999".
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

// The same objects in the same order as BM_Encode writes. The 8 << 20 is a starting capacity of
// 8,388,608 bytes.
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
        // A new buffer and encoder each round: the allocation is timed, and no round can refer
        // back to objects that an earlier one wrote.
        array_output_channel out(8 << 20);
        {
            encode_channel channel(&out);
            encoder e(&channel);
            for (const ustring &s : all) e.encode_object(&s);
            // The flush comes before the block ends and before get_index() is read, so the size
            // covers all that was encoded.
            e.flush();
        }
        // Each round encodes the same objects, so the size from the last round serves for all of
        // them.
        bytes = static_cast<size_t>(out.get_index());
        benchmark::DoNotOptimize(out.get_buffer());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["objects"] = k_objects;
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State &state) {
    std::vector<unsigned char> wire = encode_all();
    std::vector<codable *> back(k_objects, nullptr);
    for (auto _ : state) {
        {
            // A new channel over the same bytes starts each round at the beginning of the wire.
            decode_channel channel(new array_input_channel(wire.data(), static_cast<int>(wire.size())),
                                   nullptr);
            decoder d(&channel);
            for (int i = 0; i < k_objects; ++i) d.decode_object(back[i]);
            // The error is checked once after the whole run, which keeps the check out of the loop
            // over the objects.
            if (d.get_error() != 0) state.SkipWithError("decoding failed");
        }
        state.PauseTiming();
        // Only decoding is to be measured, so the objects are freed untimed. Deleting a slot that
        // is still null does nothing.
        for (codable *&c : back) {
            delete c;
            c = nullptr;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
    state.SetItemsProcessed(state.iterations() * k_objects);
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State &state) {
    std::vector<unsigned char> wire = encode_all();
    bench_wire::memcpy_bytes(state, wire);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// 100,000 pair records of two short strings each.
std::vector<unsigned char> pair_wire() {
    array_output_channel out(16 << 20);
    {
        encode_channel channel(&out);
        encoder e(&channel);
        // All alive at once: the encoder refers back to an address seen before.
        std::vector<pair> all;
        // With the room reserved, no pair moves while the vector grows, and encoding starts only
        // once all of them are in place.
        all.reserve(k_objects);
        char x[32], y[32];
        for (int i = 0; i < k_objects; ++i) {
            snprintf(x, sizeof x, "name-%06d", i);
            snprintf(y, sizeof y, "value-%06d", i);
            all.emplace_back(ustring(x), ustring(y));
        }
        for (const pair &p : all) e.encode_object(&p);
        e.flush();
    }
    // The bytes are copied out, since the channel's buffer does not outlive this function's local
    // objects.
    return std::vector<unsigned char>(out.get_buffer(), out.get_buffer() + out.get_index());
}

// The same loop as BM_Decode over the pair records: one decode_object call per pair, which brings
// its two strings along.
void BM_DecodePairs(benchmark::State &state) {
    std::vector<unsigned char> wire = pair_wire();
    std::vector<codable *> back(k_objects, nullptr);
    for (auto _ : state) {
        {
            decode_channel channel(
                new array_input_channel(wire.data(), static_cast<int>(wire.size())), nullptr);
            decoder d(&channel);
            for (int i = 0; i < k_objects; ++i) d.decode_object(back[i]);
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
    state.SetItemsProcessed(state.iterations() * k_objects);
}
BENCHMARK(BM_DecodePairs)->Unit(benchmark::kMillisecond);

// The anchor: the same bytes copied.
void BM_MemcpyPairBytes(benchmark::State &state) {
    std::vector<unsigned char> wire = pair_wire();
    std::vector<unsigned char> copy(wire.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), wire.data(), wire.size());
        // These two calls make the compiler treat the copy as read, so it cannot drop the memcpy.
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_MemcpyPairBytes)->Unit(benchmark::kMillisecond);

// What making the 100,000 empty pairs alone costs, for the profile of the
// decoding (no anchor of the target).
void BM_AllocatePairs(benchmark::State &state) {
    std::vector<codable *> back(k_objects, nullptr);
    for (auto _ : state) {
        // Each pair is a separate object that the loop owns; it is deleted below with the timer
        // paused, so only the making counts.
        for (int i = 0; i < k_objects; ++i) back[i] = make_Pair();
        state.PauseTiming();
        for (codable *&c : back) {
            delete c;
            c = nullptr;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * k_objects);
}
BENCHMARK(BM_AllocatePairs)->Unit(benchmark::kMillisecond);

}  // namespace
