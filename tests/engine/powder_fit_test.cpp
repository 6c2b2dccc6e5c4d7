// The whole-pattern fit of powder patterns: mixtures made here from the
// engine with Poisson noise come back within their standard uncertainties,
// with a χ² near 1; the correlation warning for components a pattern cannot
// tell apart; the cell stretched as the reflections of a larger cell; the
// weighting told from the pattern; and the faults of a setup.
#include "kerv/powder_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kerv/polytype_structure.h"
#include "kerv/stacking_rule.h"
#include "kerv/standard_polytypes.h"

namespace kerv {
namespace {

std::vector<double> anglesFrom(double from, double to, double step) {
    std::vector<double> angles;
    for (int i = 0; from + i * step <= to + 1e-9; ++i) angles.push_back(from + i * step);
    return angles;
}

double reachOf(double top) { return 2 * std::sin((top + 4) / 2 * std::numbers::pi / 180) / 1.540562; }

PowderComponent component(const LayerModel& layer, const std::string& name, double top) {
    return orderedComponent(name, polytypeReflections(stackLayers(layer, *polytypeSymbols(name)), reachOf(top)));
}

// The instrument the mixtures are made with.
FitState truth() {
    FitState state;
    state.conditions.profile = PowderProfile::caglioti(0.01, 0, 0.012, 0.4);
    state.conditions.zeroShift = 0.025;
    state.conditions.marchDollase = 0.85;
    return state;
}

// Counts of a mixture of `shares` (on the components' own patterns, as the
// fit reports them) on a background with a low-angle rise, peaks of about
// `peak` counts, with Poisson noise of `seed`.
std::vector<double> mixtureCounts(const std::vector<PowderComponent>& parts, const std::vector<double>& shares,
                                  const std::vector<double>& angles, double peak, unsigned seed) {
    std::vector<std::vector<double>> patterns;
    double top = 0;
    for (const PowderComponent& c : parts) {
        patterns.push_back(c.pattern({}, truth(), angles));
        for (const double v : patterns.back()) top = std::max(top, v);
    }
    std::mt19937 random(seed);
    std::vector<double> counts;
    for (std::size_t i = 0; i < angles.size(); ++i) {
        double y = 100 + 1500 * std::pow(angles.front() / angles[i], 2);
        for (std::size_t c = 0; c < parts.size(); ++c) y += shares[c] * patterns[c][i] * peak / top;
        counts.push_back(static_cast<double>(std::poisson_distribution<long>(y)(random)));
    }
    return counts;
}

PowderFitSetup setupOf(std::vector<PowderComponent> parts) {
    PowderFitSetup setup;
    setup.components = std::move(parts);
    setup.start.conditions.profile = PowderProfile::caglioti(0, 0, 0.01, 0.5);
    setup.start.conditions.marchDollase = 0.9;
    setup.instrument.zero = setup.instrument.width = setup.instrument.marchDollase = true;
    setup.chebyshevTerms = 6;
    return setup;
}

TEST(PowderFit, AMixtureComesBackWithinItsUncertaintiesAndChiSquaredNearOne) {
    const LayerModel layer = dioctahedralLayer();
    const std::vector<double> angles = anglesFrom(16, 40, 0.03);
    const std::vector<PowderComponent> parts = {component(layer, "2M1", 40), component(layer, "1M", 40),
                                                component(layer, "3T", 40)};
    const std::vector<double> shares = {0.55, 0.3, 0.15};
    const PowderFitSetup setup = setupOf(parts);
    double chiSquared = 0;
    const int seeds = 4;
    for (int seed = 1; seed <= seeds; ++seed) {
        const std::vector<double> counts = mixtureCounts(parts, shares, angles, 8000, static_cast<unsigned>(seed));
        const PowderFit fit = fitPowder(setup, angles, counts, {});
        EXPECT_TRUE(fit.converged);
        EXPECT_EQ(fit.weighting, PowderWeighting::Counts);
        ASSERT_EQ(fit.fractions.size(), 3u);
        double sum = 0;
        for (std::size_t c = 0; c < 3; ++c) {
            const FitValue& f = fit.fractions[c];
            sum += f.value;
            EXPECT_GT(f.uncertainty, 0) << f.name;
            EXPECT_LT(std::abs(f.value - shares[c]), 3 * f.uncertainty)
                << "seed " << seed << ": " << f.name << " " << f.value << " ± " << f.uncertainty;
        }
        EXPECT_NEAR(sum, 1, 1e-12);
        for (const FitValue& p : fit.parameters) {
            if (p.name == "zero") {
                EXPECT_LT(std::abs(p.value - 0.025), 3 * p.uncertainty + 1e-4) << p.value;
            } else if (p.name == "march-dollase") {
                EXPECT_LT(std::abs(p.value - 0.85), 3 * p.uncertainty + 1e-4) << p.value;
            }
        }
        EXPECT_TRUE(fit.correlated.empty()) << fit.correlated.front().first << " " << fit.correlated.front().second;
        // The curves add up: each component and the background make the calculated pattern.
        for (std::size_t i = 0; i < angles.size(); i += 97) {
            double y = fit.backgroundCurve[i];
            for (const std::vector<double>& curve : fit.componentCurves) y += curve[i];
            EXPECT_NEAR(y, fit.calculated[i], 1e-9 * std::abs(fit.calculated[i]));
            EXPECT_EQ(fit.difference[i], fit.observed[i] - fit.calculated[i]);
        }
        chiSquared += fit.chiSquared;
    }
    // Poisson counts weighed by 1/counts: the residuals are what the
    // uncertainties say they are.
    EXPECT_NEAR(chiSquared / seeds, 1, 0.1);
}

TEST(PowderFit, AFaultedPeriodAndADisorderedStackComeBackWithTheFaultProbability) {
    // 60 % 2M1 with faults at p = 0.05 and 40 % 1Md, through the rows of
    // their chains: the shares and p within three standard uncertainties.
    const LayerModel layer = dioctahedralLayer();
    const std::vector<double> angles = anglesFrom(18, 36, 0.03);
    const std::vector<int> period = *polytypeSymbols("2M1");
    const auto faulted = [period](double p) { return faultedStacking(period, p, FaultKinds::Thirds); };
    const auto disordered = [](double) { return randomStacking({1.0 / 3, 0, 1.0 / 3, 0, 1.0 / 3, 0}); };
    FitParameter truthP{"p", 0.05, 1e-4, 0.5, true, {}};
    const std::vector<PowderComponent> made = {chainComponent("2M1(p)", layer, faulted, truthP),
                                               chainComponent("1Md", layer, disordered, std::nullopt)};
    std::vector<std::vector<double>> patterns;
    double top = 0;
    const std::vector<std::vector<double>> own = {{0.05, 0}, {0}};  // p and the thickness (none: without end)
    for (std::size_t c = 0; c < made.size(); ++c) {
        patterns.push_back(made[c].pattern(own[c], truth(), angles));
        for (const double v : patterns.back()) top = std::max(top, v);
    }
    std::mt19937 random(11);
    std::vector<double> counts;
    for (std::size_t i = 0; i < angles.size(); ++i) {
        const double y = 300 + (0.6 * patterns[0][i] + 0.4 * patterns[1][i]) * 8000 / top;
        counts.push_back(static_cast<double>(std::poisson_distribution<long>(y)(random)));
    }
    FitParameter startP{"p", 0.08, 1e-4, 0.5, true, {0.02}};
    PowderFitSetup setup = setupOf({chainComponent("2M1(p)", layer, faulted, startP),
                                    chainComponent("1Md", layer, disordered, std::nullopt)});
    setup.start = truth();
    setup.instrument = {};
    setup.instrument.zero = true;
    setup.chebyshevTerms = 3;
    const PowderFit fit = fitPowder(setup, angles, counts, {});
    ASSERT_EQ(fit.fractions.size(), 2u);
    EXPECT_LT(std::abs(fit.fractions[0].value - 0.6), 3 * fit.fractions[0].uncertainty)
        << fit.fractions[0].value << " ± " << fit.fractions[0].uncertainty;
    ASSERT_EQ(fit.parameters.front().name, "2M1(p) p");
    EXPECT_LT(std::abs(fit.parameters.front().value - 0.05), 3 * fit.parameters.front().uncertainty)
        << fit.parameters.front().value << " ± " << fit.parameters.front().uncertainty;
    // The assumptions moved: p held at 0.02 moves the shares and fits
    // worse; crystals of 25 layers (the shares and background alone
    // refitted) fit worse than those without end that made the pattern;
    // March–Dollase, not fitted, is held at 0.8 of its value.
    const auto shift = [&](const std::string& name) {
        const auto found = std::find_if(fit.shifts.begin(), fit.shifts.end(),
                                        [&](const FractionShift& s) { return s.parameter == name; });
        EXPECT_NE(found, fit.shifts.end()) << name;
        return found == fit.shifts.end() ? FractionShift{} : *found;
    };
    const FractionShift faults = shift("2M1(p) p");
    EXPECT_EQ(faults.held, 0.02);
    EXPECT_GT(faults.rwp, fit.rwp);
    ASSERT_EQ(faults.fractions.size(), 2u);
    EXPECT_GT(std::abs(faults.fractions[0] - fit.fractions[0].value), fit.fractions[0].uncertainty);
    const FractionShift thin = shift("1Md thickness");
    EXPECT_EQ(thin.held, 25);
    EXPECT_GT(thin.rwp, fit.rwp);
    EXPECT_NEAR(shift("march-dollase").held, 0.8 * 0.85, 1e-12);
}

TEST(PowderFit, TrioctahedralOneLayerAndThreeLayerPolytypesCannotBeToldApart) {
    // The trioctahedral 1M and 3T share nearly every line: the fit says so,
    // where the dioctahedral 2M1 and 1M of the same pattern it does not.
    const std::vector<double> angles = anglesFrom(16, 40, 0.03);
    const LayerModel trioctahedral = trioctahedralLayer();
    const std::vector<PowderComponent> tri = {component(trioctahedral, "1M", 40), component(trioctahedral, "3T", 40)};
    const PowderFit fit = fitPowder(setupOf(tri), angles, mixtureCounts(tri, {0.7, 0.3}, angles, 8000, 3), {});
    ASSERT_EQ(fit.correlated.size(), 1u);
    EXPECT_EQ(fit.correlated[0].first, "1M");
    EXPECT_EQ(fit.correlated[0].second, "3T");
    EXPECT_LT(fit.correlated[0].correlation, -0.9);
    ASSERT_EQ(fit.names.size(), fit.correlation.size());
    EXPECT_EQ(fit.correlation[0][0], 1);
}

TEST(PowderFit, TheCellStretchedIsTheCellOfTheReflectionsStretched) {
    // The reciprocal lattice of the net scaled by 1.01 and the spacing by
    // 0.985, against the reflections of that cell made from the atoms: the
    // same rings, their intensities apart by the scattering factors taken at
    // the 1/d of the unstretched cell (about 1 %; a ring misplaced by the
    // stretch is off by its whole height).
    const LayerModel layer = dioctahedralLayer();
    const PolytypeStructure structure = stackLayers(layer, *polytypeSymbols("2M1"));
    const double a = std::hypot(structure.cell[0][0], structure.cell[0][1]);
    const double b = std::hypot(structure.cell[1][0], structure.cell[1][1]);
    const double d = structure.cell[2][2] / 2;
    const std::vector<double> angles = anglesFrom(5, 50, 0.02);
    FitState stretched = truth();
    stretched.netScale = 1.01;
    stretched.spacingScale = 0.985;
    const std::vector<double> fitted = orderedComponent("2M1", polytypeReflections(structure, reachOf(50))).pattern({}, stretched, angles);
    const PowderSource larger =
        powderSourceOf(polytypeReflections(structure, reachOf(50), CellScaling{1.01 * a, 1.01 * b, 0.985 * d}));
    const std::vector<double> made = powderPattern(larger, truth().conditions, angles);
    double top = 0, worst = 0;
    for (std::size_t i = 0; i < angles.size(); ++i) {
        top = std::max(top, made[i]);
        worst = std::max(worst, std::abs(made[i] - fitted[i]));
    }
    EXPECT_LT(worst, 0.02 * top);
}

TEST(PowderFit, TheWeightingIsToldFromThePattern) {
    struct Case {
        std::vector<double> counts, sigma;
        PowderWeighting weighting;
    };
    for (const Case& c : std::vector<Case>{
             {{10, 20, 30}, {3, 4, 5}, PowderWeighting::Sigma},
             {{10, 0, 30}, {}, PowderWeighting::Counts},
             {{10, 20.5, 30}, {}, PowderWeighting::Uniform},  // scaled counts
             {{10, -2, 30}, {}, PowderWeighting::Uniform},    // a background subtracted
         }) {
        EXPECT_EQ(weightingOf(c.counts, c.sigma), c.weighting);
    }
}

TEST(PowderFit, TheMeanThicknessOfEachChainComesBackWithinItsUncertainty) {
    // 2M1 in crystals of 30 layers and 1Md in crystals of 12 (lognormal,
    // σ 0.5), fitted from 20 layers each: the shares and both means within
    // three standard uncertainties.
    const LayerModel layer = dioctahedralLayer();
    const std::vector<double> angles = anglesFrom(19, 35, 0.04);
    const std::vector<int> period = *polytypeSymbols("2M1");
    const auto ordered = [period](double) { return faultedStacking(period, 0, FaultKinds::Thirds); };
    const auto disordered = [](double) { return randomStacking({1.0 / 3, 0, 1.0 / 3, 0, 1.0 / 3, 0}); };
    const auto crystals = [](double mean) { return ChainThickness{mean, 0.5, 2, 500, true, {}}; };
    const std::vector<PowderComponent> made = {chainComponent("2M1", layer, ordered, std::nullopt, crystals(30)),
                                               chainComponent("1Md", layer, disordered, std::nullopt, crystals(12))};
    const std::vector<double> means = {30, 12};
    std::vector<std::vector<double>> patterns;
    double top = 0;
    for (std::size_t c = 0; c < made.size(); ++c) {
        patterns.push_back(made[c].pattern(std::vector<double>{means[c]}, truth(), angles));
        for (const double v : patterns.back()) top = std::max(top, v);
    }
    std::mt19937 random(5);
    std::vector<double> counts;
    for (std::size_t i = 0; i < angles.size(); ++i) {
        const double y = 300 + (0.6 * patterns[0][i] + 0.4 * patterns[1][i]) * 8000 / top;
        counts.push_back(static_cast<double>(std::poisson_distribution<long>(y)(random)));
    }
    PowderFitSetup setup = setupOf({chainComponent("2M1", layer, ordered, std::nullopt, crystals(20)),
                                    chainComponent("1Md", layer, disordered, std::nullopt, crystals(20))});
    setup.start = truth();
    setup.instrument = {};
    setup.instrument.zero = true;
    setup.chebyshevTerms = 3;
    const PowderFit fit = fitPowder(setup, angles, counts, {});
    EXPECT_TRUE(fit.converged);
    ASSERT_EQ(fit.fractions.size(), 2u);
    EXPECT_LT(std::abs(fit.fractions[0].value - 0.6), 3 * fit.fractions[0].uncertainty)
        << fit.fractions[0].value << " ± " << fit.fractions[0].uncertainty;
    for (std::size_t c = 0; c < made.size(); ++c) {
        const std::string name = made[c].name + " thickness";
        const auto found = std::find_if(fit.parameters.begin(), fit.parameters.end(),
                                        [&](const FitValue& v) { return v.name == name; });
        ASSERT_NE(found, fit.parameters.end()) << name;
        EXPECT_TRUE(found->fitted);
        EXPECT_GT(found->uncertainty, 0) << name;
        EXPECT_LT(std::abs(found->value - means[c]), 3 * found->uncertainty)
            << name << " " << found->value << " ± " << found->uncertainty;
    }
}

TEST(PowderFit, ASetupThatCannotBeFittedIsRefused) {
    const LayerModel layer = dioctahedralLayer();
    const std::vector<double> angles = anglesFrom(20, 30, 0.05);
    const std::vector<double> counts(angles.size(), 10.0);
    PowderFitSetup none = setupOf({});
    EXPECT_THROW(fitPowder(none, angles, counts, {}), std::invalid_argument);
    PowderFitSetup one = setupOf({component(layer, "1M", 30)});
    EXPECT_THROW(fitPowder(one, angles, std::vector<double>(3, 1.0), {}), std::invalid_argument);
    one.weighting = PowderWeighting::Sigma;
    EXPECT_THROW(fitPowder(one, angles, counts, {}), std::invalid_argument);
    one.weighting.reset();
    one.chebyshevTerms = 41;
    EXPECT_THROW(fitPowder(one, angles, counts, {}), std::invalid_argument);
    one.chebyshevTerms = 40;
    EXPECT_THROW(fitPowder(one, std::vector<double>(angles.begin(), angles.begin() + 30),
                           std::vector<double>(counts.begin(), counts.begin() + 30), {}),
                 std::invalid_argument);  // more free parameters than points
    // Crystals of a chain outside what a lognormal or the fit can take.
    const auto chain = [](double) { return randomStacking({1.0 / 3, 0, 1.0 / 3, 0, 1.0 / 3, 0}); };
    for (const ChainThickness& wrong : {ChainThickness{20, 0, 2, 500, true, {}}, ChainThickness{20, 2.5, 2, 500, true, {}},
                                        ChainThickness{600, 0.5, 2, 500, true, {}}, ChainThickness{20, 0.5, 0.5, 500, true, {}}}) {
        EXPECT_THROW(chainComponent("1Md", layer, chain, std::nullopt, wrong), std::invalid_argument)
            << wrong.mean << " " << wrong.sigma << " " << wrong.lower;
    }
}

}  // namespace
}  // namespace kerv
