// Substitution of hostile texts: a 50-byte string whose references double
// their values level by level, and 100 KB of "$(" that no ')' closes. The
// anchor is a plain C loop over the same units, the least any scan costs.
#include <benchmark/benchmark.h>

#include <string>

#include "config/variable_list.h"
#include "text/ustring.h"

namespace {

// d0 is 4096 units; d(i) = $(d(i-1))$(d(i-1)).
void fill_doubling(variable_list &l, int levels) {
    l.put(ustring("d0"), ustring(std::string(4096, 'x').c_str()));
    for (int i = 1; i <= levels; ++i) {
        std::string prev = "$(d" + std::to_string(i - 1) + ")";
        l.put(ustring(("d" + std::to_string(i)).c_str()), ustring((prev + prev).c_str()));
    }
}

// Eight references of 6 bytes and two more bytes: 50 bytes.
const char *const doubling_text = "$(d16)$(d16)$(d16)$(d16)$(d16)$(d16)$(d16)$(d16)ab";

std::string unclosed_text() {
    std::string t;
    while (t.size() < 100 * 1024) t += "$(";
    return t;
}

// Counts the "$(" pairs of the text in one pass.
size_t count_opens(const ustring &t) {
    const zunit *u = t.data();
    size_t n = 0;
    for (zulong i = 0; i + 1 < t.size(); ++i) n += u[i] == '$' && u[i + 1] == '(';
    return n;
}

void BM_DoublingString(benchmark::State &state) {
    variable_list l(nullptr);
    fill_doubling(l, 16);
    const ustring text(doubling_text);
    for (auto _ : state) {
        ustring t(text);
        benchmark::DoNotOptimize(l.substitute_variables(t));
        state.counters["result_units"] = (double)t.size();
    }
}
BENCHMARK(BM_DoublingString)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DoublingStringAnchor(benchmark::State &state) {
    const ustring text(doubling_text);
    for (auto _ : state) benchmark::DoNotOptimize(count_opens(text));
}
BENCHMARK(BM_DoublingStringAnchor);

void BM_UnclosedText(benchmark::State &state) {
    variable_list l(nullptr);
    l.put(ustring("a"), ustring("1"));
    const ustring text(unclosed_text().c_str());
    for (auto _ : state) {
        ustring t(text);
        benchmark::DoNotOptimize(l.substitute_variables(t));
    }
}
BENCHMARK(BM_UnclosedText)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UnclosedTextAnchor(benchmark::State &state) {
    const ustring text(unclosed_text().c_str());
    for (auto _ : state) {
        ustring t(text);  // the copy the substitution makes too
        benchmark::DoNotOptimize(count_opens(t));
    }
}
BENCHMARK(BM_UnclosedTextAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
