// Opening, lookups and updates of a catalogue kept in an on-disk hash table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "text/ustring.h"

#include "bench_catalogue.h"

#include "bench_files.h"

namespace {

using bench_catalogue::entry;
using bench_catalogue::key;

// Catalogue files of a given number of entries, made once and removed at exit.
class catalogues {
public:
    // Constructed on first use and shared by the benchmarks below; the destructor runs at normal
    // program exit.
    static catalogues &get() {
        static catalogues c;
        return c;
    }

    // Returns the path of the catalogue holding entries 0 to n-1, building it on the first request
    // for that n. The reference stays valid while other sizes are added, since std::map does not
    // move its elements.
    const std::string &of(int n) {
        auto it = files.find(n);
        if (it != files.end()) return it->second;
        std::string p = dir + "/catalog" + std::to_string(n) + ".pht";
        {
            // The inner block destroys the table before its path is recorded and handed out for
            // others to open.
            Persistent_Hashtable t(zq_pathname(p.c_str()), 0);
            for (int i = 0; i < n; ++i) t.update(key(i), entry(i));
        }
        return files[n] = p;
    }

    ~catalogues() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

private:
    catalogues() {
        dir = bench_files::make_dir_in(bench_files::temp_base(), "phtbench");
        if (dir.empty()) dir = ".";
    }

    std::string dir;
    std::map<int, std::string> files;
};

void BM_PersistentHashtableOpen(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    // Fetched before the loop, so building the catalogue is not timed.
    const std::string &p = catalogues::get().of(n);
    for (auto _ : state) {
        Persistent_Hashtable t(zq_pathname(p.c_str()), 0);
        benchmark::DoNotOptimize(t.get_commit_offset());
    }
    // Items are catalogue entries, not openings: 5 rounds with n = 1000 count as 5000.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PersistentHashtableOpen)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_PersistentHashtableLookup(benchmark::State &state) {
    const int n = 10000;
    Persistent_Hashtable t(zq_pathname(catalogues::get().of(n).c_str()), 0);
    int i = 0;
    for (auto _ : state) {
        cm_catalog_key k = key(i);
        codable *e = t.get(&k);
        benchmark::DoNotOptimize(e);
        // The caller owns the object that get returns, so freeing it is part of the timed lookup,
        // as is making the key.
        delete e;
        // Wraps from 9999 to 0, so the keys asked for are those the catalogue was filled with.
        if (++i == n) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PersistentHashtableLookup);

// Updates with the default compaction threshold, whose cost they share.
void BM_PersistentHashtableUpdate(benchmark::State &state) {
    const int n = 1000;
    // Updates go to a copy, leaving the shared 1000-entry catalogue unchanged for the other
    // benchmarks and for later runs of this one.
    std::string p = catalogues::get().of(n) + ".update";
    std::filesystem::copy_file(catalogues::get().of(n), p,
                               std::filesystem::copy_options::overwrite_existing);
    {
        Persistent_Hashtable t(zq_pathname(p.c_str()), 0);
        int i = 0;
        for (auto _ : state) {
            cm_catalog_entry e = entry(i);
            e.set_message(ustring("updated"));
            // The key wraps but the entry does not: i = 1003 stores entry(1003) under key(3).
            // Existing keys are thus rewritten and no new ones are added.
            benchmark::DoNotOptimize(t.update(key(i % n), e));
            ++i;
        }
    }
    std::remove(p.c_str());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PersistentHashtableUpdate);

}  // namespace
