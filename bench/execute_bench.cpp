// The main job through execute (entry, checks, the walk with the file kind,
// profile and catalogue) at 1,000, 10,000 and 50,000 small files, 100 to a
// directory: install, remove, undoable install then undo, transactional
// install then commit. Each iteration runs the library's operation and then
// its anchors in turn, on the same block and the same root:
//   install              Info-ZIP's `unzip -o -q` into an empty root
//   remove               `rm -rf` of what an install made
//   undoable + undo      unzip, then rm -rf
//   transactional+commit unzip
// each also followed by `sync -f` of the file system after every step (the
// library's operations end durable). The row's time is the library's; the
// counters give the three figures per iteration (lib_ms, anchor_ms,
// anchor_sync_ms) and the ratios (x_anchor, x_anchor_sync).
//
// The package tree is built before the clock starts (decoding it is not
// part of the figure); the block is opened and read inside it. The root lies
// under $TMPDIR (or /tmp); the context names its file system. The benchmark
// runs as an ordinary user (root drops to nobody) with its own configuration
// under a temporary HOME. One size at a time, pinned:
//   taskset -c 14 build-rel/bench/execute_bench --benchmark_filter=/10000/
// System calls per file and peak memory: bench/engine_figures.sh.
#include "fs/file_handle.h"  // before <fcntl.h>

#include <benchmark/benchmark.h>

#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "actions/cm_add_object.h"
#include "actions/operation_vocabulary.h"
#include "bench_files.h"
#include "config/base_configuration.h"
#include "file_kind_blocks.h"
#include "fs/file_input_channel.h"
#include "package/cm_operation.h"
#include "package/dynamic_variable_list.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "text/spmessage.h"
#include "zip/unzipping_channel.h"

extern char **environ;

namespace {

using namespace file_kind_test;

// The configuration, the catalogue and the backups, shared by the sizes.
struct place {
    std::string dir, work;
    bool ready = false;
};

struct fixture {
    std::string dir, root, block;
    std::vector<file_spec> files;
};

place &the_place() {
    static place p;
    return p;
}

std::map<int, fixture> &fixtures() {
    static std::map<int, fixture> f;
    return f;
}

// The blocks and the roots go with the run.
void remove_place() {
    std::error_code ec;
    if (!the_place().dir.empty()) std::filesystem::remove_all(the_place().dir, ec);
}

std::string fs_type(const std::string &path) {
    struct statfs s;
    if (::statfs(path.c_str(), &s) != 0) return "unknown";
    switch ((unsigned long)s.f_type) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlay";
    default: return "f_type " + std::to_string((unsigned long)s.f_type);
    }
}

place &setup_place() {
    place &p = the_place();
    if (p.ready) return p;
    p.ready = true;
    std::string tmpl = bench_files::temp_base() + "/ulvex-exec-bench-XXXXXX";
    p.dir = ::mkdtemp(&tmpl[0]) != nullptr ? tmpl : "";
    if (p.dir.empty()) return p;
    std::atexit(remove_place);
    ::chmod(p.dir.c_str(), 0755);
    if (::geteuid() == 0) {
        if (::chown(p.dir.c_str(), 65534, 65534) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
            ::setuid(65534) != 0) {
            p.dir.clear();
            return p;
        }
    }
    p.work = p.dir + "/work";
    ::mkdir(p.work.c_str(), 0700);
    ::mkdir((p.dir + "/copies").c_str(), 0700);
    ::mkdir((p.dir + "/.zrpis").c_str(), 0700);
    ::setenv("HOME", p.dir.c_str(), 1);
    ::unsetenv("ZRPIS_INI_SECTION");
    std::ofstream(p.dir + "/.zrpis/zrpis.ini")
        << "[#MOBILE]\nworking_dir=" << p.work << "\nbackup_dir=" << p.dir << "/backup\n[#GENERIC]\n";
    base_configuration().deinitialize();
    benchmark::AddCustomContext("bench_dir", p.dir + " (" + fs_type(p.dir) + ")");
    const kind_api &k = api();
    if (k.make != nullptr) {
        k.set_copies_dir((p.dir + "/copies").c_str());
        k.set_sync("batch");
    }
    return p;
}

