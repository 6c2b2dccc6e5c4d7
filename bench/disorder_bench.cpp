// Speed of `kerv match --disorder`: the ranking of every polytype of N = 2 to
// 6 layers with the dioctahedral layer, as `kerv match --layer dioctahedral
// --top 10` makes it, alone and with the fault probability fitted to its best
// 10 groups (crystals of 40 layers, the default; and without end). The data:
// the sharp reflections of an ordered polytype along three rows, (0 2), (1 1)
// and (−1 1), over |ζ| ≤ 3, from the engine's rows, times 10% noise.
//
//   disorder/N/plain/threads:T       the ranking alone
//   disorder/N/faults/threads:T      the ranking and the fit of its best 10 groups
//   disorder/N/faults-inf/threads:T  the same, crystals without end
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kerv/stacking_chain.h"
#include "kerv/stacking_rows.h"
#include "kerv/composite_fits.h"
#include "run/match_run.h"

namespace {

const std::vector<std::vector<int>> polytypes = {{2, 4}, {2, 2, 2}, {0, 0, 2, 4}, {0, 0, 0, 2, 4}, {0, 0, 2, 4, 2, 4}};

std::vector<kerv::Observation> observationsOf(const std::vector<int>& rtw) {
    const kerv::StackingChain chain(kerv::orderedStacking(rtw));
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0, 0.1);
    std::vector<kerv::Observation> observed;
    for (const kerv::ReciprocalRow row : {kerv::ReciprocalRow{0, 2}, {1, 1}, {-1, 1}}) {
        const kerv::LayerRow layerRow(kerv::dioctahedralLayer(), kerv::Radiation::XRay, row, {-3, 0.5, 13});
        for (const kerv::SharpReflection& s :
             kerv::rowIntensity(chain, layerRow, kerv::CrystalThickness::infinite(), {}).sharp) {
            observed.push_back({row, static_cast<double>(rtw.size()) * s.zeta, s.weight * std::max(0.0, 1 + noise(random)), 0});
        }
    }
    return observed;
}

void rankAndFit(benchmark::State& state, bool fit, const kerv::CrystalThickness& thickness) {
    const std::vector<int>& rtw = polytypes[static_cast<std::size_t>(state.range(0) - 2)];
    const int layers = static_cast<int>(rtw.size());
    const std::vector<kerv::Observation> observed = observationsOf(rtw);
    const std::vector<kerv::LayerModel> models = {kerv::dioctahedralLayer()};
    const kerv::LayerScoringOptions scoring{};
    const int threads = static_cast<int>(state.range(1));
    kerv::RankingOptions options{.top = kerv::groupsToRankFor(false, 0, 10, kerv::refitsBestGroups(scoring)),
                                 .threads = threads};
    std::size_t fitted = 0;
    for (auto _ : state) {
        kerv::LayerRanking ranked = kerv::rankWithLayers(
            layers, observed, models, scoring, false, "bench",
            [&](const kerv::LayerPattern& pattern, std::size_t) {
                return kerv::rankWithLayer(pattern, options, false, std::nullopt);
            });
        if (fit) {
            kerv::CompositeResults results;
            kerv::fitDisorderOfBest(results, *ranked.pattern, ranked.ranking.best, observed, scoring,
                                    kerv::FaultKinds::Thirds, thickness, 10, threads);
            fitted = results.disorder.size();
            benchmark::DoNotOptimize(results.disorder);
        }
        kerv::keepBestGroups(ranked.ranking, 10);
        benchmark::DoNotOptimize(ranked.ranking.best);
    }
    state.counters["groups_fitted"] = static_cast<double>(fitted);
}

void BM_Plain(benchmark::State& state) { rankAndFit(state, false, kerv::CrystalThickness::layers(40)); }
void BM_Faults(benchmark::State& state) { rankAndFit(state, true, kerv::CrystalThickness::layers(40)); }
void BM_FaultsWithoutEnd(benchmark::State& state) { rankAndFit(state, true, kerv::CrystalThickness::infinite()); }

void cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"N", "threads"});
    for (int n = 2; n <= 6; ++n) {
        for (const int threads : {1, 4}) b->Args({n, threads});
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

BENCHMARK(BM_Plain)->Name("disorder/plain")->Apply(cases);
BENCHMARK(BM_Faults)->Name("disorder/faults")->Apply(cases);
BENCHMARK(BM_FaultsWithoutEnd)->Name("disorder/faults-inf")->Apply(cases);

}  // namespace

BENCHMARK_MAIN();
