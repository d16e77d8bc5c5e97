// The package catalogue at 100,000 entries: opening the file, lookups and
// updates with the default settings, each against gdbm holding the same keys
// and the same value bytes in the same run (gdbm without sync, as the table
// syncs only around compactions).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#ifdef ULVEX_HAVE_GDBM
#include <gdbm.h>
#endif

#include "codable/array_output_channel.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "text/ustring.h"

#include "bench_catalogue.h"
#include "bench_files.h"
#include "bench_wire.h"

namespace {

// The first call of files::get() builds both stores in one directory. The benchmarks then read
// those two files or change copies of them, so the pair stays as built whatever runs first.
// Lookups and updates go through the keys in steps of 7919 modulo k_entries; 7919 shares no factor
// with 100,000, so 100,000 steps reach each key exactly once, in scattered order. The two
// compaction benchmarks start from copies churned beforehand and pause the timer around everything
// but the rewrite.
const int k_entries = 100000;

using bench_catalogue::entry;
using bench_catalogue::key;

// The gdbm key is plain text with the name and version that key(i) holds: 42 gives
// "package_42^1.0.0".
std::string key_text(int i) { return "package_" + std::to_string(i) + "^1.0.0"; }

// Each call has its own encoder, so a record stands alone and cannot refer back to an object of
// another one. The 512 is only the starting size of the buffer.
std::string record_of(const codable &c) {
    std::vector<unsigned char> b = bench_wire::encode_with([&c](encoder &e) { e.encode_object(&c); }, 512);
    return std::string(b.begin(), b.end());
}

// The two files, made once and removed at exit.
class files {
public:
    // The local static is built on the first call, which the benchmarks make before their timed
    // loop, so the 100,000 inserts never count as benchmark time.
    static files &get() {
        static files f;
        return f;
    }
    std::string dir, table, gdbm;

