// The cost of the fault seam: a call through the system-call layer against
// the same call made directly (the anchor), on a cheap call where the
// layer's share would show most.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/sys_calls.h"

namespace {

void BM_fstat_direct(benchmark::State &state) {
    struct stat st;
    for (auto _ : state) benchmark::DoNotOptimize(::fstat(0, &st));
}
BENCHMARK(BM_fstat_direct);

void BM_fstat_layer(benchmark::State &state) {
    struct stat st;
    for (auto _ : state) benchmark::DoNotOptimize(sys::fstat(0, &st));
}
BENCHMARK(BM_fstat_layer);

void BM_lseek_direct(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(::lseek(0, 0, SEEK_CUR));
}
BENCHMARK(BM_lseek_direct);

void BM_lseek_layer(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(sys::lseek(0, 0, SEEK_CUR));
}
BENCHMARK(BM_lseek_layer);

}  // namespace
