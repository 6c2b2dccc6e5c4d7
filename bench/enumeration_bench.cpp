// Speed of listing and counting the polytypes of N layers.
//
//   list/N10          every polytype of 10 layers (506,457), each handed to
//                     a visitor that reads its symbols
//   list/N10/merged   the same with one of each enantiomorph pair (254,721)
//   parts/N/M         every polytype of N layers listed as M parts one after
//                     another (EnumerationOptions::part; M = 1 is the whole):
//                     what the parts cost beyond the whole
//   count/N30         the exact counts for 30 layers
//   count/N1-99       the exact counts for every N from 1 to 99
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>

#include "kerv/enumeration.h"

namespace {

void listTen(benchmark::State& state, bool merge) {
    long listed = 0;
    for (auto _ : state) {
        listed = 0;
        long symbols = 0;
        kerv::forEachPolytype(10, {.mergeEnantiomorphs = merge}, [&](std::span<const int> rtw) {
            ++listed;
            for (const int symbol : rtw) symbols += symbol;
            return true;
        });
        benchmark::DoNotOptimize(symbols);
    }
    state.counters["polytypes"] = static_cast<double>(listed);
    state.SetItemsProcessed(state.iterations() * listed);
}

void BM_ListN10(benchmark::State& state) { listTen(state, false); }
void BM_ListN10Merged(benchmark::State& state) { listTen(state, true); }

void BM_ListInParts(benchmark::State& state) {
    const auto layers = static_cast<int>(state.range(0));
    const auto parts = static_cast<std::uint32_t>(state.range(1));
    long listed = 0;
    for (auto _ : state) {
        listed = 0;
        long symbols = 0;
        for (std::uint32_t k = 0; k < parts; ++k) {
            kerv::forEachPolytype(layers, {.part = {k, parts}}, [&](std::span<const int> rtw) {
                ++listed;
                for (const int symbol : rtw) symbols += symbol;
                return true;
            });
        }
        benchmark::DoNotOptimize(symbols);
    }
    if (kerv::count(layers).nonCongruent != listed) state.SkipWithError("the parts do not list every polytype");
    state.counters["polytypes"] = static_cast<double>(listed);
    state.SetItemsProcessed(state.iterations() * listed);
}

void BM_CountN30(benchmark::State& state) {
    for (auto _ : state) {
        kerv::Counts counts = kerv::count(30);
        benchmark::DoNotOptimize(counts);
    }
}

void BM_CountN1To99(benchmark::State& state) {
    for (auto _ : state) {
        for (int layers = 1; layers <= 99; ++layers) {
            kerv::Counts counts = kerv::count(layers);
            benchmark::DoNotOptimize(counts);
        }
    }
}

BENCHMARK(BM_ListN10)->Name("list/N10")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListN10Merged)->Name("list/N10/merged")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListInParts)
    ->Name("parts")
    ->ArgsProduct({{10}, {1, 4, 16, 64}})
    ->ArgsProduct({{12}, {1, 4, 16, 64}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountN30)->Name("count/N30")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CountN1To99)->Name("count/N1-99")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