    ~files() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

private:
    files() {
        dir = bench_files::make_dir_in(bench_files::temp_base(), "catbench");
        if (dir.empty()) dir = ".";
        table = dir + "/catalog.pht";
        gdbm = dir + "/catalog.gdbm";
        {
            // The block ends the table object before any benchmark opens or copies the file.
            Persistent_Hashtable t(zq_pathname(table.c_str()), 0);
            for (int i = 0; i < k_entries; ++i) t.update(key(i), entry(i, "installed"));
        }
#ifdef ULVEX_HAVE_GDBM
        GDBM_FILE db = gdbm_open(gdbm.c_str(), 0, GDBM_NEWDB, 0600, nullptr);
        if (db != nullptr) {
            for (int i = 0; i < k_entries; ++i) {
                std::string k = key_text(i);
                std::string v = record_of(entry(i, "installed"));
                // A datum holds a non-const pointer and a length and owns nothing; k and v have to
                // outlive the store call.
                datum dk = {&k[0], static_cast<int>(k.size())};
                datum dv = {&v[0], static_cast<int>(v.size())};
                gdbm_store(db, dk, dv, GDBM_REPLACE);
            }
            gdbm_close(db);
        }
#endif
    }
};

// Each round times the constructor and the destructor of the table together. Items are entries, so
// the rate compares with BM_GdbmOpenReadAll, which counts its records the same way.
void BM_CatalogueOpen(benchmark::State &state) {
    const std::string &p = files::get().table;
    for (auto _ : state) {
        Persistent_Hashtable t(zq_pathname(p.c_str()), 0);
        if (t.get_error() != 0) state.SkipWithError("cannot open");
        benchmark::DoNotOptimize(t.get_commit_offset());
    }
    state.SetItemsProcessed(state.iterations() * k_entries);
}
BENCHMARK(BM_CatalogueOpen)->Unit(benchmark::kMillisecond);

void BM_CatalogueLookup(benchmark::State &state) {
    Persistent_Hashtable t(zq_pathname(files::get().table.c_str()), 0);
    std::vector<cm_catalog_key> keys;
    // The keys are made ahead so that the loop times the lookup alone. The order begins 0, 7919,
    // 15838, 23757, and item 13 wraps round: 102947 becomes 2947.
    for (int i = 0; i < k_entries; ++i) keys.push_back(key((int)((i * 7919LL) % k_entries)));
    int i = 0;
    for (auto _ : state) {
        // The result is not freed here, unlike the block that gdbm_fetch hands out in
        // BM_GdbmLookup.
        const codable *v = t.get(static_cast<const codable &>(keys[i]));
        if (v == nullptr) state.SkipWithError("missing");
        benchmark::DoNotOptimize(v);
        if (++i == k_entries) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CatalogueLookup);

// Updates of existing entries, compactions included.
void BM_CatalogueUpdate(benchmark::State &state) {
    // Updates go to a private copy. The library may call this function several times with growing
    // round counts, and each call starts again from the table as it was built.
    std::string p = files::get().table + ".update";
    std::filesystem::copy_file(files::get().table, p,
                               std::filesystem::copy_options::overwrite_existing);
    {
        Persistent_Hashtable t(zq_pathname(p.c_str()), 0);
        std::vector<cm_catalog_entry> values;
        // The 64 values are built outside the timing, while key(n) is built inside it. They differ
        // only in their two statuses, i % 7.
        for (int i = 0; i < 64; ++i) values.push_back(entry(i, "updated"));
        int i = 0;
        for (auto _ : state) {
            // The product is taken in 64 bits: from i = 271,182 on, i * 7919 no longer fits a
            // 32-bit int.
            int n = (int)((i * 7919LL) % k_entries);
            if (!t.update(key(n), values[i % 64])) state.SkipWithError("update failed");
            ++i;
        }
    }
    std::remove(p.c_str());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CatalogueUpdate)->MinTime(1.0);
// 50,000 updates of the fresh 100,000-entry file reach no compaction: the
// cost of an update alone.
BENCHMARK(BM_CatalogueUpdate)->Iterations(50000);

// The floor of an update's commit: a plain C loop of the two ordered writes
// that every update makes (the slot, marked as being written, appended at
// the end; then its commit marker at its head), with a slot of a catalogue
// entry's size and nothing else.
void BM_CommitWritesAlone(benchmark::State &state) {
    std::string p = files::get().dir + "/commit-floor";
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        state.SkipWithError("cannot create");
        return;
    }
    // The slot's body is the encoded key followed by the encoded entry, the sizes a real update of
    // package_1 would carry.
    std::string slot = record_of(key(1)) + record_of(entry(1, "updated"));
    // Eight FF bytes go in front as the mark of a slot being written. The second write of the
    // round puts CC CC over the first two, so a finished slot begins CC CC FF FF FF FF FF FF.
    slot.insert(0, 8, '\xFF');
    const char committed[2] = {'\xCC', '\xCC'};
    off_t end = 0;
    for (auto _ : state) {
        // Both writes name the same offset, and the marker goes out only after the whole slot was
        // accepted. A short write counts as a failure.
        if (::pwrite(fd, slot.data(), slot.size(), end) != (ssize_t)slot.size() ||
            ::pwrite(fd, committed, 2, end) != 2)
            state.SkipWithError("write failed");
        // The next slot starts right behind this one, so the file grows by slot.size() bytes a
        // round.
        end += (off_t)slot.size();
    }
    ::close(fd);
    std::remove(p.c_str());
    state.counters["slot_bytes"] = (double)slot.size();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CommitWritesAlone)->MinTime(1.0);

// A copy of the table updated as BM_CatalogueUpdate updates it until its
// dead bytes outweigh the live ones: the next update compacts.
const std::string &churned_table() {
    // The lambda runs once, on the first call. The table is closed when it returns, so callers
    // copy a finished file.
    static const std::string p = [] {
        std::string q = files::get().table + ".churned";
        std::filesystem::copy_file(files::get().table, q, std::filesystem::copy_options::overwrite_existing);
        Persistent_Hashtable t(zq_pathname(q.c_str()), 0);
        // With the limit on free bytes this high, dead bytes can pile up during the loop. A
        // compaction on the way would take them back to zero.
        t.set_max_free_size(0xFFFFFFFFu);
        cm_catalog_entry value = entry(0, "updated");
        // Three passes over the keys are the upper bound; the break below normally decides when to
        // stop.
        for (int i = 0; i < 3 * k_entries; ++i) {
            t.update(key((int)((i * 7919LL) % k_entries)), value);
            zulong used = t.get_commit_offset() - Persistent_Hashtable::header_size;
            // The bytes past the header are dead or live, so this compares dead with live. With
            // 1,000 used, 501 dead against 499 live stops the loop, and 500 against 500 does not.
            if (t.get_free_size() > used - t.get_free_size()) break;
        }
        return q;
    }();
    return p;
}

// One compaction of the 100,000 entries: the update that starts it.
void BM_CatalogueCompaction(benchmark::State &state) {
    std::string p = files::get().table + ".compaction";
    cm_catalog_entry value = entry(1, "updated");
    for (auto _ : state) {
        state.PauseTiming();
        // Compaction uses up the dead bytes, so each round needs a fresh churned copy. The timer
        // is already paused, which also keeps the first, slow call of churned_table() out of the
        // result.
        std::filesystem::copy_file(churned_table(), p, std::filesystem::copy_options::overwrite_existing);
        int compacted;
        {
            Persistent_Hashtable t(zq_pathname(p.c_str()), 0);
            zulong before = t.get_free_size();
            // Only the single update between this line and the next pause is timed; the copy, the
            // opening and the closing are not.
            state.ResumeTiming();
            int updated = t.update(key(1), value);
            state.PauseTiming();
            // A compaction shows as dead bytes before the update and none after it. An update that
            // merely appended would leave some, and the round would then be reported as an error
            // instead of a fast result.
            compacted = updated && before != 0 && t.get_free_size() == 0;
        }
        if (!compacted) {
            state.SkipWithError("the update did not compact");
            break;
        }
        // The timer runs again only after the block has closed the table, and it has to be running
        // when the loop starts its next round.
        state.ResumeTiming();
    }
    std::remove(p.c_str());
}
// The count is fixed because the library would otherwise add rounds until the timed part alone is
// long enough, each with a long untimed copy.
BENCHMARK(BM_CatalogueCompaction)->Unit(benchmark::kMillisecond)->Iterations(5);

#ifdef ULVEX_HAVE_GDBM
// gdbm with the same churn, rewritten by gdbm_reorganize.
const std::string &churned_gdbm() {
    static const std::string p = [] {
        std::string q = files::get().gdbm + ".churned";
        std::filesystem::copy_file(files::get().gdbm, q, std::filesystem::copy_options::overwrite_existing);
        GDBM_FILE db = gdbm_open(q.c_str(), 0, GDBM_WRITER, 0600, nullptr);
        if (db != nullptr) {
            std::string v = record_of(entry(0, "updated"));
            // One pass replaces each of the 100,000 records once; all of them get the same value.
            for (int i = 0; i < k_entries; ++i) {
                std::string k = key_text((int)((i * 7919LL) % k_entries));
                datum dk = {&k[0], static_cast<int>(k.size())};
                datum dv = {&v[0], static_cast<int>(v.size())};
                gdbm_store(db, dk, dv, GDBM_REPLACE);
            }
            gdbm_close(db);
        }
        return q;
    }();
    return p;
}

// The counterpart of BM_CatalogueCompaction: a fresh churned copy is made and opened with the
// timer paused, and only gdbm_reorganize is timed. It returns 0 on success.
void BM_GdbmReorganize(benchmark::State &state) {
    std::string p = files::get().gdbm + ".reorganize";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(churned_gdbm(), p, std::filesystem::copy_options::overwrite_existing);
        GDBM_FILE db = gdbm_open(p.c_str(), 0, GDBM_WRITER, 0600, nullptr);
        if (db == nullptr) {
            state.SkipWithError("cannot open gdbm");
            break;
        }
        state.ResumeTiming();
        int r = gdbm_reorganize(db);
        state.PauseTiming();
        gdbm_close(db);
        if (r != 0) {
            state.SkipWithError("reorganize failed");
            break;
        }
        state.ResumeTiming();
    }
    std::remove(p.c_str());
}
BENCHMARK(BM_GdbmReorganize)->Unit(benchmark::kMillisecond)->Iterations(5);

