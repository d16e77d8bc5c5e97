// Sorting 100,000 package versions with the qsort form of
// compare_versions_zrp. The anchor sorts the same texts as C strings with
// glibc's strverscmp, the C library's own version order.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rules/version_functions.h"
#include "text/ustring.h"

namespace {

const int k_count = 100000;

// Versions as packages carry them: two to four numbers, now and then a
// word part or a long build number.
const std::vector<std::string> &texts() {
    static std::vector<std::string> t;
    if (!t.empty()) return t;
    std::mt19937 rng(2026);
    const char *words[] = {"beta", "rc1", "b", "GA", "fix"};
    for (int i = 0; i < k_count; ++i) {
        std::string v = std::to_string(rng() % 12);
        int parts = 1 + (int)(rng() % 3);
        for (int p = 0; p < parts; ++p) v += "." + std::to_string(rng() % 30);
        switch (rng() % 10) {
        case 0: v += std::string(".") + words[rng() % 5]; break;
        case 1: v += words[rng() % 5]; break;
        case 2: v += "." + std::to_string(20260000000ull + rng() % 100000); break;
        default: break;
        }
        t.push_back(v);
    }
    return t;
}

int compare_c(const void *a, const void *b) {
    return strverscmp(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
}

void BM_SortVersionsZrp(benchmark::State &state) {
    std::vector<std::unique_ptr<ustring>> owned;
    std::vector<ustring *> unsorted;
    for (const std::string &s : texts()) {
        owned.emplace_back(new ustring(s.c_str()));
        unsorted.push_back(owned.back().get());
    }
    for (auto _ : state) {
        std::vector<ustring *> v(unsorted);
        std::qsort(v.data(), v.size(), sizeof(ustring *),
                   static_cast<int (*)(const void *, const void *)>(compare_versions_zrp));
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * k_count);
}
BENCHMARK(BM_SortVersionsZrp)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SortVersionsAnchorStrverscmp(benchmark::State &state) {
    std::vector<const char *> unsorted;
    for (const std::string &s : texts()) unsorted.push_back(s.c_str());
    for (auto _ : state) {
        std::vector<const char *> v(unsorted);
        std::qsort(v.data(), v.size(), sizeof(const char *), compare_c);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * k_count);
}
BENCHMARK(BM_SortVersionsAnchorStrverscmp)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