std::unique_ptr<cm_package> package_of(const fixture &f) {
    std::unique_ptr<cm_package> p(new cm_package());
    p->set_name(ustring("bench"));
    p->set_version(ustring(std::to_string(f.files.size()).c_str()));
    for (const file_spec &s : f.files) p->add(new cm_add_object(make_object(s)), nullptr);
    return p;
}

// n files of 200 to 2,000 bytes, 100 to a directory; null when there is no
// place or no plug-in.
fixture *setup(int n) {
    place &p = setup_place();
    if (p.dir.empty() || api().make == nullptr) return nullptr;
    auto it = fixtures().find(n);
    if (it != fixtures().end()) return &it->second;
    fixture &f = fixtures()[n];
    f.dir = p.dir + "/n" + std::to_string(n);
    f.root = f.dir + "/root";
    f.block = f.dir + "/block.spb";
    ::mkdir(f.dir.c_str(), 0755);
    ::mkdir(f.root.c_str(), 0755);
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < n; ++i) {
        file_spec s;
        s.path = bench_files::tree_file_path(i);
        s.data = bench_files::tree_file_data(i);
        members.push_back({s.path, s.data});
        f.files.push_back(s);
    }
    std::unique_ptr<cm_package> pkg = package_of(f);
    if (!write_block(f.block, pkg.get(), members)) return nullptr;
    return &f;
}

void clear_root(const fixture &f) {
    std::error_code ec;
    std::filesystem::remove_all(f.root, ec);
    ::mkdir(f.root.c_str(), 0755);
}

// Runs the tool (found on PATH) and waits for it: its wall time in
// seconds, or -1 when it did not exit with 0.
double run_tool(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return bench_files::seconds_since(t0);
}

// The anchors' steps, each a tool run; `synced` adds `sync -f` after each.
struct anchor_steps {
    const fixture &f;
    bool synced;
    double total = 0;
    bool ok = true;
    void step(std::vector<std::string> args) {
        double s = run_tool(std::move(args));
        if (s < 0) ok = false;
        total += s;
        if (synced) {
            s = run_tool({"sync", "-f", f.dir});
            if (s < 0) ok = false;
            total += s;
        }
    }
    void unzip() { step({"unzip", "-o", "-q", f.block, "-d", f.root}); }
    void rm() { step({"rm", "-rf", f.root}); }
};

// One operation of the library, with the host's bindings; its result.
struct library {
    explicit library(const fixture &fx) : f(fx) {}
    const fixture &f;
    spmessage messages;

    template <class Op>
    int with_catalog(Op op) {
        Persistent_Hashtable catalog(zq_pathname((the_place().work + "/catalog").c_str()), 0);
        int r = op(catalog);
        dynamic_variable_list::set_package(nullptr);
        return r;
    }
    int install(cm_package &p, int mode) {
        return with_catalog([&](Persistent_Hashtable &catalog) {
            unzipping_channel data(new file_input_channel(zq_pathname(f.block.c_str())));
            data.get_next_entry();
            p.set_input_channel(&data);
            p.set_catalog(&catalog);
            p.set_error_message(&messages);
            int r = p.execute(action::install, mode, 0);
            p.set_input_channel(nullptr);
            return r;
        });
    }
    int remove(cm_package &p) {
        return with_catalog([&](Persistent_Hashtable &catalog) {
            p.set_catalog(&catalog);
            p.set_error_message(&messages);
            return p.execute(action::remove, mode::none, 0);
        });
    }
    // The host's undo or commit: the package of the entry's profile.
    int on_entry(bool undo) {
        return with_catalog([&](Persistent_Hashtable &catalog) {
            cm_catalog_key key(ustring("bench"), ustring(std::to_string(f.files.size()).c_str()));
            auto *entry = dynamic_cast<cm_catalog_entry *>(catalog.get(static_cast<const codable &>(key)));
            if (entry == nullptr) return -1;
            cm_package any;
            any.set_catalog(&catalog);
            zq_pathname profile = entry->get_profile_name();
            cm_package *loaded = nullptr;
            if (any.load_list(profile, loaded) != 1 || loaded == nullptr) return -1;
            std::unique_ptr<cm_package> p(loaded);
            delete p->get_input_channel();
            p->set_input_channel(nullptr);
            p->set_catalog(&catalog);
            p->set_error_message(&messages);
            return undo ? p->undo(mode::none, 0) : p->commit(mode::none, 0);
        });
    }
};

