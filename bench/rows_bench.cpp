// Speed of the intensity per layer along one row of 2001 points (ζ from −5
// to 5 by 0.005) of the dioctahedral layer, the layer's transforms worked
// out once beforehand (as a fit over fault probabilities would):
//
//   rows/STATES/inf      crystals without end: the eigen route
//   rows/STATES/40       crystals of 40 layers: the correlation sum
//   rows/STATES/lognormal   lognormal:40:0.5 (correlations up to 700 layers apart)
//
// for chains of 6 states (1Md60), 12 (2M1 p=0.1 faults=60) and 54 (a
// period of nine places with faults drawn from every 60°); and
//
//   layer-row            the transforms of the layer along the row, in its six turns.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kerv/stacking_rows.h"
#include "kerv/stacking_rule.h"

namespace {

using namespace kerv;

const ZetaGrid grid{-5, 0.005, 2001};

StackingRule chainOf(int states) {
    switch (states) {
        case 6: return randomStacking({1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6});
        case 12: return faultedStacking(std::vector{2, 4}, 0.1, FaultKinds::Sixths);
        default: return faultedStacking(std::vector{0, 0, 2, 4, 2, 2, 4, 4, 2}, 0.1, FaultKinds::Sixths);
    }
}

void rows(benchmark::State& state, int states, CrystalThickness thickness) {
    const StackingChain chain(chainOf(states));
    if (chain.states().size() != static_cast<std::size_t>(states)) {
        state.SkipWithError("the chain has another number of states");
        return;
    }
    const LayerRow row(dioctahedralLayer(), Radiation::XRay, {1, 1}, grid);
    for (auto _ : state) {
        const RowIntensity i = rowIntensity(chain, row, thickness, {});
        benchmark::DoNotOptimize(i.intensity.data());
    }
}

void layerRow(benchmark::State& state) {
    for (auto _ : state) {
        const LayerRow row(dioctahedralLayer(), Radiation::XRay, {1, 1}, grid);
        benchmark::DoNotOptimize(&row.onGrid(0));
    }
}

}  // namespace

BENCHMARK_CAPTURE(rows, 6/inf, 6, CrystalThickness::infinite())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rows, 12/inf, 12, CrystalThickness::infinite())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rows, 54/inf, 54, CrystalThickness::infinite())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rows, 6/40, 6, CrystalThickness::layers(40))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rows, 12/40, 12, CrystalThickness::layers(40))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rows, 54/40, 54, CrystalThickness::layers(40))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rows, 54/lognormal, 54, CrystalThickness::lognormal(40, 0.5))->Unit(benchmark::kMicrosecond);
BENCHMARK(layerRow)->Name("layer-row")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
