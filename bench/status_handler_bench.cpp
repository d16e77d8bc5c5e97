// Queueing and loading 10,000 messages through the message file store,
// beside its anchor: a plain C loop that writes and reads 10,000 small files.
// The directory is $ULVEX_BENCH_DIR, else /dev/shm, else $TMPDIR or /tmp.
#include "fs/file_handle.h"  // before <fcntl.h>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "codable/vector.h"
#include "message/StatusHandler.h"
#include "text/ustring.h"

#include "bench_files.h"

namespace {

using bench_files::bench_base;
using bench_files::plain_files_round;
using bench_files::remove_dir;
using bench_files::seconds_since;

const int k_messages = 10000;

std::string make_dir() { return bench_files::make_dir_in(bench_base(), "bench"); }

// The text of a typical small message record.
std::string message_text(int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "report %06d of the distribution 1234567890", i);
    return buf;
}

void BM_QueueAndLoad10000(benchmark::State &state) {
    double queue_s = 0, load_s = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string root = make_dir();
        zq_pathname dir((root + "/message/").c_str());
        ustring prefix("MS");
        state.ResumeTiming();

        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < k_messages; ++i) {
            zlong t;
            zq_pathname path;
            if (!StatusHandler::make_msg_file(t, 'A', path, dir, prefix)) state.SkipWithError("reserve");
            ustring u(message_text(i).c_str());
            StatusHandler h(0);
            if (h.commit(path, &u) != 1) state.SkipWithError("commit");
        }
        queue_s += seconds_since(t0);

        t0 = std::chrono::steady_clock::now();
        StatusHandler h(0);
        vector *v = h.load(dir, prefix);
        load_s += seconds_since(t0);
        if (v->size() != k_messages) state.SkipWithError("load");

        state.PauseTiming();
        for (int i = 0; i < v->size(); ++i) delete (*v)[i];
        delete v;
        h.unlock();
        remove_dir(root);
        state.ResumeTiming();
    }
    state.counters["queue_s"] = queue_s / state.iterations();
    state.counters["load_s"] = load_s / state.iterations();
    state.SetItemsProcessed(state.iterations() * k_messages);
}

// The anchor: create, write and close 10,000 small files, then list the
// directory and open, read and close each of them.
void BM_PlainFilesAnchor(benchmark::State &state) {
    double write_s = 0, read_s = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string root = make_dir();
        state.ResumeTiming();

        plain_files_round(state, root, k_messages, [](int i) { return message_text(i); }, write_s, read_s);

        state.PauseTiming();
        remove_dir(root);
        state.ResumeTiming();
    }
    state.counters["write_s"] = write_s / state.iterations();
    state.counters["read_s"] = read_s / state.iterations();
    state.SetItemsProcessed(state.iterations() * k_messages);
}

BENCHMARK(BM_PlainFilesAnchor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QueueAndLoad10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
