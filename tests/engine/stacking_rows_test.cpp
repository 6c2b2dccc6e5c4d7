// The intensity per layer along a row: ordered chains against the explicit
// polytypes (an atom-by-atom sum over the cell of stackLayers), the eigen
// route against the correlation sum, and a faulted chain against a Monte
// Carlo average of explicit stacks.
#include "kerv/stacking_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/form_factor.h"
#include "kerv/polytype_structure.h"
#include "kerv/stacking_rule.h"

namespace kerv {
namespace {

using Complex = std::complex<double>;
constexpr double twoPi = 2 * std::numbers::pi;
const double sqrt3 = std::sqrt(3.0);

// The scattering of one atom at (sin θ / λ)².
double amplitudeOf(const std::string& element, double occupancy, double uIso, double stol2) {
    return scatteringFactor(element, stol2, Radiation::XRay) * occupancy *
           std::exp(-8 * std::numbers::pi * std::numbers::pi * uIso * stol2);
}

double stol2Of(const LayerModel& layer, ReciprocalRow row, double zeta) {
    return ((row.h * row.h + row.k * row.k / 3.0) / (layer.a * layer.a) + zeta * zeta / (layer.spacing * layer.spacing)) / 4;
}

// The sharp reflections of the polytype along the row, from the cell of
// stackLayers: at ζ N = l − q·D, weight |F_cell|² / N² per layer.
std::vector<SharpReflection> explicitReflections(const LayerModel& layer, const std::vector<int>& rtw, ReciprocalRow row,
                                                 double first, double last, std::optional<InPlane> stagger) {
    const PolytypeStructure st = stackLayers(layer, rtw, stagger);
    const double n = static_cast<double>(rtw.size());
    const double dx = st.cell[2][0] / st.cell[0][0], dy = st.cell[2][1] / st.cell[1][1];
    const double offset = row.h * dx + row.k * dy;
    std::vector<SharpReflection> reflections;
    for (double l = std::ceil(first * n + offset); (l - offset) / n <= last + 1e-12; ++l) {
        const double zeta = (l - offset) / n;
        const double stol2 = stol2Of(layer, row, zeta);
        Complex f = 0;
        for (const CrystalAtom& atom : st.atoms) {
            const auto& p = atom.position;
            f += std::polar(amplitudeOf(atom.element, atom.occupancy, atom.uIso, stol2),
                            twoPi * (row.h * p[0] + row.k * p[1] + l * p[2]));
        }
        reflections.push_back({zeta, std::norm(f) / (n * n)});
    }
    return reflections;
}

const std::vector<ReciprocalRow> rows = {{0, 2}, {1, 1}, {-1, 1}, {1, 3}, {2, 2}, {0, 4}, {-2, 2}, {1, 5}, {3, 1}};

TEST(StackingRows, AnOrderedChainGivesTheReflectionsOfItsPolytypeAndNothingElse) {
    const LayerModel& layer = dioctahedralLayer();
    const std::vector<std::vector<int>> polytypes = {{0}, {2, 4}, {2, 2, 2}, {1, 5}, {3, 3}, {1, 1, 1, 1, 1, 1}};
    const ZetaGrid grid{-2, 0.05, 81};
    // The layer's own stagger, and one as kerv match might fit it.
    for (const std::optional<InPlane> stagger : {std::optional<InPlane>(), std::optional(InPlane{0.36, 0.03})})
    for (const std::vector<int>& rtw : polytypes) {
        const StackingChain chain(orderedStacking(rtw));
        for (const ReciprocalRow row : rows) {
            const std::string what = testing::PrintToString(rtw) + " on " + std::to_string(row.h) + " " +
                                     std::to_string(row.k) + (stagger ? " with a stagger" : "");
            const LayerRow along(layer, Radiation::XRay, row, grid, stagger);
            const RowIntensity i = rowIntensity(chain, along, CrystalThickness::infinite(), {});
            ASSERT_EQ(i.route, RowRoute::Eigen) << what;
            const std::vector<SharpReflection> expected = explicitReflections(layer, rtw, row, grid.first, grid.last(), stagger);
            ASSERT_EQ(i.sharp.size(), expected.size()) << what;
            double largest = 0;
            for (const SharpReflection& r : expected) largest = std::max(largest, r.weight);
            for (std::size_t r = 0; r < expected.size(); ++r) {
                EXPECT_NEAR(i.sharp[r].zeta, expected[r].zeta, 1e-6) << what;
                EXPECT_NEAR(i.sharp[r].weight, expected[r].weight, 1e-5 * largest) << what << " at " << expected[r].zeta;
            }
            // No streak between them.
            for (const double d : i.intensity) ASSERT_LT(std::abs(d), 1e-8 * largest) << what;
        }
    }
}

// A chain of Reichweite 1 over the symbols 2 and 4, whose contexts branch:
// not a cycle of places.
StackingRule branchingStacking() {
    StackingRule rule;
    rule.reichweite = 1;
    rule.contexts = {{{2}, {{4, 0.7, {}, 1}, {2, 0.3, {}, 0}}}, {{4}, {{2, 0.6, {}, 0}, {4, 0.4, {}, 1}}}};
    return rule;
}

TEST(StackingRows, TheEigenRouteAndTheCorrelationSumAgree) {
    const LayerModel& layer = dioctahedralLayer();
    // Periods round their places (their eigen problem taken one place at a
    // time), a single context whose matrix is singular, and a chain whose
    // contexts branch.
    const std::vector<StackingRule> chains = {
        faultedStacking(std::vector{2, 4}, 0.2, FaultKinds::Thirds),
        faultedStacking(std::vector{2, 2, 2}, 0.3, FaultKinds::Sixths),
        randomStacking({1.0 / 3, 0, 1.0 / 3, 0, 1.0 / 3, 0}),
        branchingStacking(),
    };
    for (const StackingRule& rule : chains) {
        const StackingChain chain(rule);
        for (const ReciprocalRow row : {ReciprocalRow{0, 2}, ReciprocalRow{1, 1}, ReciprocalRow{-1, 5}}) {
            for (const Averaging averaging : {Averaging::SingleCrystal, Averaging::Powder}) {
                // A step that does not divide 1 (a direct sum) and one that does (folded).
                for (const ZetaGrid grid : {ZetaGrid{-1.5, 0.0173, 150}, ZetaGrid{-1.5, 0.02, 150}}) {
                    const LayerRow along(layer, Radiation::XRay, row, grid);
                    const RowIntensity eigen =
                        rowIntensity(chain, along, CrystalThickness::infinite(), {averaging, RowRoute::Eigen});
                    const RowIntensity sum =
                        rowIntensity(chain, along, CrystalThickness::infinite(), {averaging, RowRoute::CorrelationSum});
                    EXPECT_TRUE(eigen.sharp.empty());
                    const double largest = *std::max_element(sum.intensity.begin(), sum.intensity.end());
                    ASSERT_GT(largest, 0);
                    for (std::size_t p = 0; p < grid.points; ++p) {
                        ASSERT_NEAR(eigen.intensity[p], sum.intensity[p], 1e-10 * largest) << grid.at(p);
                    }
                }
            }
        }
    }
}

// A chain that holds every orientation alike takes its six turns as one,
// with its laws averaged over its own turns; one with only the even
// orientations takes them one by one.
TEST(StackingRows, APowderIsTheMeanOfTheSixTurnsOfTheRow) {
    const LayerModel& layer = dioctahedralLayer();
    const ZetaGrid grid{-1, 0.1, 21};
    // On 00 every step's phase is nought: sharp reflections at whole ζ, and
    // the diffuse intensity nought but for rounding.
    for (const ReciprocalRow row : {ReciprocalRow{1, 1}, ReciprocalRow{0, 0}})
    for (const FaultKinds kinds : {FaultKinds::Sixths, FaultKinds::Thirds})
    for (const CrystalThickness& thickness : {CrystalThickness::layers(12), CrystalThickness::infinite()}) {
        const StackingChain chain(faultedStacking(std::vector{2, 4}, 0.1, kinds));
        const RowIntensity powder =
            rowIntensity(chain, LayerRow(layer, Radiation::XRay, row, grid), thickness, {Averaging::Powder});
        std::vector<double> mean(grid.points);
        std::vector<SharpReflection> sharp;
        for (int turn = 0; turn < 6; ++turn) {
            const LayerRow turned(layer, Radiation::XRay, Relabeling{turn, false}(row), grid);
            const RowIntensity one = rowIntensity(chain, turned, thickness, {});
            for (std::size_t p = 0; p < grid.points; ++p) mean[p] += one.intensity[p] / 6;
            for (const SharpReflection& r : one.sharp) {
                const auto same = std::find_if(sharp.begin(), sharp.end(),
                                               [&](const SharpReflection& s) { return std::abs(s.zeta - r.zeta) < 1e-9; });
                if (same == sharp.end()) {
                    sharp.push_back({r.zeta, r.weight / 6});
                } else {
                    same->weight += r.weight / 6;
                }
            }
        }
        // The scale of the row: its largest intensity or sharp reflection.
        double largest = *std::max_element(mean.begin(), mean.end());
        for (const SharpReflection& r : sharp) largest = std::max(largest, r.weight);
        for (std::size_t p = 0; p < grid.points; ++p) {
            EXPECT_NEAR(powder.intensity[p], mean[p], 1e-9 * std::abs(mean[p]) + 1e-12 * largest) << p;
        }
        std::sort(sharp.begin(), sharp.end(), [](const SharpReflection& a, const SharpReflection& b) { return a.zeta < b.zeta; });
        ASSERT_EQ(powder.sharp.size(), sharp.size());
        if (thickness.isInfinite()) {
            EXPECT_EQ(sharp.empty(), row.h == 1);
        }
        for (std::size_t r = 0; r < sharp.size(); ++r) {
            EXPECT_NEAR(powder.sharp[r].zeta, sharp[r].zeta, 1e-9);
            EXPECT_NEAR(powder.sharp[r].weight, sharp[r].weight, 1e-9 * largest);
        }
    }
}

// |F|² / M of one stack drawn from the chain, from its start: an
// atom-by-atom sum over its layers, each turned and placed as the rows'
// model says.
std::vector<double> explicitStack(const LayerModel& layer, const StackingChain& chain, std::size_t layers,
                                  ReciprocalRow row, const ZetaGrid& grid, std::mt19937_64& random) {
    std::uniform_real_distribution<double> uniform(0, 1);
    const auto draw = [&](auto weightOf, std::size_t count) {
        double u = uniform(random);
        for (std::size_t i = 0; i + 1 < count; ++i) {
            u -= weightOf(i);
            if (u < 0) return i;
        }
        return count - 1;
    };
    std::size_t state = chain.start();
    std::vector<Complex> f(grid.points);
    Complex position = 0;  // P_j, Cartesian in units of a
    for (std::size_t j = 0; j < layers; ++j) {
        const int o = chain.states()[state].orientation;
        const Complex turn = std::polar(1.0, o * std::numbers::pi / 3);
        for (std::size_t p = 0; p < grid.points; ++p) {
            const double zeta = grid.at(p);
            const double stol2 = stol2Of(layer, row, zeta);
            for (const LayerAtom& atom : layer.atoms) {
                const Complex at = position + turn * Complex(atom.x, sqrt3 * atom.y);
                const double phase = row.h * at.real() + row.k * at.imag() / sqrt3 + zeta * (double(j) + atom.z);
                f[p] += std::polar(amplitudeOf(atom.element, atom.occupancy, atom.uIso, stol2), twoPi * phase);
            }
        }
        std::vector<const StackingChain::Event*> leaving;
        for (const StackingChain::Event& e : chain.events()) {
            if (e.from == state) leaving.push_back(&e);
        }
        const StackingChain::Event& e = *leaving[draw([&](std::size_t k) { return leaving[k]->probability; }, leaving.size())];
        position += turn * Complex(layer.stagger.x + e.shift.x, sqrt3 * (layer.stagger.y + e.shift.y));
        state = e.to;
    }
    std::vector<double> intensity;
    for (const Complex v : f) intensity.push_back(std::norm(v) / double(layers));
    return intensity;
}

TEST(StackingRows, AFaultedChainIsTheMeanOfTheStacksItDraws) {
    const LayerModel& layer = dioctahedralLayer();
    StackingRule rule = faultedStacking(std::vector{2, 4}, 0.15, FaultKinds::Thirds);
    // A stagger fault after each 0, so that the shifts are tried too.
    for (StackingContext& context : rule.contexts) {
        for (StackingStep& step : context.steps) {
            if (step.symbol == 0) step.shift = {0, 1.0 / 3};
        }
    }
    const StackingChain chain(rule);
    const ReciprocalRow row{1, 1};
    const ZetaGrid grid{-1, 0.05, 41};
    constexpr std::size_t layers = 30, stacks = 50;
    const RowIntensity model =
        rowIntensity(chain, LayerRow(layer, Radiation::XRay, row, grid), CrystalThickness::layers(layers), {});
    std::mt19937_64 random(20270103);
    std::vector<double> sum(grid.points), squares(grid.points);
    for (std::size_t s = 0; s < stacks; ++s) {
        const std::vector<double> one = explicitStack(layer, chain, layers, row, grid, random);
        for (std::size_t p = 0; p < grid.points; ++p) {
            sum[p] += one[p];
            squares[p] += one[p] * one[p];
        }
    }
    for (std::size_t p = 0; p < grid.points; ++p) {
        const double mean = sum[p] / stacks;
        const double sigma = std::sqrt((squares[p] / stacks - mean * mean) / (stacks - 1));
        EXPECT_LE(std::abs(model.intensity[p] - mean), 4 * sigma) << "at ζ " << grid.at(p);
    }
}

TEST(StackingRows, AnOrderedCrystalOfMLayersIsItsExplicitStack) {
    const LayerModel& layer = dioctahedralLayer();
    const ZetaGrid grid{-1.5, 0.05, 61};
    for (const std::vector<int>& rtw : {std::vector{2, 4}, std::vector{2, 2, 2}, std::vector{0, 0, 2, 4}}) {
        const StackingChain chain(orderedStacking(rtw));
        for (const ReciprocalRow row : {ReciprocalRow{0, 2}, ReciprocalRow{-1, 1}}) {
            for (const int layers : {1, 7}) {
                const RowIntensity model = rowIntensity(chain, LayerRow(layer, Radiation::XRay, row, grid),
                                                        CrystalThickness::layers(layers), {});
                std::mt19937_64 unused(1);
                const std::vector<double> stack =
                    explicitStack(layer, chain, static_cast<std::size_t>(layers), row, grid, unused);
                for (std::size_t p = 0; p < grid.points; ++p) {
                    ASSERT_NEAR(model.intensity[p], stack[p], 1e-9 * (1 + stack[p]))
                        << testing::PrintToString(rtw) << " of " << layers << " at " << grid.at(p);
                }
            }
        }
    }
}

// The pairs of a distribution of thicknesses are weighed at once, not crystal
// by crystal: the sample must still be the mean of its crystals, each of M
// layers counted M × its share.
TEST(StackingRows, ADistributionOfThicknessesIsTheMeanOfItsCrystals) {
    const LayerModel& layer = dioctahedralLayer();
    const StackingChain chain(faultedStacking(std::vector{2, 2, 4}, 0.15, FaultKinds::Sixths));
    const LayerRow along(layer, Radiation::XRay, {1, 1}, {-1, 0.05, 41});
    const CrystalThickness thickness = CrystalThickness::lognormal(5, 0.6);
    const std::vector<double>& shares = thickness.crystalShares();
    ASSERT_GT(shares.size(), 20U);
    const RowIntensity sample = rowIntensity(chain, along, thickness, {});
    std::vector<double> mean(along.grid().points, 0.0);
    for (std::size_t m = 1; m < shares.size(); ++m) {
        if (shares[m] == 0) continue;
        const RowIntensity one = rowIntensity(chain, along, CrystalThickness::layers(static_cast<int>(m)), {});
        for (std::size_t p = 0; p < mean.size(); ++p) mean[p] += shares[m] * double(m) * one.intensity[p];
    }
    for (std::size_t p = 0; p < mean.size(); ++p) EXPECT_NEAR(sample.intensity[p], mean[p], 1e-10 * mean[p]) << p;
}

TEST(StackingRows, WhatNoRouteHoldsIsRefused) {
    const LayerModel& layer = dioctahedralLayer();
    const LayerRow along(layer, Radiation::XRay, {0, 2}, {-1, 0.1, 21});
    const StackingChain ordered(orderedStacking(std::vector{2, 4}));
    // The correlations of an ordered stack never die away.
    EXPECT_THROW(rowIntensity(ordered, along, CrystalThickness::infinite(), {.route = RowRoute::CorrelationSum}),
                 std::domain_error);
    EXPECT_THROW(rowIntensity(ordered, along, CrystalThickness::layers(10), {.route = RowRoute::Eigen}),
                 std::invalid_argument);
    EXPECT_THROW(LayerRow(layer, Radiation::XRay, {1, 2}, {-1, 0.1, 21}), std::invalid_argument);
    EXPECT_THROW(LayerRow(layer, Radiation::XRay, {0, 2}, {-1, 0, 21}), std::invalid_argument);
}

}  // namespace
}  // namespace kerv
