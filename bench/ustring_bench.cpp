// Conversions between byte text and ustring, and appending.
#include <benchmark/benchmark.h>

#include <clocale>
#include <string>

#include "text/ustring.h"

namespace {

// The letters repeat after 26, so sample(28) ends in "zab". All are ASCII, which makes the bytes
// the same in both locales under test.
std::string sample(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

// The second benchmark argument picks the locale: 0 is "C", 1 is "C.UTF-8". The setting is
// process-wide, so it must be made before the text is converted.
void set_locale(benchmark::State &state) {
    std::setlocale(LC_ALL, state.range(1) ? "C.UTF-8" : "C");
}

void BM_FromCString(benchmark::State &state) {
    set_locale(state);
    std::string text = sample(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        ustring s(text.c_str());
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FromCString)->ArgsProduct({{16, 1024, 65536}, {0, 1}});

void BM_MbcsStr(benchmark::State &state) {
    set_locale(state);
    std::string text = sample(static_cast<size_t>(state.range(0)));
    ustring s(text.c_str());
    for (auto _ : state) {
        // The first unit flips between 'a' and 'b' while the length stays the same.
        s[0] = static_cast<zunit>(s[0] == 'a' ? 'b' : 'a');  // a changed text each time
        benchmark::DoNotOptimize(s.mbcs_str());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MbcsStr)->ArgsProduct({{16, 1024, 65536}, {0, 1}});

// The counterpart to BM_MbcsStr with an untouched text. It sets "C" itself because an earlier
// benchmark may have left the UTF-8 locale in force.
void BM_MbcsStrUnchanged(benchmark::State &state) {
    std::setlocale(LC_ALL, "C");
    ustring s(sample(static_cast<size_t>(state.range(0))).c_str());
    for (auto _ : state) benchmark::DoNotOptimize(s.mbcs_str());
}
BENCHMARK(BM_MbcsStrUnchanged)->Arg(16)->Arg(1024);

void BM_AppendUnits(benchmark::State &state) {
    for (auto _ : state) {
        // A new string per iteration brings the growth from empty into the measured time.
        ustring s;
        for (int i = 0; i < state.range(0); ++i) s += static_cast<zunit>('x');
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_AppendUnits)->Arg(64)->Arg(4096);

void BM_AppendStrings(benchmark::State &state) {
    // The piece has 11 units, so 1024 appends build a string of 11264.
    ustring piece("some words ");
    for (auto _ : state) {
        ustring s;
        for (int i = 0; i < state.range(0); ++i) s.append(piece);
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_AppendStrings)->Arg(64)->Arg(1024);

}  // namespace