// Opening and reading every record.
void BM_GdbmOpenReadAll(benchmark::State &state) {
    const std::string &p = files::get().gdbm;
    for (auto _ : state) {
        GDBM_FILE db = gdbm_open(p.c_str(), 0, GDBM_READER, 0600, nullptr);
        if (db == nullptr) {
            state.SkipWithError("cannot open gdbm");
            break;
        }
        int n = 0;
        datum k = gdbm_firstkey(db);
        // A null dptr marks the end of the walk. gdbm allocates each key and value with malloc and
        // leaves freeing them to the caller.
        while (k.dptr != nullptr) {
            datum v = gdbm_fetch(db, k);
            std::free(v.dptr);
            // The current key is needed to find the next one, so it is freed only after this call.
            datum next = gdbm_nextkey(db, k);
            std::free(k.dptr);
            k = next;
            ++n;
        }
        gdbm_close(db);
        // A walk that ends early would look fast, so the count is checked against the number
        // stored.
        if (n != k_entries) state.SkipWithError("gdbm lost records");
    }
    state.SetItemsProcessed(state.iterations() * k_entries);
}
BENCHMARK(BM_GdbmOpenReadAll)->Unit(benchmark::kMillisecond);

void BM_GdbmLookup(benchmark::State &state) {
    GDBM_FILE db = gdbm_open(files::get().gdbm.c_str(), 0, GDBM_READER, 0600, nullptr);
    if (db == nullptr) {
        state.SkipWithError("cannot open gdbm");
        return;
    }
    std::vector<std::string> keys;
    // The same key order as in BM_CatalogueLookup, so both sides meet the same access pattern.
    for (int i = 0; i < k_entries; ++i) keys.push_back(key_text((int)((i * 7919LL) % k_entries)));
    int i = 0;
    for (auto _ : state) {
        datum k = {&keys[i][0], static_cast<int>(keys[i].size())};
        datum v = gdbm_fetch(db, k);
        if (v.dptr == nullptr) state.SkipWithError("missing");
        // The fetched copy belongs to the caller, so its allocation and release are part of the
        // timed cost.
        std::free(v.dptr);
        if (++i == k_entries) i = 0;
    }
    gdbm_close(db);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GdbmLookup);

