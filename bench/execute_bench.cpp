// Installing and removing a block of 10,000 small files through execute
// (entry, checks, the walk with the file kind, profile and catalogue),
// beside Info-ZIP's `unzip -o -q` of the same block into an empty root and
// `rm -rf` of what it made (also with `sync -f` after each step). The benchmark runs as an ordinary user (root
// drops to nobody) with its own configuration under a temporary HOME.
#include <benchmark/benchmark.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "actions/cm_add_object.h"
#include "config/base_configuration.h"
#include "file_kind_blocks.h"
#include "fs/file_input_channel.h"
#include "store/Persistent_Hashtable.h"
#include "text/spmessage.h"
#include "zip/unzipping_channel.h"

namespace {

using namespace file_kind_test;

const int k_files = 10000;

struct fixture {
    std::string dir, root, work, block;
    std::vector<file_spec> files;
    bool ready = false;
};

fixture &the_fixture() {
    static fixture f;
    return f;
}

// The block and the roots go with the run.
void remove_fixture() {
    std::error_code ec;
    if (!the_fixture().dir.empty()) std::filesystem::remove_all(the_fixture().dir, ec);
}

fixture &setup() {
    fixture &f = the_fixture();
    if (f.ready) return f;
    f.ready = true;
    char tmpl[] = "/tmp/ulvex-exec-bench-XXXXXX";
    f.dir = ::mkdtemp(tmpl) != nullptr ? tmpl : "";
    if (!f.dir.empty()) std::atexit(remove_fixture);
    ::chmod(f.dir.c_str(), 0755);
    if (::geteuid() == 0) {
        if (::chown(f.dir.c_str(), 65534, 65534) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
            ::setuid(65534) != 0)
            f.dir.clear();
    }
    f.root = f.dir + "/root";
    f.work = f.dir + "/work";
    f.block = f.dir + "/block.spb";
    ::mkdir(f.root.c_str(), 0755);
    ::mkdir(f.work.c_str(), 0700);
    ::mkdir((f.dir + "/copies").c_str(), 0700);
    ::mkdir((f.dir + "/.zrpis").c_str(), 0700);
    ::setenv("HOME", f.dir.c_str(), 1);
    ::unsetenv("ZRPIS_INI_SECTION");
    std::ofstream(f.dir + "/.zrpis/zrpis.ini")
        << "[#MOBILE]\nworking_dir=" << f.work << "\nbackup_dir=" << f.dir << "/backup\n[#GENERIC]\n";
    base_configuration().deinitialize();
    for (int i = 0; i < k_files; ++i) {
        file_spec s;
        s.path = "d" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".txt";
        s.data = std::string(200 + (i * 37) % 1800, (char)('a' + i % 26)) + std::to_string(i) + "\n";
        f.files.push_back(s);
    }
    std::unique_ptr<cm_package> p(new cm_package());
    std::vector<std::pair<std::string, std::string>> members;
    for (const file_spec &s : f.files) {
        members.push_back({s.path, s.data});
        p->add(new cm_add_object(make_object(s)), nullptr);
    }
    write_block(f.block, p.get(), members);
    const kind_api &k = api();
    if (k.make != nullptr) {
        k.set_root(f.root.c_str());
        k.set_copies_dir((f.dir + "/copies").c_str());
        k.set_sync("batch");
    }
    return f;
}

std::unique_ptr<cm_package> package_of(const fixture &f) {
    std::unique_ptr<cm_package> p(new cm_package());
    p->set_name(ustring("bench"));
    p->set_version(ustring("1.0"));
    for (const file_spec &s : f.files) p->add(new cm_add_object(make_object(s)), nullptr);
    return p;
}

void clear_root(const fixture &f) {
    std::error_code ec;
    std::filesystem::remove_all(f.root, ec);
    ::mkdir(f.root.c_str(), 0755);
}

void BM_ExecuteInstallAndRemove(benchmark::State &state) {
    fixture &f = setup();
    if (f.dir.empty() || api().make == nullptr) {
        state.SkipWithError("no fixture or no file kind plug-in");
        return;
    }
    spmessage messages;
    double install_ms = 0, remove_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clear_root(f);
        std::unique_ptr<cm_package> in = package_of(f), out = package_of(f);
        state.ResumeTiming();
        Persistent_Hashtable catalog(zq_pathname((f.work + "/catalog").c_str()), 0);
        unzipping_channel data(new file_input_channel(zq_pathname(f.block.c_str())));
        data.get_next_entry();
        in->set_input_channel(&data);
        in->set_catalog(&catalog);
        in->set_error_message(&messages);
        auto t0 = std::chrono::steady_clock::now();
        int installed = in->execute(1, 0, 0);
        auto t1 = std::chrono::steady_clock::now();
        in->set_input_channel(nullptr);
        out->set_catalog(&catalog);
        out->set_error_message(&messages);
        int removed = out->execute(2, 0, 0);
        auto t2 = std::chrono::steady_clock::now();
        install_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
        remove_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
        if (installed != 0 || removed != 0) {
            state.SkipWithError("execute failed");
            break;
        }
        state.PauseTiming();
        in.reset();
        out.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * k_files);
    if (state.iterations() > 0) {
        state.counters["install_ms"] = install_ms / (double)state.iterations();
        state.counters["remove_ms"] = remove_ms / (double)state.iterations();
    }
}

void anchor(benchmark::State &state, bool synced) {
    fixture &f = setup();
    const std::string sync = synced ? " && sync -f '" + f.root + "'" : "";
    const std::string cmd =
        "unzip -o -q '" + f.block + "' -d '" + f.root + "'" + sync + " && rm -rf '" + f.root + "'/d*" + sync;
    for (auto _ : state) {
        state.PauseTiming();
        clear_root(f);
        state.ResumeTiming();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("unzip failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * k_files);
}

BENCHMARK(BM_ExecuteInstallAndRemove)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
void BM_AnchorUnzipAndRemove(benchmark::State &state) { anchor(state, false); }
// The same made durable after each step, as the install's barrier does.
void BM_AnchorUnzipAndRemoveSynced(benchmark::State &state) { anchor(state, true); }

BENCHMARK(BM_AnchorUnzipAndRemove)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_AnchorUnzipAndRemoveSynced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
