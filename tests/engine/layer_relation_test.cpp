// How a real layer reaches the orientations of a polytype: the rotation or
// the reflection, on a real 2M1 crystal whose structure factor is summed
// over every atom of its cell, and on a layer that has the ideal mirror.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "engine/form_factor.h"
#include "kerv/enumeration.h"
#include "kerv/layer.h"
#include "kerv/layer_matching.h"
#include "small_layer.h"
#include "synthetic_crystal.h"

namespace kerv {
namespace {

constexpr double degree = std::numbers::pi / 180;

// Muscovite-2M1 (Richardson and Richardson 1982), space group C2/c: its
// sites with isotropic U (the mean of the diagonal).
const CrystalCell muscoviteCell{5.1988, 9.0266, 20.1058, 90, 95.782, 90};
const std::vector<CellAtom> muscoviteSites = {
    {"K", 0.00000, 0.09920, 0.25000, 1.00, 0.03350},  {"Si", 0.45100, 0.25870, 0.13550, 0.75, 0.02175},
    {"Al", 0.45100, 0.25870, 0.13550, 0.25, 0.02180}, {"Si", 0.03540, 0.42980, 0.36460, 0.75, 0.02099},
    {"Al", 0.03540, 0.42980, 0.36460, 0.25, 0.02099}, {"Al", 0.25060, 0.08380, 0.00020, 1.00, 0.01827},
    {"O", 0.38720, 0.25250, 0.05430, 1.00, 0.02866},  {"O", 0.03660, 0.44310, 0.44590, 1.00, 0.02775},
    {"O", 0.41780, 0.09310, 0.16850, 1.00, 0.03465},  {"O", 0.24750, 0.37120, 0.16850, 1.00, 0.03258},
    {"O", 0.25090, 0.31320, 0.34240, 1.00, 0.03746},  {"O", 0.04220, 0.06220, 0.44920, 1.00, 0.03216},
};
const std::vector<std::string> twoOverC = {"x,y,z",        "1/2+x,1/2+y,z",       "x,-y,1/2+z",  "1/2+x,1/2-y,1/2+z",
                                           "-x,y,1/2-z",   "1/2-x,1/2+y,1/2-z",   "-x,-y,-z",    "1/2-x,1/2-y,-z"};

// |F|² of every reflection (H K L) of the cell on the rows given, |L| up to
// `maxL`, summed over its atoms, as observations: the row (H K), and ζ N
// (N the cell's two layers) along c*.
std::vector<Observation> crystalIntensities(const CrystalCell& cell, const std::vector<CellAtom>& atoms,
                                            const std::vector<ReciprocalRow>& rows, int maxL) {
    const double cb = std::cos(cell.beta * degree), sb = std::sin(cell.beta * degree);
    std::vector<Observation> out;
    for (const ReciprocalRow row : rows) {
        for (int l = -maxL; l <= maxL; ++l) {
            const double h = row.h, k = row.k;
            const double inverseD2 =
                (h * h / (cell.a * cell.a) + l * l / (cell.c * cell.c) - 2 * h * l * cb / (cell.a * cell.c)) / (sb * sb) +
                k * k / (cell.b * cell.b);
            const double stol2 = inverseD2 / 4;
            std::complex<double> f = 0;
            for (const CellAtom& atom : atoms) {
                const double amplitude = formFactorOf(atom.element, Radiation::XRay)(stol2) * atom.occupancy *
                                         std::exp(-8 * std::numbers::pi * std::numbers::pi * atom.uIso * stol2);
                f += std::polar(amplitude, 2 * std::numbers::pi * (h * atom.x + k * atom.y + l * atom.z));
            }
            // Along c*, the reflection lies at L less the part of H that c
            // has along a.
            out.push_back({row, l - h * cell.c * cb / cell.a, std::norm(f), 0});
        }
    }
    return out;
}

TEST(LayerRelation, ARealTwoMOneCrystalComesBackFromItsOwnLayer) {
    const std::vector<CellAtom> atoms = atomsOfCell(muscoviteCell, muscoviteSites, twoOverC);
    const LayerModel layer = layerOf(muscoviteCell, atoms, 1);
    const std::vector<Observation> data =
        crystalIntensities(muscoviteCell, atoms, {{0, 2}, {1, 1}, {-1, 1}, {2, 0}, {1, 3}, {0, 4}, {2, 2}}, 12);
    const std::vector<int> twoMOne = {2, 4};

    const LayerPattern rotation(2, data, layer, {.relation = RelationChoice::Rotation});
    const LayerPattern reflection(2, data, layer, {.relation = RelationChoice::Reflection});
    const LayerPattern fitted(2, data, layer, {});
    const double byRotation = rotation.fit(twoMOne).r1;
    const LayerFit byReflection = reflection.fit(twoMOne);
    // The rotation misses what the crystal's 2-fold axis does; the
    // reflection gives the crystal back, with the layer's own stagger.
    EXPECT_GT(byRotation, 0.01);
    EXPECT_LE(byReflection.r1, 0.001);
    EXPECT_NEAR(byReflection.stagger.x, layer.stagger.x, 1e-9);
    EXPECT_NEAR(byReflection.stagger.y, layer.stagger.y, 1e-9);
    EXPECT_EQ(byReflection.relation, LayerRelation::Reflection);

    // Fitted, the reflection is found, and 2M1 ranks first.
    const Ranking ranking = rankWithLayer(fitted, {.top = 3}, false);
    ASSERT_FALSE(ranking.best.empty());
    EXPECT_EQ(ranking.best[0].members.front(), twoMOne);
    EXPECT_EQ(ranking.best[0].relation, LayerRelation::Reflection);
    EXPECT_LE(ranking.best[0].r1, 0.03);
}

// With the reflection alone, a candidate that it cannot place keeps the
// rotation and says so: 2M1 whose stagger leaves the ideal mirror by 0.05 b
// has a net displacement off the line that the reflected staggers reach.
TEST(LayerRelation, TheReflectionAloneFallsBackToTheRotationWhereItPlacesNothing) {
    std::mt19937 random(23);
    const LayerModel layer = smallLayer({0.39, 0});
    const std::vector<int> twoMOne = {2, 4};
    const std::vector<Observation> data = synthetic(layer, {0.386, 0.05}, twoMOne, random);
    const LayerFit fit = LayerPattern(2, data, layer, {.relation = RelationChoice::Reflection}).fit(twoMOne);
    ASSERT_TRUE(fit.placed);
    EXPECT_EQ(fit.relation, LayerRelation::Rotation);
    EXPECT_LT(fit.r1, 1e-6);
}

// Where the relation cannot matter the two give the same fit: a layer that
// has the ideal mirror, with its stagger on it (1M phlogopite), and 1M,
// whose layers all keep orientation 0, with any layer.
TEST(LayerRelation, BothAgreeWhereNoRelationMatters) {
    std::mt19937 random(17);
    const LayerModel& mirrored = trioctahedralLayer();
    const std::vector<CellAtom> atoms = atomsOfCell(muscoviteCell, muscoviteSites, twoOverC);
    const LayerModel real = layerOf(muscoviteCell, atoms, 1);
    struct Case {
        const LayerModel* layer;
        std::vector<int> truth;
        bool everyPolytype;  // else the truth alone
    };
    const std::vector<Case> cases = {
        {&mirrored, {0, 2, 0, 4}, true}, {&mirrored, {1, 3, 5, 3}, true}, {&real, {0, 0, 0}, false}};
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.truth.size());
        const std::vector<Observation> data = synthetic(*c.layer, c.layer->stagger, c.truth, random);
        const LayerPattern rotation(n, data, *c.layer, {.relation = RelationChoice::Rotation, .fitStagger = false});
        const LayerPattern reflection(n, data, *c.layer, {.relation = RelationChoice::Reflection, .fitStagger = false});
        std::vector<std::vector<int>> candidates = {c.truth};
        if (c.everyPolytype) {
            forEachPolytype(n, {}, [&](std::span<const int> rtw) {
                candidates.emplace_back(rtw.begin(), rtw.end());
                return true;
            });
        }
        for (const std::vector<int>& rtw : candidates) {
            const LayerFit byRotation = rotation.fit(rtw);
            const LayerFit byReflection = reflection.fit(rtw);
            ASSERT_EQ(byRotation.placed, byReflection.placed) << c.layer->name << " " << rtw[0] << rtw[1];
            if (!byRotation.placed) continue;
            EXPECT_NEAR(byRotation.r1, byReflection.r1, 1e-9) << c.layer->name << " " << rtw[0] << rtw[1];
        }
        EXPECT_LT(rotation.fit(c.truth).r1, 1e-6) << c.layer->name;
    }
}

}  // namespace
}  // namespace kerv
