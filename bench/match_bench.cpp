// Speed of ranking every polytype of N layers against intensities measured
// along three rows, (0 2), (1 1) and (−1 1), over |ζ| ≤ 3 (the data: the
// exact intensities of one polytype of class a, the commonest, times 10%
// noise; a class a crystal places two thirds of the candidates):
//
//   match/N10/threads:T   all 506,457 ten-layer polytypes, on T threads
//   match/N12/threads:2   all 15,132,041 twelve-layer polytypes
//
// Each case first checks that the polytype of the data ranks first and
// stops with an error if it does not.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <complex>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "kerv/enumeration.h"
#include "kerv/matching.h"

namespace {

// The data of a polytype of class a (net displacement along a), with 10%
// noise; the same every time.
std::vector<kerv::Observation> observationsOf(const std::vector<int>& rtw) {
    const kerv::StandardStacking stacking(rtw);
    const int n = stacking.layers();
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0, 0.1);
    std::vector<kerv::Observation> observations;
    for (const kerv::ReciprocalRow row : {kerv::ReciprocalRow{0, 2}, {1, 1}, {-1, 1}}) {
        for (int t = -9 * n; t <= 9 * n; ++t) {
            if (!stacking.isReflection(row, t)) continue;
            const double intensity = std::norm(stacking.stackingFactor(row, t)) * (1 + noise(random));
            observations.push_back({row, t / 3.0, std::max(intensity, 0.0), 0});
        }
    }
    return observations;
}

void rankAll(benchmark::State& state, const std::vector<int>& rtw) {
    const int layers = static_cast<int>(rtw.size());
    const kerv::ObservedPattern pattern(layers, observationsOf(rtw));
    const kerv::RankingOptions options{.top = 10, .threads = static_cast<int>(state.range(0))};
    const std::vector<int> expected = kerv::canonicalForm(rtw);
    kerv::Ranking ranking;
    for (auto _ : state) {
        ranking = kerv::rankPolytypes(pattern, options);
        benchmark::DoNotOptimize(ranking.groups);
    }
    const auto& first = ranking.best.front().members;
    if (ranking.candidates != kerv::count(layers).nonCongruent.get_ui() ||
        std::find(first.begin(), first.end(), expected) == first.end()) {
        state.SkipWithError("the polytype of the data does not rank first");
    }
    state.counters["candidates"] = static_cast<double>(ranking.candidates);
    state.counters["placed"] = static_cast<double>(ranking.placed);
    state.counters["groups"] = static_cast<double>(ranking.groups);
}

// Both of class a: the net displacement is along a.
void BM_MatchN10(benchmark::State& state) { rankAll(state, {0, 1, 3, 2, 5, 0, 4, 1, 2, 0}); }
void BM_MatchN12(benchmark::State& state) { rankAll(state, {0, 1, 3, 2, 5, 0, 4, 1, 2, 0, 3, 3}); }

BENCHMARK(BM_MatchN10)->Name("match/N10")->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MatchN12)->Name("match/N12")->ArgName("threads")->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
