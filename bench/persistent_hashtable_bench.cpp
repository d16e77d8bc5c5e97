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

namespace {

// Catalogue files of a given number of entries, made once and removed at exit.
class catalogues {
public:
    static catalogues &get() {
        static catalogues c;
        return c;
    }

    const std::string &of(int n) {
        auto it = files.find(n);
        if (it != files.end()) return it->second;
        std::string p = dir + "/catalog" + std::to_string(n) + ".pht";
        {
            Persistent_Hashtable t(zq_pathname(p.c_str()), 0);
            for (int i = 0; i < n; ++i) t.update(key(i), entry(i));
        }
        return files[n] = p;
    }

    static cm_catalog_key key(int i) {
        char name[32];
        std::snprintf(name, sizeof name, "package_%d", i);
        return cm_catalog_key(ustring(name), ustring("1.0.0"));
    }

    static cm_catalog_entry entry(int i) {
        cm_catalog_entry e;
        e.set_cm_status(i % 7);
        e.set_current_cm_status(i % 7);
        e.set_last_action(1);
        e.set_operation_progress(14);
        e.set_profile_name(zq_pathname("/var/spool/corvex/work/PP00000123"));
        e.set_distribution_id(ustring("1234567890.42"));
        return e;
    }

    ~catalogues() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

private:
    catalogues() {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ulvex-phtbench-XXXXXX";
        char *made = ::mkdtemp(&tmpl[0]);
        dir = made ? made : ".";
    }

    std::string dir;
    std::map<int, std::string> files;
};

void BM_PersistentHashtableOpen(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const std::string &p = catalogues::get().of(n);
    for (auto _ : state) {
        Persistent_Hashtable t(zq_pathname(p.c_str()), 0);
        benchmark::DoNotOptimize(t.get_commit_offset());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PersistentHashtableOpen)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_PersistentHashtableLookup(benchmark::State &state) {
    const int n = 10000;
    Persistent_Hashtable t(zq_pathname(catalogues::get().of(n).c_str()), 0);
    int i = 0;
    for (auto _ : state) {
        cm_catalog_key k = catalogues::key(i);
        codable *e = t.get(&k);
        benchmark::DoNotOptimize(e);
        delete e;
        if (++i == n) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PersistentHashtableLookup);

// Updates with the default compaction threshold, whose cost they share.
void BM_PersistentHashtableUpdate(benchmark::State &state) {
    const int n = 1000;
    std::string p = catalogues::get().of(n) + ".update";
    std::filesystem::copy_file(catalogues::get().of(n), p,
                               std::filesystem::copy_options::overwrite_existing);
    {
        Persistent_Hashtable t(zq_pathname(p.c_str()), 0);
        int i = 0;
        for (auto _ : state) {
            cm_catalog_entry e = catalogues::entry(i);
            e.set_message(ustring("updated"));
            benchmark::DoNotOptimize(t.update(catalogues::key(i % n), e));
            ++i;
        }
    }
    std::remove(p.c_str());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PersistentHashtableUpdate);

}  // namespace
