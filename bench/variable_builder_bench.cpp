// Substitution of 10,000 strings through the decoder chain, with a large
// inventory scan file (searched name by name) and with a small one (read
// whole). Runs as an ordinary user with HOME in a temporary directory.
#include <benchmark/benchmark.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/base_configuration.h"
#include "config/command_line_variable_list.h"
#include "config/variable_list.h"
#include "config/variable_list_builder.h"

namespace {

const int k_strings = 10000;

// The members point into one another: argv holds the addresses of the characters in arguments, and
// seq holds the address of argv's buffer. Neither vector may change once setup has filled them.
struct world {
    std::string home;
    std::vector<std::string> arguments;
    std::vector<char *> argv;
    _sequence_string seq;
    std::vector<ustring> texts;
};

void remove_home(const std::string &home) {
    std::string cmd = "rm -rf '" + home + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", home.c_str());
}

// Set once by setup and never deleted, so the object is still there when cleanup runs at process
// exit.
world *the_world = nullptr;

void cleanup() {
    if (the_world == nullptr) return;
    variable_list_builder::free_variables();
    remove_home(the_world->home);
}

// The first call does the work and later calls return the same object, so both benchmarks share
// one home directory and one set of texts.
world &setup() {
    if (the_world != nullptr) return *the_world;
    the_world = new world();
    world &w = *the_world;
    char pattern[] = "/tmp/ulvex-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    w.home = pattern;
    // The order matters: the directory is given away while the process is still root, and the
    // groups and group id change before the user id, because after setuid the process has no right
    // to change them.
    if (geteuid() == 0) {
        // The configuration of the super-user lies outside the temporary
        // directory: run as the ordinary user instead.
        if (chown(pattern, 65534, 65534) != 0 || setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
            setuid(65534) != 0) {
            std::abort();
        }
    }
    setenv("HOME", pattern, 1);
    unsetenv("ZRPIS_INI_SECTION");
    std::atexit(cleanup);

    for (int i = 0; i < 20; ++i) w.arguments.push_back("cmd" + std::to_string(i) + "=c" + std::to_string(i));
    // This is a second loop on purpose: push_back may move the strings to a new buffer, and
    // addresses taken while the vector still grew would dangle.
    for (std::string &a : w.arguments) w.argv.push_back(&a[0]);
    w.seq = {(zulong)w.argv.size(), (zulong)w.argv.size(), w.argv.data()};

    // Text 123 reads "/opt/$(cmd3)/$(scan23)/$(pkg3)/file123". Scan names stop at scan49, so both
    // the 100-line and the 500-line file define all of them.
    for (int i = 0; i < k_strings; ++i) {
        std::string t = "/opt/$(cmd" + std::to_string(i % 20) + ")/$(scan" + std::to_string(i % 50) +
                        ")/$(pkg" + std::to_string(i % 10) + ")/file" + std::to_string(i);
        w.texts.push_back(ustring(t.c_str()));
    }
    return w;
}

// A fresh decoder chain over a scan file of `lines` definitions.
variable_list *decoder_chain(world &w, int lines) {
    // Variables built for an earlier benchmark are dropped before the scan file is switched.
    variable_list_builder::free_variables();
    std::string path = w.home + "/scan" + std::to_string(lines) + ".nfo";
    if (FILE *f = std::fopen(path.c_str(), "w")) {
        for (int i = 0; i < lines; ++i) std::fprintf(f, "scan%d = /inventory/value/%d\n", i, i);
        std::fclose(f);
    }
    base_configuration cfg;
    cfg.set_inventory_scan_file(zq_pathname(path.c_str()));
    variable_list *pkg = new variable_list(nullptr);
    for (int i = 0; i < 10; ++i) {
        pkg->put(ustring(("pkg" + std::to_string(i)).c_str()), ustring(("p" + std::to_string(i)).c_str()));
    }
    return variable_list_builder::get_decoder_variables(&w.seq, pkg);
}

void substitute_all(benchmark::State &state, int scan_lines) {
    world &w = setup();
    variable_list *chain = decoder_chain(w, scan_lines);
    for (auto _ : state) {
        for (const ustring &t : w.texts) {
            // Substitution rewrites its argument, so it gets a copy; otherwise the second
            // iteration would find no references left. The copy is part of the measured time.
            ustring text(t);
            chain->substitute_variables(text);
            benchmark::DoNotOptimize(text.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * k_strings);
}

void BM_DecoderChainLargeScanFile(benchmark::State &state) { substitute_all(state, 500); }
void BM_DecoderChainSmallScanFile(benchmark::State &state) { substitute_all(state, 100); }

BENCHMARK(BM_DecoderChainLargeScanFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecoderChainSmallScanFile)->Unit(benchmark::kMillisecond);

}  // namespace
