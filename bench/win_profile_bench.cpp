// Cost of building one section item by item: each edit rewrites the whole
// profile, so the total grows with the square of the item count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "fs/win_profile.h"
#include "text/ustring.h"

#include "bench_files.h"

static void BM_CreateItemsInOneSection(benchmark::State &state) {
    const std::string tmpl = bench_files::make_dir_in(bench_files::temp_base(), "wpb");
    if (tmpl.empty()) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    std::string path = tmpl + "/bench.ini";
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::remove(path.c_str());
        win_profile p(zq_pathname(path.c_str()));
        for (int i = 0; i < count; ++i) {
            std::string item = "key" + std::to_string(i) + "=value number " + std::to_string(i);
            benchmark::DoNotOptimize(p.create_item(ustring(item.c_str()), ustring("Bench"), 1));
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}
BENCHMARK(BM_CreateItemsInOneSection)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
