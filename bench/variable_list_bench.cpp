// Substitution on the decoder's road: every decoded string passes through
// substitute_variables, most of them without any reference. The reverse
// substitution sorts its pairs once and then converts many texts.
#include <benchmark/benchmark.h>

#include <string>

#include "config/variable_list.h"
#include "text/ustring.h"

namespace {

// n names v0..v(n-1) with path values, each one longer than the last.
void fill(variable_list &l, int n) {
    std::string value = "/opt/app";
    for (int i = 0; i < n; ++i) {
        value += "/d" + std::to_string(i);
        l.put(ustring(("v" + std::to_string(i)).c_str()), ustring(value.c_str()));
    }
}

void BM_SubstituteNoReference(benchmark::State &state) {
    variable_list l(nullptr);
    fill(l, 50);
    const ustring text("a plain decoded string without any reference in it");
    for (auto _ : state) {
        ustring t(text);
        benchmark::DoNotOptimize(l.substitute_variables(t));
    }
}
BENCHMARK(BM_SubstituteNoReference);

void BM_SubstituteReferences(benchmark::State &state) {
    variable_list l(nullptr);
    fill(l, 50);
    l.put(ustring("nested"), ustring("$(v10)/$(v20)"));
    const ustring text("$(v1)/bin:$(nested)/lib:$(v49)/etc:$(undefined)");
    for (auto _ : state) {
        ustring t(text);
        benchmark::DoNotOptimize(l.substitute_variables(t));
    }
}
BENCHMARK(BM_SubstituteReferences);

void BM_ReverseSubstitution(benchmark::State &state) {
    variable_list l(nullptr);
    fill(l, static_cast<int>(state.range(0)));
    l.substitute_values(ustring(""));  // the pairs are gathered once
    const ustring text("/opt/app/d0/d1/d2/d3/run and /opt/app/d0/lib");
    for (auto _ : state) {
        ustring t(text);
        l.substitute_values(t);
        benchmark::DoNotOptimize(t.size());
    }
}
BENCHMARK(BM_ReverseSubstitution)->Arg(10)->Arg(100);

}  // namespace