// The shared body of the two gdbm update benchmarks; flags is added to GDBM_WRITER and is 0 or
// GDBM_NOMMAP. Keys and values follow BM_CatalogueUpdate, on a private copy of the file.
void gdbm_updates(benchmark::State &state, int flags) {
    std::string p = files::get().gdbm + ".update";
    std::filesystem::copy_file(files::get().gdbm, p,
                               std::filesystem::copy_options::overwrite_existing);
    GDBM_FILE db = gdbm_open(p.c_str(), 0, GDBM_WRITER | flags, 0600, nullptr);
    if (db == nullptr) {
        state.SkipWithError("cannot open gdbm");
        return;
    }
    std::vector<std::string> values;
    // The values are encoded before the loop, so a gdbm round pays for building the key text and
    // for the store, not for encoding an entry.
    for (int i = 0; i < 64; ++i) values.push_back(record_of(entry(i, "updated")));
    int i = 0;
    for (auto _ : state) {
        int n = (int)((i * 7919LL) % k_entries);
        std::string k = key_text(n);
        datum dk = {&k[0], static_cast<int>(k.size())};
        datum dv = {&values[i % 64][0], static_cast<int>(values[i % 64].size())};
        if (gdbm_store(db, dk, dv, GDBM_REPLACE) != 0) state.SkipWithError("store failed");
        ++i;
    }
    gdbm_close(db);
    std::remove(p.c_str());
    state.SetItemsProcessed(state.iterations());
}

// The anchor of the update target.
void BM_GdbmUpdate(benchmark::State &state) { gdbm_updates(state, 0); }
BENCHMARK(BM_GdbmUpdate)->MinTime(1.0);

// A like-for-like reference, not the anchor (that stays BM_GdbmUpdate):
// without its mapping gdbm writes with system calls, as the table does.
void BM_GdbmUpdateNoMmap(benchmark::State &state) { gdbm_updates(state, GDBM_NOMMAP); }
BENCHMARK(BM_GdbmUpdateNoMmap)->MinTime(1.0);
#endif

}  // namespace
