// The powder pattern of an ordered polytype: a Cu Kα pattern 5–65° 2θ at
// 0.02° (3001 points) of 2M1 and of 6H built of the dioctahedral layer, with
// a Caglioti pseudo-Voigt (η = 0.5, its Lorentzian reaching every point) and
// with a Gaussian, once the reflections are made; and the making of the
// reflections (the structure factors of every atom of the cell).
//
// The same pattern of stacking chains through the rings of their rows
// (chain/STATES: 2M1 ordered, 1Md60, 2M1 p=0.1 faults=60 and a period of
// nine places with faults from every 60°, of 2, 6, 12 and 54 states;
// crystals without end, and lognormal:25:0.5 at 12 states), once the layer's
// transforms along the rows are made, and their making (chainRows, for
// crystals without end and for crystals of 40 layers).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "kerv/chain_powder.h"
#include "kerv/polytype_reflections.h"
#include "kerv/polytype_structure.h"
#include "kerv/powder.h"
#include "kerv/stacking_rule.h"

namespace {

std::vector<double> angles() {
    std::vector<double> twoTheta;
    for (int i = 0; i <= 3000; ++i) twoTheta.push_back(5 + 0.02 * i);
    return twoTheta;
}

const double largestInverseD = 2 * 0.5446 / 1.540562;  // 2θ = 66°, Cu Kα1

kerv::PolytypeReflections reflectionsOf(const std::vector<int>& rtw) {
    return kerv::polytypeReflections(kerv::stackLayers(kerv::dioctahedralLayer(), rtw), largestInverseD);
}

void pattern(benchmark::State& state, const std::vector<int>& rtw, double eta) {
    const kerv::PowderSource source = kerv::powderSourceOf(reflectionsOf(rtw));
    kerv::PowderConditions conditions;
    conditions.profile = kerv::PowderProfile::caglioti(0.02, -0.01, 0.01, eta);
    conditions.marchDollase = 0.8;
    const std::vector<double> twoTheta = angles();
    double sum = 0;
    for (auto _ : state) {
        const std::vector<double> counts = kerv::powderPattern(source, conditions, twoTheta);
        benchmark::DoNotOptimize(counts.data());
        sum = 0;
        for (const double c : counts) sum += c;
    }
    if (!(sum > 0)) {
        std::fprintf(stderr, "the pattern is empty\n");
        std::exit(1);
    }
    state.counters["sticks"] = static_cast<double>(source.sticks.size());
}

void reflections(benchmark::State& state, const std::vector<int>& rtw) {
    std::size_t lines = 0;
    for (auto _ : state) {
        const kerv::PolytypeReflections r = reflectionsOf(rtw);
        lines = r.reflections.size();
        benchmark::DoNotOptimize(lines);
    }
    state.counters["lines"] = static_cast<double>(lines);
}

kerv::PowderConditions chainConditions() {
    kerv::PowderConditions conditions;
    conditions.profile = kerv::PowderProfile::caglioti(0.02, -0.01, 0.01, 0.5);
    conditions.marchDollase = 0.8;
    return conditions;
}

kerv::StackingRule chainOf(int states) {
    switch (states) {
        case 2: return kerv::orderedStacking(std::vector{2, 4});
        case 6: return kerv::randomStacking({1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6});
        case 12: return kerv::faultedStacking(std::vector{2, 4}, 0.1, kerv::FaultKinds::Sixths);
        default: return kerv::faultedStacking(std::vector{0, 0, 2, 4, 2, 2, 4, 4, 2}, 0.1, kerv::FaultKinds::Sixths);
    }
}

void chain(benchmark::State& state, int states, kerv::CrystalThickness thickness) {
    const kerv::StackingChain chain(chainOf(states));
    if (chain.states().size() != static_cast<std::size_t>(states)) {
        state.SkipWithError("the chain has another number of states");
        return;
    }
    const std::vector<double> twoTheta = angles();
    const kerv::PowderConditions conditions = chainConditions();
    const kerv::ChainPowderRows rows(kerv::dioctahedralLayer(), conditions, twoTheta, std::nullopt, {},
                                     kerv::sharpnessThickness(thickness));
    for (auto _ : state) {
        const std::vector<double> counts = kerv::chainPowderPattern(rows, chain, thickness, conditions, twoTheta);
        benchmark::DoNotOptimize(counts.data());
    }
    std::size_t points = 0;
    for (const kerv::PowderRow& row : rows.rows()) points += row.transform.grid().points;
    state.counters["rows"] = static_cast<double>(rows.rows().size());
    state.counters["points"] = static_cast<double>(points);
}

void chainRows(benchmark::State& state, std::optional<double> thickness) {
    const std::vector<double> twoTheta = angles();
    const kerv::PowderConditions conditions = chainConditions();
    for (auto _ : state) {
        const kerv::ChainPowderRows rows(kerv::dioctahedralLayer(), conditions, twoTheta, std::nullopt, {}, thickness);
        benchmark::DoNotOptimize(rows.rows().data());
    }
}

BENCHMARK_CAPTURE(chain, 2, 2, kerv::CrystalThickness::infinite())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(chain, 6, 6, kerv::CrystalThickness::infinite())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(chain, 12, 12, kerv::CrystalThickness::infinite())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(chain, 54, 54, kerv::CrystalThickness::infinite())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(chain, 12/lognormal, 12, kerv::CrystalThickness::lognormal(25, 0.5))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(chainRows, inf, std::nullopt)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(chainRows, 40, 40.0)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(pattern, 2M1/pseudo-Voigt, std::vector<int>{2, 4}, 0.5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pattern, 2M1/Gaussian, std::vector<int>{2, 4}, 0.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pattern, 6H/pseudo-Voigt, std::vector<int>{1, 1, 1, 1, 1, 1}, 0.5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reflections, 2M1, std::vector<int>{2, 4})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reflections, 6H, std::vector<int>{1, 1, 1, 1, 1, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
