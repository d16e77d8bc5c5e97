// Puts and lookups of string keys in the chained hash table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "codable/Hashtable.h"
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

}  // namespace
