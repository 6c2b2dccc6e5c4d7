// The whole-pattern fit of kerv quantify: a Cu Kα pattern 5–65° 2θ at 0.02°
// with Poisson noise of a mixture of four components of the dioctahedral
// layer, fitted for the fractions, a Chebyshev background of 12 terms with
// the low-angle rise, the zero shift, Caglioti's W and U, η and
// March–Dollase, from a start off the truth: four ordered polytypes (2M1,
// 1M, 3T, 2M2) once their reflections are made, and 2M1 with faults (p
// fitted too), 1Md, 1M and 3T, the rows of the chains made in the fit. CPU
// time is what the target is set in.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "kerv/polytype_reflections.h"
#include "kerv/polytype_structure.h"
#include "kerv/powder_fit.h"
#include "kerv/stacking_rule.h"
#include "kerv/standard_polytypes.h"

namespace {

struct Mixture {
    std::vector<kerv::PowderComponent> components;
    std::vector<double> twoTheta, counts;
};

kerv::PowderComponent ordered(const char* name) {
    const double reach = 2 * std::sin(37.0 * M_PI / 180) / 1.540562;
    const kerv::PolytypeStructure structure = kerv::stackLayers(kerv::dioctahedralLayer(), *kerv::polytypeSymbols(name));
    return kerv::orderedComponent(name, kerv::polytypeReflections(structure, reach));
}

std::vector<kerv::PowderComponent> orderedFour() { return {ordered("2M1"), ordered("1M"), ordered("3T"), ordered("2M2")}; }

std::vector<kerv::PowderComponent> withChains(double p) {
    const std::vector<int> period{2, 4};
    return {kerv::chainComponent("2M1(p)", kerv::dioctahedralLayer(),
                                 [period](double q) { return kerv::faultedStacking(period, q, kerv::FaultKinds::Thirds); },
                                 kerv::FitParameter{"p", p, 1e-4, 0.5, true, {}}),
            kerv::chainComponent("1Md", kerv::dioctahedralLayer(),
                                 [](double) { return kerv::randomStacking({1.0 / 3, 0, 1.0 / 3, 0, 1.0 / 3, 0}); },
                                 std::nullopt),
            ordered("1M"), ordered("3T")};
}

// The parameters of each component as made: p 0.05 for a faulted one, then
// crystals without end.
std::vector<double> ownOf(const kerv::PowderComponent& c) {
    std::vector<double> own;
    for (const kerv::FitParameter& p : c.parameters) own.push_back(p.name == "p" ? 0.05 : 0);
    return own;
}

Mixture mixture(std::vector<kerv::PowderComponent> components) {
    Mixture m;
    for (int i = 0; i <= 3000; ++i) m.twoTheta.push_back(5 + 0.02 * i);
    m.components = std::move(components);
    kerv::FitState truth;
    truth.conditions.profile = kerv::PowderProfile::caglioti(0.01, 0, 0.012, 0.5);
    truth.conditions.zeroShift = 0.03;
    truth.conditions.marchDollase = 0.85;
    const double shares[] = {0.4, 0.3, 0.2, 0.1};
    m.counts.assign(m.twoTheta.size(), 0.0);
    std::vector<std::vector<double>> parts;
    double top = 0;
    for (const kerv::PowderComponent& c : m.components) {
        parts.push_back(c.pattern(ownOf(c), truth, m.twoTheta));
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

void fit(benchmark::State& state, const Mixture& m, std::vector<kerv::PowderComponent> start) {
    kerv::PowderFitSetup setup;
    setup.components = std::move(start);
    setup.start.conditions.profile = kerv::PowderProfile::caglioti(0, 0, 0.01, 0.5);
    setup.start.conditions.marchDollase = 0.9;
    setup.instrument.zero = setup.instrument.width = setup.instrument.marchDollase = true;
    setup.moveAssumptions = false;
    double first = 0;
    for (auto _ : state) {
        const kerv::PowderFit fit = kerv::fitPowder(setup, m.twoTheta, m.counts, {});
        first = fit.fractions[0].value;
        state.counters["chi2"] = fit.chiSquared;
    }
    if (!(std::abs(first - 0.4) < 0.02)) {
        std::fprintf(stderr, "the fit does not find the mixture: %g\n", first);
        std::exit(1);
    }
}

void fourOrdered(benchmark::State& state) { fit(state, mixture(orderedFour()), orderedFour()); }
void faultedDisorderedAndOrdered(benchmark::State& state) { fit(state, mixture(withChains(0.05)), withChains(0.08)); }

BENCHMARK(fourOrdered)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(3);
BENCHMARK(faultedDisorderedAndOrdered)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
