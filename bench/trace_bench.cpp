// Cost of tracing a call while tracing is off (global level 0, the default).
#include <benchmark/benchmark.h>

#include "text/traced.h"

namespace {

// Without noinline the compiler could fold the call into the loop, and the difference to
// traced_call would no longer be the price of tracing alone.
__attribute__((noinline)) int untraced_call(int x) {
    benchmark::DoNotOptimize(x);
    return x + 1;
}

__attribute__((noinline)) int traced_call(int x) {
    TRACED("bench::traced_call", 5);
    benchmark::DoNotOptimize(x);
    TLOG(4, "x = %d", x);
    TLOG(5, "return data = %d", x + 1);
    return x + 1;
}

void BM_UntracedCall(benchmark::State &state) {
    int x = 0;
    for (auto _ : state) x = untraced_call(x);
    benchmark::DoNotOptimize(x);
}
BENCHMARK(BM_UntracedCall);

void BM_TracedCallLevel0(benchmark::State &state) {
    int x = 0;
    // The result feeds the next call, so the calls form a chain that cannot be reordered or
    // dropped.
    for (auto _ : state) x = traced_call(x);
    benchmark::DoNotOptimize(x);
}
BENCHMARK(BM_TracedCallLevel0);

}  // namespace
