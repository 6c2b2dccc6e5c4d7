// The fault probability fitted to observed rows, against rows made here
// with the engine's own chains (stacking_rows.h), with noise: a faulted 2M1
// gives its p back, an ordered crystal none, and the ordered limit of the
// model is the ranking's own |F|² at its reflections.
#include "kerv/disorder_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kerv/stacking_chain.h"
#include "kerv/stacking_rows.h"

namespace kerv {
namespace {

const std::vector<ReciprocalRow> rowsMeasured = {{0, 2}, {1, 1}, {-1, 1}, {0, 4}, {2, 2}, {-2, 2}};

// A crystal without end of the dioctahedral layer with the chain `rule`,
// measured on the rows over |ζ| ≤ 3 every `step` (a dense profile: each
// point the diffuse intensity there, a sharp reflection's weight spread over
// the point nearest it), with a relative noise, σ given.
std::vector<Observation> profileOf(const StackingRule& rule, int layers, double step, double noise) {
    const StackingChain chain(rule);
    std::mt19937 random(7);
    std::normal_distribution<double> gauss;
    const auto points = static_cast<std::size_t>(std::lround(6 / step)) + 1;
    std::vector<Observation> observed;
    for (const ReciprocalRow row : rowsMeasured) {
        const LayerRow layerRow(dioctahedralLayer(), Radiation::XRay, row, {-3, step, points});
        const RowIntensity i = rowIntensity(chain, layerRow, CrystalThickness::infinite(), {});
        std::vector<double> values = i.intensity;
        for (const SharpReflection& s : i.sharp) {
            const auto at = static_cast<std::size_t>(std::lround((s.zeta + 3) / step));
            if (at < points) values[at] += s.weight / step;
        }
        const double floor = 1e-3 * *std::max_element(values.begin(), values.end());
        for (std::size_t k = 0; k < points; ++k) {
            const double sigma = noise * values[k] + floor;
            observed.push_back({row, layers * (-3 + step * double(k)), values[k] + sigma * gauss(random), sigma});
        }
    }
    return observed;
}

// The sharp reflections of an ordered crystal, as a list of integrated
// intensities with a relative noise.
std::vector<Observation> reflectionsOf(std::span<const int> rtw, double noise) {
    const StackingChain chain(orderedStacking(rtw));
    const auto layers = static_cast<double>(rtw.size());
    std::mt19937 random(11);
    std::normal_distribution<double> gauss;
    std::vector<Observation> observed;
    for (const ReciprocalRow row : rowsMeasured) {
        const LayerRow layerRow(dioctahedralLayer(), Radiation::XRay, row, {-3, 0.5, 13});
        for (const SharpReflection& s : rowIntensity(chain, layerRow, CrystalThickness::infinite(), {}).sharp) {
            const double sigma = noise * s.weight + 1e-6;
            observed.push_back({row, layers * s.zeta, s.weight + sigma * gauss(random), sigma});
        }
    }
    return observed;
}

// The crystal as the rows above make it: as given, unrelabeled, with the
// layer's own stagger. (A faulted crystal without end holds every
// orientation its faults reach alike, so that its reflections are those of a
// three-fold twin, which no single candidate of its period places.)
LayerFit asMade() {
    LayerFit placement;
    placement.placed = true;
    placement.stagger = dioctahedralLayer().stagger;
    return placement;
}

struct Patterns {
    LayerPattern ranked, every;
    Patterns(int layers, const std::vector<Observation>& observed)
        : ranked(layers, observed, dioctahedralLayer(), {}),
          every(layers, observed, dioctahedralLayer(), {.keepOffLattice = true}) {}
};

TEST(DisorderFit, FaultedTwoM1GivesItsProbabilityBack) {
    const std::vector<int> twoM1 = {2, 4};
    for (const double p : {0.05, 0.15}) {
        SCOPED_TRACE(p);
        const Patterns patterns(2, profileOf(faultedStacking(twoM1, p, FaultKinds::Thirds), 2, 0.01, 0.03));
        const DisorderFit fit = fitDisorder(patterns.every, asMade(), twoM1, FaultKinds::Thirds);
        ASSERT_TRUE(fit.placed);
        EXPECT_NEAR(fit.probability, p, 0.01);
        EXPECT_GT(fit.uncertainty, 0);
        EXPECT_LT(fit.uncertainty, 0.01);
        EXPECT_LT(fit.r1, fit.orderedR1);
        EXPECT_TRUE(fit.significant);
        EXPECT_EQ(fit.calculated.size(), patterns.every.usedObservations().size());
    }
}

TEST(DisorderFit, FaultsOfEverySixtyDegreesComeBack) {
    const std::vector<int> twoM1 = {2, 4};
    const Patterns patterns(2, profileOf(faultedStacking(twoM1, 0.08, FaultKinds::Sixths), 2, 0.01, 0.03));
    const DisorderFit fit = fitDisorder(patterns.every, asMade(), twoM1, FaultKinds::Sixths);
    ASSERT_TRUE(fit.placed);
    EXPECT_EQ(fit.kinds, FaultKinds::Sixths);
    EXPECT_NEAR(fit.probability, 0.08, 0.01);
}

TEST(DisorderFit, OrderedCrystalHasNoFaults) {
    const std::vector<int> twoM1 = {2, 4};
    const Patterns patterns(2, reflectionsOf(twoM1, 0.01));
    const DisorderFit fit = fitDisorder(patterns.every, patterns.ranked.fit(twoM1), twoM1, FaultKinds::Thirds);
    ASSERT_TRUE(fit.placed);
    EXPECT_LT(fit.probability, 0.005);
    EXPECT_NEAR(fit.r1, fit.orderedR1, 0.005);
    EXPECT_FALSE(fit.significant);
}

// p = 0 is the ordered crystal the ranking placed: its sharp reflections,
// |F_cell|² / N² per layer, are the ranking's |F|² over N², however the
// candidate was read, relabeled and staggered.
TEST(DisorderFit, OrderedLimitIsTheRankingsModel) {
    const std::vector<std::vector<int>> polytypes = {{2, 4}, {1, 5}, {2, 2, 2}, {0, 0, 2, 4}, {0, 2, 1, 3}};
    for (const std::vector<int>& rtw : polytypes) {
        SCOPED_TRACE(::testing::PrintToString(rtw));
        const auto n = static_cast<int>(rtw.size());
        const Patterns patterns(n, reflectionsOf(rtw, 0));
        const LayerFit placement = patterns.ranked.fit(rtw);
        ASSERT_TRUE(placement.placed);
        const std::vector<double> ranking = patterns.every.intensitiesAt(
            rtw, placement.reversed, placement.relabeling, placement.stagger, placement.relation);
        const std::vector<double> chain = faultedIntensitiesAt(patterns.every, placement, rtw, 0, FaultKinds::Thirds);
        ASSERT_EQ(chain.size(), ranking.size());
        double largest = 0;
        for (const double v : ranking) largest = std::max(largest, v);
        for (std::size_t i = 0; i < chain.size(); ++i) {
            EXPECT_NEAR(chain[i] * n * n, ranking[i], 1e-6 * largest) << "observation " << i;
        }
    }
}

TEST(DisorderFit, NothingToFitIsNotPlaced) {
    const std::vector<int> twoM1 = {2, 4};
    const std::vector<Observation> none;
    const Patterns empty(2, none);
    EXPECT_FALSE(fitDisorder(empty.every, asMade(), twoM1, FaultKinds::Thirds).placed);
    const Patterns patterns(2, reflectionsOf(twoM1, 0.01));
    LayerFit reflected = patterns.ranked.fit(twoM1);
    reflected.relation = LayerRelation::Reflection;
    EXPECT_FALSE(fitDisorder(patterns.every, reflected, twoM1, FaultKinds::Thirds).placed);
}

}  // namespace
}  // namespace kerv
