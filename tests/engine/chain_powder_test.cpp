// The powder pattern of a stacking chain: an ordered chain through the rings
// of its rows against the sticks of the same polytype built atom by atom,
// the intensity of a disordered chain kept whatever the profile and the
// thickness, the sawtooth of a rod, and a mixture as the sum of its parts.
#include "kerv/chain_powder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "kerv/polytype_reflections.h"
#include "kerv/polytype_structure.h"
#include "kerv/stacking_rule.h"

namespace kerv {
namespace {

std::vector<double> grid(double from, double to, double step) {
    std::vector<double> angles;
    for (long i = 0; from + static_cast<double>(i) * step <= to + step / 2; ++i) {
        angles.push_back(from + static_cast<double>(i) * step);
    }
    return angles;
}

double rp(const std::vector<double>& observed, const std::vector<double>& calculated) {
    double misfit = 0, total = 0;
    for (std::size_t i = 0; i < observed.size(); ++i) {
        misfit += std::abs(observed[i] - calculated[i]);
        total += std::abs(observed[i]);
    }
    return misfit / total;
}

double area(const std::vector<double>& angles, const std::vector<double>& counts) {
    return std::accumulate(counts.begin(), counts.end(), 0.0) * (angles[1] - angles[0]);
}

// The sticks of the polytype built atom by atom (polytype_reflections.h).
std::vector<double> stickPattern(const std::vector<int>& rtw, const PowderConditions& conditions,
                                 const std::vector<double>& angles, double largestInverseD) {
    const PolytypeReflections lines = polytypeReflections(stackLayers(dioctahedralLayer(), rtw), largestInverseD);
    return powderPattern(powderSourceOf(lines), conditions, angles);
}

struct OrderedCase {
    const char* name;
    std::vector<int> rtw;
};

TEST(ChainPowder, AnOrderedChainGivesItsPolytypesSticks) {
    PowderConditions conditions;
    conditions.profile = PowderProfile::constant(0.02);
    conditions.marchDollase = 0.8;
    const std::vector<double> angles = grid(5, 65, 0.005);
    const ChainPowderRows rows(dioctahedralLayer(), conditions, angles);
    for (const OrderedCase& c : {OrderedCase{"1M", {0}}, OrderedCase{"2M1", {2, 4}}, OrderedCase{"3T", {2, 2, 2}},
                                 OrderedCase{"2M2", {1, 5}}}) {
        SCOPED_TRACE(c.name);
        const StackingChain chain(orderedStacking(c.rtw));
        const std::vector<double> rings =
            chainPowderPattern(rows, chain, CrystalThickness::infinite(), conditions, angles);
        const std::vector<double> sticks = stickPattern(c.rtw, conditions, angles, rows.largestInverseD());
        EXPECT_LE(rp(sticks, rings), 1e-4);
    }
}

// A net scaled away from b = √3 a parts the rows of an orbit: each at its own
// g_hk, with its own reflections. The transform of the layer is taken on the
// mean net, which is all that is left between the routes.
TEST(ChainPowder, AScaledCellMovesTheRingsOfEachRowOfAnOrbitApart) {
    PowderConditions conditions;
    conditions.profile = PowderProfile::constant(0.05);
    const std::vector<double> angles = grid(15, 40, 0.01);
    const CellScaling cell{5.2, 9.0, 10.0};
    const ChainPowderRows rows(dioctahedralLayer(), conditions, angles, std::nullopt, cell);
    const std::vector<int> rtw{2, 4};
    const std::vector<double> rings =
        chainPowderPattern(rows, StackingChain(orderedStacking(rtw)), CrystalThickness::infinite(), conditions, angles);
    const PolytypeReflections lines =
        polytypeReflections(stackLayers(dioctahedralLayer(), rtw), rows.largestInverseD(), cell);
    EXPECT_LE(rp(powderPattern(powderSourceOf(lines), conditions, angles), rings), 2e-4);
}

// A chain that forgets: 1Md, all of its intensity off the family rows diffuse.
TEST(ChainPowder, TheIntensityOfADisorderedChainIsKeptWhateverTheProfile) {
    const std::vector<double> angles = grid(2, 70, 0.02);
    PowderConditions narrow;
    narrow.profile = PowderProfile::constant(0.05);
    const ChainPowderRows rows(dioctahedralLayer(), narrow, angles);
    const StackingChain chain(randomStacking({1.0 / 3, 0, 1.0 / 3, 0, 1.0 / 3, 0}));
    const double reference = area(angles, chainPowderPattern(rows, chain, CrystalThickness::infinite(), narrow, angles));
    for (const PowderProfile& profile :
         {PowderProfile::constant(0.3), PowderProfile::constant(0.2, 0.5), PowderProfile::caglioti(0.02, -0.01, 0.01, 0.3)}) {
        PowderConditions wide = narrow;
        wide.profile = profile;
        const double sum = area(angles, chainPowderPattern(rows, chain, CrystalThickness::infinite(), wide, angles));
        EXPECT_NEAR(sum / reference, 1, 3e-3);
    }
}

// Crystals of a few layers spread each reflection along ζ; the intensity per
// layer, summed over the pattern, stays that of crystals without end (but
// for the Lorentz factor's change across the broadened reflections, steep
// at low angles, left out here).
TEST(ChainPowder, AFiniteThicknessBroadensTheReflectionsAndKeepsTheirIntensity) {
    const std::vector<double> angles = grid(12, 40, 0.02);
    PowderConditions conditions;
    conditions.profile = PowderProfile::constant(0.05);
    const StackingChain chain(faultedStacking(std::vector{2, 4}, 0.05, FaultKinds::Thirds));
    const ChainPowderRows without(dioctahedralLayer(), conditions, angles);
    const std::vector<double> endless = chainPowderPattern(without, chain, CrystalThickness::infinite(), conditions, angles);
    // The basal reflection of ζ = 2 (the 004 of 2M1).
    const double basal = 2 * std::asin(conditions.radiation.lines[0].wavelength / without.spacing()) * 180 / std::numbers::pi;
    const auto at = [&](const std::vector<double>& counts, double angle) {
        return counts[static_cast<std::size_t>(std::lround((angle - angles[0]) / 0.02))];
    };
    struct Case {
        const char* name;
        CrystalThickness thickness;
    };
    for (const Case& c : {Case{"20 layers", CrystalThickness::layers(20)},
                          Case{"lognormal 8, 0.3", CrystalThickness::lognormal(8, 0.3)}}) {
        SCOPED_TRACE(c.name);
        const ChainPowderRows rows(dioctahedralLayer(), conditions, angles, std::nullopt, {},
                                   sharpnessThickness(c.thickness));
        const std::vector<double> finite = chainPowderPattern(rows, chain, c.thickness, conditions, angles);
        EXPECT_NEAR(area(angles, finite) / area(angles, endless), 1, 1.5e-2);
        EXPECT_LT(at(finite, basal), 0.5 * at(endless, basal));
        EXPECT_GT(at(finite, basal + 0.4), 10 * at(endless, basal + 0.4));
        EXPECT_THROW(chainPowderPattern(without, chain, c.thickness, conditions, angles), std::invalid_argument);
        // In two parts, the same pattern; the intensities of other rows
        // (the 00l row of crystals without end on whole ζ alone) refused.
        const std::vector<RowIntensity> along = chainRowIntensities(rows, chain, c.thickness);
        EXPECT_EQ(chainPowderPattern(rows, along, conditions, angles), finite);
        EXPECT_THROW(chainPowderPattern(without, along, conditions, angles), std::invalid_argument);
    }
}

// A single layer scatters along its rods: each ring of a row starts at the
// row's own angle (the (0 2) row at 2θ = 19.7° for Cu Kα1), rises there at
// once and falls slowly beyond, the sawtooth of a rod.
TEST(ChainPowder, ASingleLayerGivesTheSawtoothOfARod) {
    const std::vector<double> angles = grid(15, 25, 0.01);
    PowderConditions conditions;
    conditions.radiation = PowderRadiation::single(1.540562);
    conditions.profile = PowderProfile::constant(0.05);
    const CrystalThickness single = CrystalThickness::layers(1);
    const ChainPowderRows rows(dioctahedralLayer(), conditions, angles, std::nullopt, {}, 1.0);
    const std::vector<double> counts =
        chainPowderPattern(rows, StackingChain(orderedStacking(std::vector{0})), single, conditions, angles);
    const double onset = 2 * std::asin(1.540562 * rows.rows()[0].rings[0].inPlane / 2) * 180 / std::numbers::pi;
    ASSERT_NEAR(onset, 19.7, 0.2);
    const auto at = [&](double angle) { return counts[static_cast<std::size_t>(std::lround((angle - 15) / 0.01))]; };
    EXPECT_LT(at(onset - 0.3), 0.05 * at(onset + 0.3));
    EXPECT_GT(at(onset + 0.3), at(onset + 1.5));
    EXPECT_GT(at(onset + 1.5), 0.5 * at(onset + 0.3));
}

TEST(ChainPowder, AMixtureIsRefusedAFractionThatIsNotANumberOfZeroOrMore) {
    const std::vector<double> angles = grid(5, 10, 0.02);
    const ChainPowderRows rows(dioctahedralLayer(), {}, angles);
    const StackingChain chain(orderedStacking(std::vector{0}));
    for (const double fraction : {-0.1, std::nan("")}) {
        const std::vector<MixtureComponent> mixture{{&chain, 0.5}, {&chain, fraction}};
        EXPECT_THROW(mixturePowderPattern(rows, mixture, CrystalThickness::infinite(), {}, angles), std::invalid_argument);
    }
    EXPECT_THROW(mixturePowderPattern(rows, {}, CrystalThickness::infinite(), {}, angles), std::invalid_argument);
}

}  // namespace
}  // namespace kerv
