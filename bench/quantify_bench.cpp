// The whole-pattern fit of kerv quantify: a mixture of four ordered
// polytypes of the dioctahedral layer (2M1, 1M, 3T, 2M2), a Cu Kα pattern
// 5–65° 2θ at 0.02° with Poisson noise, fitted for the fractions, a
// Chebyshev background of 12 terms with the low-angle rise, the zero shift,
// Caglioti's W and U, η and March–Dollase, from a start off the truth;
// once the reflections are made. CPU time is what the target is set in.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "kerv/polytype_reflections.h"
#include "kerv/polytype_structure.h"
#include "kerv/powder_fit.h"
#include "kerv/standard_polytypes.h"

namespace {

struct Mixture {
    std::vector<kerv::PowderComponent> components;
    std::vector<double> twoTheta, counts;
};

Mixture mixture() {
    Mixture m;
    for (int i = 0; i <= 3000; ++i) m.twoTheta.push_back(5 + 0.02 * i);
    const double reach = 2 * std::sin(37.0 * M_PI / 180) / 1.540562;
    for (const char* name : {"2M1", "1M", "3T", "2M2"}) {
        const kerv::PolytypeStructure structure = kerv::stackLayers(kerv::dioctahedralLayer(), *kerv::polytypeSymbols(name));
        m.components.push_back(kerv::orderedComponent(name, kerv::polytypeReflections(structure, reach)));
    }
    kerv::FitState truth;
    truth.conditions.profile = kerv::PowderProfile::caglioti(0.01, 0, 0.012, 0.5);
    truth.conditions.zeroShift = 0.03;
    truth.conditions.marchDollase = 0.85;
    const double shares[] = {0.4, 0.3, 0.2, 0.1};
    m.counts.assign(m.twoTheta.size(), 0.0);
    std::vector<std::vector<double>> parts;
    double top = 0;
    for (const kerv::PowderComponent& c : m.components) {
        parts.push_back(c.pattern({}, truth, m.twoTheta));
        for (const double v : parts.back()) top = std::max(top, v);
    }
    std::mt19937 random(7);
    for (std::size_t i = 0; i < m.twoTheta.size(); ++i) {
        double y = 150 + 2000 * std::pow(5 / m.twoTheta[i], 2);
        for (std::size_t c = 0; c < parts.size(); ++c) y += shares[c] * parts[c][i] * 20000 / top;
        m.counts[i] = static_cast<double>(std::poisson_distribution<long>(y)(random));
    }
    return m;
}

void fourComponents(benchmark::State& state) {
    const Mixture m = mixture();
    kerv::PowderFitSetup setup;
    setup.components = m.components;
    setup.start.conditions.profile = kerv::PowderProfile::caglioti(0, 0, 0.01, 0.5);
    setup.start.conditions.marchDollase = 0.9;
    setup.instrument.zero = setup.instrument.width = setup.instrument.marchDollase = true;
    double first = 0;
    for (auto _ : state) {
        const kerv::PowderFit fit = kerv::fitPowder(setup, m.twoTheta, m.counts, {});
        first = fit.fractions[0].value;
        if (std::getenv("KERV_FIT_TRACE")) for (const auto& f : fit.fractions) std::fprintf(stderr, "%s %g %g\n", f.name.c_str(), f.value, f.uncertainty);
        benchmark::DoNotOptimize(first);
        state.counters["chi2"] = fit.chiSquared;
    }
    if (!(std::abs(first - 0.4) < 0.02)) {
        std::fprintf(stderr, "the fit does not find the mixture: %g\n", first);
        std::exit(1);
    }
}

BENCHMARK(fourComponents)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
