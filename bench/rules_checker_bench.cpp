// Loading a rules file of a realistic size (200 actions of 6 attributes),
// next to its anchor: a plain C loop that reads the same file with getc.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fs/zq_pathname.h"
#include "rules/rules_checker.h"

namespace {

std::string rules_text() {
    std::string s = "versions = \"4.0:4.1:4.2\"\nsignature = \"CORVEX Software Package v4.2 - SP\"\n";
    for (int i = 0; i < 200; ++i) {
        std::string n = std::to_string(i);
        s += "action_" + n + " {\n  context = root,add\n  inherits = action_" + std::to_string(i + 1) +
             "\n  builder = make_Action" + n + "\n";
        s += "  name { type = string mandatory = y }  # the object's name\n";
        s += "  size { type = numeric default = 100 }\n";
        s += "  mode { type = multi_choice choice = r:1,w:2,x:4 default = 5 }\n";
        s += "  level { type = range range = 1,10 default = \"2,9\" }\n";
        s += "  kind { type = single_choice choice = a:1,b:2,c:3 default = 2 }\n";
        s += "  path { type = pathname validation_rule = \"absolute path\" object_builder = make_Path }\n}\n";
    }
    return s;
}

// The file of one benchmark run, removed with it.
struct rules_file {
    std::string path;
    rules_file() {
        const char *base = std::getenv("TMPDIR");
        path = std::string(base && *base ? base : "/tmp") + "/ulvex-rules-bench-XXXXXX";
        int fd = ::mkstemp(&path[0]);
        std::string text = rules_text();
        if (fd >= 0) {
            if (::write(fd, text.data(), text.size()) != (ssize_t)text.size()) path.clear();
            ::close(fd);
        }
    }
    ~rules_file() { ::unlink(path.c_str()); }
};

void BM_LoadRulesFile(benchmark::State &state) {
    rules_file f;
    for (auto _ : state) {
        rules_checker rules;
        if (rules.initialize(zq_pathname(f.path.c_str())) != 1) state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)rules_text().size());
}
BENCHMARK(BM_LoadRulesFile);

// Anchor: the bytes read once with stdio, nothing built from them.
void BM_Anchor_GetcLoop(benchmark::State &state) {
    rules_file f;
    for (auto _ : state) {
        FILE *in = std::fopen(f.path.c_str(), "rb");
        long n = 0;
        for (int c; (c = std::getc(in)) != EOF;) n += c == '{';
        std::fclose(in);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)rules_text().size());
}
BENCHMARK(BM_Anchor_GetcLoop);

}  // namespace
