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

const CrystalThickness endless = CrystalThickness::infinite();
const std::vector<ReciprocalRow> rowsMeasured = {{0, 2}, {1, 1}, {-1, 1}, {0, 4}, {2, 2}, {-2, 2}};

// A crystal (without end unless given) of the dioctahedral layer with the chain `rule`,
// measured on the rows over |ζ| ≤ `reach` every `step` (a dense profile: each
// point the diffuse intensity there, a sharp reflection's weight spread over
// the point nearest it), with a relative noise and a floor of a thousandth
// of the row's largest (none without noise), σ given.
std::vector<Observation> profileOf(const StackingRule& rule, int layers, double step, double noise,
                                   const CrystalThickness& thickness = endless, double reach = 3) {
    const StackingChain chain(rule);
    std::mt19937 random(7);
    std::normal_distribution<double> gauss;
    const auto points = static_cast<std::size_t>(std::lround(2 * reach / step)) + 1;
    std::vector<Observation> observed;
    for (const ReciprocalRow row : rowsMeasured) {
        const LayerRow layerRow(dioctahedralLayer(), Radiation::XRay, row, {-reach, step, points});
        const RowIntensity i = rowIntensity(chain, layerRow, thickness, {});
        std::vector<double> values = i.intensity;
        for (const SharpReflection& s : i.sharp) {
            const auto at = static_cast<std::size_t>(std::lround((s.zeta + reach) / step));
            if (at < points) values[at] += s.weight / step;
        }
        const double floor = 1e-3 * *std::max_element(values.begin(), values.end());
        for (std::size_t k = 0; k < points; ++k) {
            const double sigma = noise * values[k] + floor;
            const double error = noise > 0 ? sigma * gauss(random) : 0.0;
            observed.push_back({row, layers * (-reach + step * double(k)), values[k] + error, sigma});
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
        const DisorderFit fit = fitDisorder(patterns.every, asMade(), twoM1, FaultKinds::Thirds, endless);
        ASSERT_TRUE(fit.placed);
        EXPECT_NEAR(fit.probability, p, 0.01);
        EXPECT_GT(fit.uncertainty, 0);
        EXPECT_LT(fit.uncertainty, 0.01);
        EXPECT_LT(fit.r1, fit.orderedR1);
        EXPECT_TRUE(fit.significant);
        EXPECT_EQ(fit.calculated.size(), patterns.every.usedObservations().size());
    }
}

// Crystals of 40 layers keep most of their layers in the orientation they
// start in: the ranking places the 2M1, and p comes back from its placement.
TEST(DisorderFit, FaultedThinCrystalsAsRanked) {
    const std::vector<int> twoM1 = {2, 4};
    const CrystalThickness thin = CrystalThickness::layers(40);
    const Patterns patterns(2, profileOf(faultedStacking(twoM1, 0.05, FaultKinds::Thirds), 2, 0.01, 0.03, thin));
    const LayerFit placement = patterns.ranked.fit(twoM1);
    ASSERT_TRUE(placement.placed);
    const DisorderFit fit = fitDisorder(patterns.every, placement, twoM1, FaultKinds::Thirds, thin);
    ASSERT_TRUE(fit.placed);
    EXPECT_NEAR(fit.probability, 0.05, 0.01);
    EXPECT_TRUE(fit.significant);
}

// The stretches of a profile of fine steps hold the intensity of the
// engine's rows there, the width of a step times it, for a crystal of each
// kind of thickness; a finite crystal on a short profile (whose weights
// the fit makes once for every p) and on a long one (summed over the pieces
// at each p).
TEST(DisorderFit, StretchesHoldTheRowsIntensity) {
    const std::vector<int> twoM1 = {2, 4};
    const double step = 0.002;
    const struct {
        CrystalThickness thickness;
        double reach;
    } cases[] = {{CrystalThickness::layers(20), 0.2},
                 {CrystalThickness::layers(20), 0.75},
                 {CrystalThickness::lognormal(12, 0.3), 0.75},
                 {CrystalThickness::infinite(), 0.75}};
    for (const auto& [thickness, reach] : cases) {
        SCOPED_TRACE(reach);
        const std::vector<Observation> observed =
            profileOf(faultedStacking(twoM1, 0.1, FaultKinds::Sixths), 2, step, 0, thickness, reach);
        const LayerPattern every(2, observed, dioctahedralLayer(), {.keepOffLattice = true});
        const std::vector<double> chain =
            faultedIntensitiesAt(every, asMade(), twoM1, 0.1, FaultKinds::Sixths, thickness);
        ASSERT_EQ(chain.size(), every.usedObservations().size());
        double largest = 0;
        for (const Observation& o : every.usedObservations()) largest = std::max(largest, o.intensity);
        for (std::size_t i = 0; i < chain.size(); ++i) {
            // The mean over a step lies below a peak's top by a few parts
            // in a thousand.
            EXPECT_NEAR(chain[i] / step, every.usedObservations()[i].intensity, 5e-3 * largest) << "observation " << i;
        }
    }
}

TEST(DisorderFit, FaultsOfEverySixtyDegreesComeBack) {
    const std::vector<int> twoM1 = {2, 4};
    const Patterns patterns(2, profileOf(faultedStacking(twoM1, 0.08, FaultKinds::Sixths), 2, 0.01, 0.03));
    const DisorderFit fit = fitDisorder(patterns.every, asMade(), twoM1, FaultKinds::Sixths, endless);
    ASSERT_TRUE(fit.placed);
    EXPECT_EQ(fit.kinds, FaultKinds::Sixths);
    EXPECT_NEAR(fit.probability, 0.08, 0.01);
}

TEST(DisorderFit, OrderedCrystalHasNoFaults) {
    const std::vector<int> twoM1 = {2, 4};
    const Patterns patterns(2, reflectionsOf(twoM1, 0.01));
    const DisorderFit fit = fitDisorder(patterns.every, patterns.ranked.fit(twoM1), twoM1, FaultKinds::Thirds, endless);
    ASSERT_TRUE(fit.placed);
    EXPECT_LT(fit.probability, 0.005);
    EXPECT_NEAR(fit.r1, fit.orderedR1, 0.005);
    EXPECT_FALSE(fit.significant);
}

// p = 0 is the ordered crystal the ranking placed: its sharp reflections,
// |F_cell|² / N² per layer, are the ranking's |F|² over N², however the
// candidate was read, relabeled and staggered.
// A reflection measured twice stands twice for the same stretch.
TEST(DisorderFit, OrderedLimitIsTheRankingsModel) {
    const std::vector<std::vector<int>> polytypes = {{2, 4}, {1, 5}, {2, 2, 2}, {0, 0, 2, 4}, {0, 2, 1, 3}};
    for (const std::vector<int>& rtw : polytypes) {
        SCOPED_TRACE(::testing::PrintToString(rtw));
        const auto n = static_cast<int>(rtw.size());
        std::vector<Observation> observed = reflectionsOf(rtw, 0);
        if (n == 2) observed.insert(observed.end(), observed.begin(), observed.begin() + 5);
        const Patterns patterns(n, observed);
        const LayerFit placement = patterns.ranked.fit(rtw);
        ASSERT_TRUE(placement.placed);
        const std::vector<double> ranking = patterns.every.intensitiesAt(
            rtw, placement.reversed, placement.relabeling, placement.stagger, placement.relation);
        const std::vector<double> chain = faultedIntensitiesAt(patterns.every, placement, rtw, 0, FaultKinds::Thirds, endless);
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
    EXPECT_FALSE(fitDisorder(empty.every, asMade(), twoM1, FaultKinds::Thirds, endless).placed);
    const Patterns patterns(2, reflectionsOf(twoM1, 0.01));
    LayerFit reflected = patterns.ranked.fit(twoM1);
    reflected.relation = LayerRelation::Reflection;
    EXPECT_FALSE(fitDisorder(patterns.every, reflected, twoM1, FaultKinds::Thirds, endless).placed);
}

}  // namespace
}  // namespace kerv
