// Queueing and loading 10,000 ZRPMessages (each a report with its policy)
// in the endpoint's queue, beside its anchor: a plain C loop that writes and
// reads 10,000 files of the same size. The queue lies under
// $ULVEX_BENCH_DIR, else /dev/shm, else $TMPDIR or /tmp; the configuration
// that names it is a file of the run's own, read as an ordinary user (the
// super-user's configuration is never touched).
#include "fs/file_handle.h"  // before <fcntl.h>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "codable/array_output_channel.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "codable/vector.h"
#include "message/StatusHandler.h"
#include "message/ZRPMessage.h"
#include "report/proxy_standard_log_protocol.h"
#include "report/report.h"

#include "bench_files.h"
#include "bench_wire.h"

namespace {

using bench_files::bench_base;
using bench_files::plain_files_round;
using bench_files::remove_dir;
using bench_files::seconds_since;

const int k_messages = 10000;
std::string g_root;

// A report as an operation leaves it.
report *typical_report(int i) {
    report *r = new report(new proxy_standard_log_protocol());
    char id[32];
    std::snprintf(id, sizeof id, "1234567890.%06d", i);
    r->set_distribution_id(ustring(id));
    r->set_name(ustring("office-suite"));
    r->set_version(ustring("4.2.1"));
    r->set_spname(ustring("office-suite.4.2.1"));
    r->set_endpoint_name(ustring("endpoint-0042"));
    r->set_endpoint_id(ustring("1234567890.42.508+"));
    r->set_result(ustring("Operation successful"));
    r->set_operation_type(1);
    r->set_state(0x4020000);
    return r;
}

size_t record_size() {
    ZRPMessage m;
    // An empty message plus the report the real ones carry.
    std::unique_ptr<report> r(typical_report(0));
    return bench_wire::encode_with([&m](encoder &e) { e.encode_object(&m); }, 1024).size() +
           bench_wire::encode_with([&r](encoder &e) { e.encode_object(r.get()); }, 1024).size() + 100;
}

void BM_QueueAndLoadZRPMessages(benchmark::State &state) {
    double queue_s = 0, load_s = 0, dispose_s = 0;
    zq_pathname &dir = ZRPMessage::get_work_dir();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < k_messages; ++i) {
            ZRPMessage m(typical_report(i), ZRPMessage::priority_a);
            if (m.get_status() != 1 || m.serialize(0) != 1) state.SkipWithError("queue");
        }
        queue_s += seconds_since(t0);

        t0 = std::chrono::steady_clock::now();
        StatusHandler h(0);
        vector *v = h.load(dir, ZRPMessage::get_msg_prefix());
        load_s += seconds_since(t0);
        if (v->size() != k_messages) state.SkipWithError("load");

        // Not timed as the benchmark's work, reported on its own.
        state.PauseTiming();
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < v->size(); ++i) {
            static_cast<ZRPMessage *>((*v)[i])->dispose();
            delete (*v)[i];
        }
        dispose_s += seconds_since(t0);
        delete v;
        h.unlock();
        state.ResumeTiming();
    }
    state.counters["queue_s"] = queue_s / state.iterations();
    state.counters["load_s"] = load_s / state.iterations();
    state.counters["dispose_s"] = dispose_s / state.iterations();
    state.SetItemsProcessed(state.iterations() * k_messages);
}

// The anchor: create, write and close 10,000 files of a message's size, then
// list the directory and open, read and close each of them.
void BM_PlainFilesAnchor(benchmark::State &state) {
    double write_s = 0, read_s = 0;
    std::string text(record_size(), 'x');
    for (auto _ : state) {
        state.PauseTiming();
        std::string root = g_root + "/anchor";
        ::mkdir(root.c_str(), 0700);
        state.ResumeTiming();

        plain_files_round(state, root, k_messages, [&text](int) -> const std::string & { return text; }, write_s,
                          read_s);

        state.PauseTiming();
        remove_dir(root);
        state.ResumeTiming();
    }
    state.counters["write_s"] = write_s / state.iterations();
    state.counters["read_s"] = read_s / state.iterations();
    state.counters["bytes_per_file"] = (double)text.size();
    state.SetItemsProcessed(state.iterations() * k_messages);
}

BENCHMARK(BM_PlainFilesAnchor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QueueAndLoadZRPMessages)->Unit(benchmark::kMillisecond)->Iterations(2);

// A directory of the run's own with a configuration whose working directory
// lies in it; the super-user continues as nobody.
bool prepare() {
    g_root = bench_files::make_dir_in(bench_base(), "msgbench");
    if (g_root.empty()) return false;
    const uid_t nobody = 65534;
    if (::geteuid() == 0) {
        if (::chown(g_root.c_str(), nobody, nobody) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 ||
            ::setuid(nobody) != 0)
            return false;
    }
    std::string home = g_root + "/home";
    if (::mkdir(home.c_str(), 0700) != 0 || ::mkdir((home + "/.zrpis").c_str(), 0700) != 0) return false;
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("ZRPIS_INI_SECTION");
    FILE *f = std::fopen((home + "/.zrpis/zrpis.ini").c_str(), "w");
    if (f == nullptr) return false;
    std::fprintf(f, "[#MOBILE]\nworking_dir=%s/work\n[#GENERIC]\n", g_root.c_str());
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (!prepare()) {
        std::fprintf(stderr, "cannot prepare the benchmark directory\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    remove_dir(g_root);
    return 0;
}