enum operation { op_install, op_remove, op_undo, op_commit };

bool done(int r) { return r == result::success || r == result::warning; }

void run(benchmark::State &state, operation op) {
    const int n = (int)state.range(0);
    fixture *fp = setup(n);
    if (fp == nullptr) {
        state.SkipWithError("no fixture or no file kind plug-in");
        return;
    }
    fixture &f = *fp;
    api().set_root(f.root.c_str());
    double lib_s = 0, anchor_s = 0, anchor_sync_s = 0;
    for (auto _ : state) {
        clear_root(f);
        std::unique_ptr<cm_package> in = package_of(f), out = package_of(f);
        library lib(f);
        bool ok = true;
        auto t0 = std::chrono::steady_clock::now();
        double s = 0;
        switch (op) {
        case op_install:
            ok = done(lib.install(*in, mode::none));
            s = bench_files::seconds_since(t0);
            ok = ok && done(lib.remove(*out));
            break;
        case op_remove:
            ok = done(lib.install(*in, mode::none));
            t0 = std::chrono::steady_clock::now();
            ok = ok && done(lib.remove(*out));
            s = bench_files::seconds_since(t0);
            break;
        case op_undo:
            ok = done(lib.install(*in, m_undoable));
            ok = ok && done(lib.on_entry(true));
            s = bench_files::seconds_since(t0);
            break;
        case op_commit:
            ok = done(lib.install(*in, m_transactional));
            ok = ok && done(lib.on_entry(false));
            s = bench_files::seconds_since(t0);
            ok = ok && done(lib.remove(*out));
            break;
        }
        in.reset();
        out.reset();
        if (!ok) {
            state.SkipWithError("the library's operation failed");
            break;
        }
        state.SetIterationTime(s);
        lib_s += s;

        for (bool synced : {false, true}) {
            clear_root(f);
            anchor_steps a{f, synced};
            if (op == op_remove) {
                anchor_steps{f, false}.unzip();
                run_tool({"sync", "-f", f.dir});
                a.rm();
            } else {
                a.unzip();
                if (op == op_undo) a.rm();
            }
            if (!a.ok) ok = false;
            (synced ? anchor_sync_s : anchor_s) += a.total;
        }
        if (!ok) {
            state.SkipWithError("an anchor failed");
            break;
        }
    }
    clear_root(f);
    state.SetItemsProcessed(state.iterations() * n);
    if (state.iterations() > 0 && lib_s > 0) {
        double it = (double)state.iterations();
        state.counters["lib_ms"] = 1e3 * lib_s / it;
        state.counters["anchor_ms"] = 1e3 * anchor_s / it;
        state.counters["anchor_sync_ms"] = 1e3 * anchor_sync_s / it;
        if (anchor_s > 0) state.counters["x_anchor"] = lib_s / anchor_s;
        if (anchor_sync_s > 0) state.counters["x_anchor_sync"] = lib_s / anchor_sync_s;
    }
}

void BM_Install(benchmark::State &state) { run(state, op_install); }
void BM_Remove(benchmark::State &state) { run(state, op_remove); }
void BM_UndoableInstallUndo(benchmark::State &state) { run(state, op_undo); }
void BM_TransactionalInstallCommit(benchmark::State &state) { run(state, op_commit); }

// Few iterations: at 50,000 files one takes seconds.
void sizes(benchmark::internal::Benchmark *b) { b->Unit(benchmark::kMillisecond)->UseManualTime(); }
#define SIZES(f)                                                \
    BENCHMARK(f)->Apply(sizes)->Arg(1000)->Iterations(5);       \
    BENCHMARK(f)->Apply(sizes)->Arg(10000)->Iterations(5);      \
    BENCHMARK(f)->Apply(sizes)->Arg(50000)->Iterations(3)
SIZES(BM_Install);
SIZES(BM_Remove);
SIZES(BM_UndoableInstallUndo);
SIZES(BM_TransactionalInstallCommit);

}  // namespace
