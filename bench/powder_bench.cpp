// The powder pattern of an ordered polytype: a Cu Kα pattern 5–65° 2θ at
// 0.02° (3001 points) of 2M1 and of 6H built of the dioctahedral layer, with
// a Caglioti pseudo-Voigt (η = 0.5, its Lorentzian reaching every point) and
// with a Gaussian, once the reflections are made; and the making of the
// reflections (the structure factors of every atom of the cell).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kerv/polytype_reflections.h"
#include "kerv/polytype_structure.h"
#include "kerv/powder.h"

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

BENCHMARK_CAPTURE(pattern, 2M1/pseudo-Voigt, std::vector<int>{2, 4}, 0.5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pattern, 2M1/Gaussian, std::vector<int>{2, 4}, 0.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pattern, 6H/pseudo-Voigt, std::vector<int>{1, 1, 1, 1, 1, 1}, 0.5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reflections, 2M1, std::vector<int>{2, 4})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reflections, 6H, std::vector<int>{1, 1, 1, 1, 1, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
