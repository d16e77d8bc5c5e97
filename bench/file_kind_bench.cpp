// Installing 1, 1,000 and 10,000 small files from a package block through
// the action tree and the file kind plug-in, in its two durability forms
// (one barrier at the end: "batch"; a flush per file and directory: "each"),
// beside Info-ZIP's `unzip -o -q` of the same block, alone and followed by
// `sync -f` of the target file system (the same durability). Each
// iteration installs into an empty root; removing the tree is not timed.
// The root lies under $TMPDIR (or /tmp): put it on a real disk.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "actions/cm_add_object.h"
#include "actions/operation_vocabulary.h"
#include "file_kind_blocks.h"
#include "fs/file_input_channel.h"
#include "zip/unzipping_channel.h"

#include "bench_files.h"

namespace {

using namespace file_kind_test;

struct fixture {
    std::string dir, root, copies, block;
    std::unique_ptr<cm_package> pkg;
};

std::string base_dir() {
    const char *t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/ulvex-fkbench-XXXXXX";
    return ::mkdtemp(&tmpl[0]) != nullptr ? tmpl : std::string();
}

// n files of 200 to 2,000 bytes, 100 to a directory.
fixture &setup(int n) {
    static fixture fx[3];
    fixture &f = fx[n == 1 ? 0 : n == 1000 ? 1 : 2];
    if (f.pkg) return f;
    f.dir = base_dir();
    f.root = f.dir + "/root";
    f.copies = f.dir + "/copies";
    f.block = f.dir + "/block.spb";
    ::mkdir(f.copies.c_str(), 0700);
    f.pkg.reset(new cm_package());
    f.pkg->set_name(ustring("bench"));
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < n; ++i) {
        file_spec s;
        s.path = bench_files::tree_file_path(i);
        s.data = bench_files::tree_file_data(i);
        members.push_back({s.path, s.data});
        f.pkg->add(new cm_add_object(make_object(s)), nullptr);
    }
    write_block(f.block, f.pkg.get(), members);
    return f;
}

void clear_root(const fixture &f) {
    std::error_code ec;
    std::filesystem::remove_all(f.root, ec);
    ::mkdir(f.root.c_str(), 0755);
}

void install(benchmark::State &state, const char *mode) {
    int n = (int)state.range(0);
    fixture &f = setup(n);
    const kind_api &k = api();
    if (k.make == nullptr) {
        state.SkipWithError("the file kind plug-in was not found");
        return;
    }
    k.set_root(f.root.c_str());
    k.set_copies_dir(f.copies.c_str());
    k.set_sync(mode);
    for (auto _ : state) {
        state.PauseTiming();
        clear_root(f);
        f.pkg->reset_command_status();
        state.ResumeTiming();
        unzipping_channel in(new file_input_channel(zq_pathname(f.block.c_str())));
        in.get_next_entry();
        f.pkg->set_input_channel(&in);
        f.pkg->do_execute(action::install, phase::do_phase);
        int durable = k.sync();
        f.pkg->set_input_channel(nullptr);
        if (f.pkg->get_result() != result::success || !durable) {
            state.SkipWithError("the install failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_FileKindInstallBatch(benchmark::State &state) { install(state, "batch"); }
void BM_FileKindInstallEach(benchmark::State &state) { install(state, "each"); }

void unzip(benchmark::State &state, bool then_sync) {
    int n = (int)state.range(0);
    fixture &f = setup(n);
    std::string cmd = "unzip -o -q '" + f.block + "' -d '" + f.root + "'";
    if (then_sync) cmd += " && sync -f '" + f.root + "'";
    for (auto _ : state) {
        state.PauseTiming();
        clear_root(f);
        state.ResumeTiming();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("unzip failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_AnchorUnzip(benchmark::State &state) { unzip(state, false); }
void BM_AnchorUnzipSync(benchmark::State &state) { unzip(state, true); }

#define SIZES ->Arg(1)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_FileKindInstallBatch) SIZES;
BENCHMARK(BM_FileKindInstallEach) SIZES->Iterations(3);
BENCHMARK(BM_AnchorUnzip) SIZES;
BENCHMARK(BM_AnchorUnzipSync) SIZES;

}  // namespace
