// Cost that the entry-point profiler adds to a traced call: with profiling
// off (one test of a flag) and on (the name made into a string, pushed, and
// a profile line written into the buffer when the call returns).
//
// The profiler reads its switch from the configuration file. So that this
// program never touches the system's configuration, it first moves into a
// temp directory of its own: HOME, the working directory and the profile
// files lie there, and when started as root it drops to an ordinary user.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/base_configuration.h"
#include "tracing/q_profiler.h"
#include "text/traced.h"
#include "text/ustring.h"

namespace {

std::string sandbox;

void remove_sandbox() {
    std::error_code ec;
    if (!sandbox.empty()) std::filesystem::remove_all(sandbox, ec);
}

// Returns 0 when no private configuration could be set up.
int enter_sandbox() {
    if (!sandbox.empty()) return 1;
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ulvex-prof-bench-XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) return 0;
    if (geteuid() == 0) {
        const uid_t nobody = 65534;
        if (chown(tmpl.c_str(), nobody, nobody) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
            std::filesystem::remove_all(tmpl);
            return 0;
        }
    }
    sandbox = tmpl;
    atexit(remove_sandbox);
    std::string home = sandbox + "/home";
    std::string work = sandbox + "/work";
    mkdir(home.c_str(), 0700);
    mkdir((home + "/.zrpis").c_str(), 0700);
    mkdir(work.c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    unsetenv("ZRPIS_INI_SECTION");
    if (chdir(sandbox.c_str()) != 0) return 0;
    std::ofstream ini(home + "/.zrpis/zrpis.ini");
    ini << "[#MOBILE]\nworking_dir=" << work
        << "\ntrace_level=0\nimport_libraries=spd,libvodra\nprofiler_enabled=1\n[#GENERIC]\n";
    return 1;
}

__attribute__((noinline)) int traced_call(int x) {
    TRACED("bench::traced_call", 5);
    benchmark::DoNotOptimize(x);
    return x + 1;
}

// Profiling off: there is no profiler, or one that the setting left off;
// both reach the same single test.
void BM_TracedCallProfilingOff(benchmark::State &state) {
    int x = 0;
    for (auto _ : state) x = traced_call(x);
    benchmark::DoNotOptimize(x);
}
BENCHMARK(BM_TracedCallProfilingOff);

// Profiling on, every entry point recorded.
void BM_TracedCallProfilingOn(benchmark::State &state) {
    if (!enter_sandbox()) {
        state.SkipWithError("no private configuration");
        return;
    }
    q_profiler::init();
    if (!q_profiler::profiler_enabled()) {
        q_profiler::finalize();
        state.SkipWithError("the configuration does not switch the profiler on");
        return;
    }
    int x = 0;
    for (auto _ : state) x = traced_call(x);
    benchmark::DoNotOptimize(x);
    q_profiler::finalize();
}
BENCHMARK(BM_TracedCallProfilingOn)->Iterations(1000000);

// What the profiler does for one recorded call, through its own operations
// (runs whatever the setting says).
void BM_ProfilerEntryAndExit(benchmark::State &state) {
    if (!enter_sandbox()) {
        state.SkipWithError("no private configuration");
        return;
    }
    q_profiler::init();
    std::filesystem::create_directories(q_profiler::get_work_directory().mbcs_str());
    for (auto _ : state) {
        ustring name("bench::traced_call");
        q_profiler::entry(name, 0);
        q_profiler::exit(0);
    }
    q_profiler::finalize();
}
BENCHMARK(BM_ProfilerEntryAndExit)->Iterations(1000000);

}  // namespace
