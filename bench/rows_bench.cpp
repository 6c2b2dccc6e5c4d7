// Speed of the intensity per layer along one row of 2001 points (ζ from −5
// to 5 by 0.005) of the dioctahedral layer, the layer's transforms worked
// out once beforehand (as a fit over fault probabilities would):
//
//   rows/STATES/inf      crystals without end: the eigen route
//   rows/STATES/40       crystals of 40 layers: the correlation sum
//   rows/STATES/lognormal   lognormal:40:0.5 (correlations up to 700 layers apart)
//
// for chains of 6 states (1Md60), 12 (2M1 p=0.1 faults=60) and 54 (a
// period of nine places with faults drawn from every 60°, p = 0.1; and
// p = 0.001 in few-faults, whose correlations die away only far past the
// thickest crystal, so that every distance up to it is summed); powder
// averages the six turns of the row; and
//
//   layer-row            the transforms of the layer along the row, in its six turns;
//   layer-row/powder     those of every row a Cu Kα powder pattern from 5° to 65°
//                        2θ needs (g_hk up to 2 sin 32.5° / λ, one row of each
//                        six turned into one another, and the row 00), each over
//                        the ζ of that range at a step of 0.002 (0.02° 2θ or
//                        finer): CPU time per layer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kerv/matching.h"
#include "kerv/stacking_rows.h"
#include "kerv/stacking_rule.h"

namespace {

using namespace kerv;

const ZetaGrid grid{-5, 0.005, 2001};

StackingRule chainOf(int states, double p) {
    switch (states) {
        case 6: return randomStacking({1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6});
        case 12: return faultedStacking(std::vector{2, 4}, p, FaultKinds::Sixths);
        default: return faultedStacking(std::vector{0, 0, 2, 4, 2, 2, 4, 4, 2}, p, FaultKinds::Sixths);
    }
}

void rows(benchmark::State& state, int states, CrystalThickness thickness, double p = 0.1,
          Averaging averaging = Averaging::SingleCrystal) {
    const StackingChain chain(chainOf(states, p));
    if (chain.states().size() != static_cast<std::size_t>(states)) {
        state.SkipWithError("the chain has another number of states");
        return;
    }
    const LayerRow row(dioctahedralLayer(), Radiation::XRay, {1, 1}, grid);
    for (auto _ : state) {
        const RowIntensity i = rowIntensity(chain, row, thickness, {averaging});
        benchmark::DoNotOptimize(i.intensity.data());
    }
}

void layerRow(benchmark::State& state) {
    for (auto _ : state) {
        const LayerRow row(dioctahedralLayer(), Radiation::XRay, {1, 1}, grid);
        benchmark::DoNotOptimize(&row.onGrid(0));
    }
}

// One row of each six turned into one another (the smallest (h, k) of the
// six), with its ζ up to the sphere of 2 sin 32.5° / λ, Cu Kα1.
struct PowderRow {
    ReciprocalRow row;
    ZetaGrid grid;
};

std::vector<PowderRow> powderRows(const LayerModel& layer) {
    const double reach = 2 * std::sin(32.5 * std::numbers::pi / 180) / 1.5406;
    const double step = 0.002;
    std::vector<PowderRow> rows;
    const int most = static_cast<int>(std::ceil(reach * layer.a * 2));
    for (int h = -most; h <= most; ++h) {
        for (int k = -most; k <= most; ++k) {
            if ((h + k) % 2 != 0) continue;
            const double inPlane = (h * h + k * k / 3.0) / (layer.a * layer.a);
            if (inPlane > reach * reach) continue;
            bool smallest = true;
            for (int t = 1; t < 6; ++t) {
                const ReciprocalRow q = Relabeling{t, false}({h, k});
                smallest = smallest && !(q.h < h || (q.h == h && q.k < k));
            }
            if (!smallest) continue;
            const double zeta = layer.spacing * std::sqrt(reach * reach - inPlane);
            const auto points = static_cast<std::size_t>(2 * zeta / step) + 1;
            rows.push_back({{h, k}, {-zeta, step, points}});
        }
    }
    return rows;
}

void layerRowsOfPowder(benchmark::State& state) {
    const LayerModel& layer = dioctahedralLayer();
    const std::vector<PowderRow> rows = powderRows(layer);
    std::size_t points = 0;
    for (const PowderRow& r : rows) points += r.grid.points;
    for (auto _ : state) {
        for (const PowderRow& r : rows) {
            const LayerRow row(layer, Radiation::XRay, r.row, r.grid);
            benchmark::DoNotOptimize(&row.onGrid(0));
        }
    }
    state.counters["rows"] = static_cast<double>(rows.size());
    state.counters["points"] = static_cast<double>(points);
}

}  // namespace

BENCHMARK_CAPTURE(rows, 6/inf, 6, CrystalThickness::infinite())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rows, 12/inf, 12, CrystalThickness::infinite())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rows, 54/inf, 54, CrystalThickness::infinite())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rows, 6/40, 6, CrystalThickness::layers(40))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rows, 12/40, 12, CrystalThickness::layers(40))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rows, 54/40, 54, CrystalThickness::layers(40))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rows, 54/lognormal, 54, CrystalThickness::lognormal(40, 0.5))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rows, 54/inf/powder, 54, CrystalThickness::infinite(), 0.1, Averaging::Powder)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rows, 54/40/powder, 54, CrystalThickness::layers(40), 0.1, Averaging::Powder)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rows, 54/lognormal/few-faults, 54, CrystalThickness::lognormal(40, 0.5), 0.001)->Unit(benchmark::kMicrosecond);
BENCHMARK(layerRow)->Name("layer-row")->Unit(benchmark::kMicrosecond);
BENCHMARK(layerRowsOfPowder)->Name("layer-row/powder")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
