// The structure of a polytype built from a real layer: its space group in
// the standard setting against the classic analysis, the contents of the
// standard cell, and every layer of the stacked cell read back as the layer
// it was built of.
#include "kerv/polytype_structure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <cmath>
#include <numbers>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/gemmi_symmetry.h"
#include "kerv/analysis.h"
#include "kerv/ideal_structure.h"

namespace kerv {
namespace {

constexpr double degree = std::numbers::pi / 180;

struct Standard {
    const char* name;
    std::vector<int> rtw;
    std::set<int> groups;  // the space group, or either of an enantiomorphic pair
    int cations;           // interlayer cations in the standard cell (Z)
};

const std::vector<Standard> standardPolytypes = {
    {"1M", {0}, {12}, 2},
    {"2M1", {2, 4}, {15}, 4},
    {"2M2", {1, 5}, {15}, 4},
    {"2Or", {3, 3}, {63}, 4},
    {"3T", {2, 2, 2}, {151, 153}, 3},
    {"6H", {1, 1, 1, 1, 1, 1}, {178, 179}, 6},
};

double volumeOf(const CrystalCell& c) {
    const double ca = std::cos(c.alpha * degree), cb = std::cos(c.beta * degree), cg = std::cos(c.gamma * degree);
    return c.a * c.b * c.c * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
}

// Each site's images under the operations: exactly as many places as its
// multiplicity (so that a site on a special position sits exactly on it).
void expectOrbitsOfTheirMultiplicity(const SymmetricStructure& sym) {
    for (const IndependentSite& site : sym.sites) {
        std::vector<std::array<double, 3>> places;
        for (const std::string& op : sym.operations) {
            const std::array<double, 3> p = gemmi::parse_triplet(op).apply_to_xyz(site.atom.position);
            const bool seen = std::any_of(places.begin(), places.end(), [&](const std::array<double, 3>& q) {
                for (std::size_t k = 0; k < 3; ++k) {
                    const double d = p[k] - q[k];
                    if (std::abs(d - std::round(d)) > 1e-6) return false;
                }
                return true;
            });
            if (!seen) places.push_back(p);
        }
        EXPECT_EQ(static_cast<int>(places.size()), site.multiplicity) << site.label << " " << site.wyckoff;
    }
}

CrystalCell parametersOf(const CellVectors& v) {
    const auto dot = [](const auto& l, const auto& r) { return l[0] * r[0] + l[1] * r[1] + l[2] * r[2]; };
    const double a = std::sqrt(dot(v[0], v[0])), b = std::sqrt(dot(v[1], v[1])), c = std::sqrt(dot(v[2], v[2]));
    return {a, b, c, std::acos(dot(v[1], v[2]) / (b * c)) / degree, std::acos(dot(v[0], v[2]) / (a * c)) / degree,
            std::acos(dot(v[0], v[1]) / (a * b)) / degree};
}

// The six standard polytypes of the trioctahedral layer (exactly 2/m, as in
// 1M phlogopite) come out in the groups of the classic analysis, with as many
// layers' worth of atoms in the standard cell as its volume holds.
TEST(PolytypeStructure, StandardPolytypesOfTheTrioctahedralLayerInTheirClassicGroups) {
    const LayerModel& layer = trioctahedralLayer();
    for (const Standard& p : standardPolytypes) {
        SCOPED_TRACE(p.name);
        const PolytypeStructure st = stackLayers(layer, p.rtw);
        const SymmetricStructure sym = symmetryOf(st, 0.01);
        EXPECT_TRUE(p.groups.count(sym.number)) << sym.symbol << " (No. " << sym.number << ")";
        EXPECT_EQ(sym.number, classicSpaceGroupNumber(analyse(p.rtw, {.pid = false}).spaceGroup));
        EXPECT_NEAR(sym.volume, volumeOf(sym.cell), 1e-6 * sym.volume);

        int cations = 0, atoms = 0;
        for (const IndependentSite& site : sym.sites) {
            atoms += site.multiplicity;
            if (site.atom.element == "K") cations += site.multiplicity;
        }
        EXPECT_EQ(cations, p.cations);
        // The P1 cell holds N layers' atoms in N × the C-cell of the net.
        const double p1Volume = layer.a * std::sqrt(3.0) * layer.a * layer.spacing * static_cast<double>(p.rtw.size());
        EXPECT_EQ(atoms, std::lround(static_cast<double>(st.atoms.size()) * sym.volume / p1Volume));
        EXPECT_EQ(sym.operations.front(), "x,y,z");
        expectOrbitsOfTheirMultiplicity(sym);
    }
}

// The dioctahedral layer of 2M1 muscovite lacks the mirror of the ideal
// layer by up to 0.045 Å: 2M1 of it is C2/c, as muscovite is, within 0.1 Å
// but only P-1 within 0.01 Å. Its mixed tetrahedral sites stay whole: Si
// and Al at one place, with their occupancies, and labels all different.
TEST(PolytypeStructure, TwoM1OfTheDioctahedralLayerIsC2cWithItsMixedSitesWhole) {
    const PolytypeStructure st = stackLayers(dioctahedralLayer(), std::vector{2, 4});
    EXPECT_EQ(symmetryOf(st, 0.01).number, 2);
    const SymmetricStructure sym = symmetryOf(st, 0.1);
    EXPECT_EQ(sym.number, 15);
    EXPECT_EQ(sym.fullSymbol, "C 1 2/c 1");
    expectOrbitsOfTheirMultiplicity(sym);
    std::set<std::string> labels;
    int silicon = 0;
    for (const IndependentSite& site : sym.sites) {
        EXPECT_TRUE(labels.insert(site.label).second) << site.label;
        if (site.atom.element != "Si") continue;
        ++silicon;
        EXPECT_DOUBLE_EQ(site.atom.occupancy, 0.75);
        const bool withAluminium = std::any_of(sym.sites.begin(), sym.sites.end(), [&](const IndependentSite& other) {
            return other.atom.element == "Al" && other.atom.occupancy == 0.25 && other.atom.position == site.atom.position;
        });
        EXPECT_TRUE(withAluminium) << site.label;
    }
    // Its second layer reached by the reflection, as the crystal's 2-fold
    // axis reaches it: the crystal itself, C2/c within 0.001 Å.
    const PolytypeStructure reflected = stackLayers(dioctahedralLayer(), std::vector{2, 4}, std::nullopt,
                                                    LayerRelation::Reflection);
    EXPECT_EQ(symmetryOf(reflected, 0.001).number, 15);
    EXPECT_EQ(silicon, 2);  // T1 and T2, as in muscovite
}

// Every layer of the stacked cell, taken out by the project's own reading of
// a crystal's layers, is the layer it was built of: the same atoms (within
// 0.01 Å, over the C-lattice) and the same stagger. With a stagger given,
// every layer's stagger is that one, and the layer between its cations is
// moved by half the change, midway between them.
TEST(PolytypeStructure, EveryLayerOfTheCellIsTheLayerItWasBuiltOf) {
    struct Case {
        const LayerModel* layer;
        std::vector<int> rtw;
        std::optional<InPlane> stagger;
    };
    for (const Case& c : {Case{&dioctahedralLayer(), {2, 4}, std::nullopt},
                          Case{&trioctahedralLayer(), {1, 2, 4, 5, 1, 5, 3, 3}, std::nullopt},
                          Case{&dioctahedralLayer(), {2, 2, 2}, InPlane{0.36, 0.02}}}) {
        const LayerModel& layer = *c.layer;
        const PolytypeStructure st = stackLayers(layer, c.rtw, c.stagger);
        ASSERT_EQ(st.atoms.size(), c.rtw.size() * layer.atoms.size());
        const CrystalCell cell = parametersOf(st.cell);
        std::vector<CellAtom> atoms;
        for (const CrystalAtom& a : st.atoms) {
            atoms.push_back({a.element, a.position[0], a.position[1], a.position[2], a.occupancy, a.uIso});
        }
        ASSERT_EQ(layerCount(cell, atoms), static_cast<int>(c.rtw.size()));
        const InPlane stagger = c.stagger.value_or(layer.stagger);
        for (int j = 1; j <= static_cast<int>(c.rtw.size()); ++j) {
            SCOPED_TRACE("layer " + std::to_string(j));
            const LayerModel back = layerOf(cell, atoms, j);
            EXPECT_NEAR(back.spacing, layer.spacing, 1e-6);
            EXPECT_NEAR(back.stagger.x, stagger.x, 1e-6);
            EXPECT_NEAR(back.stagger.y, stagger.y, 1e-6);
            ASSERT_EQ(back.atoms.size(), layer.atoms.size());
            for (const LayerAtom& atom : layer.atoms) {
                const double moveX = onLowerCationPlane(atom) ? 0 : (stagger.x - layer.stagger.x) / 2;
                const double moveY = onLowerCationPlane(atom) ? 0 : (stagger.y - layer.stagger.y) / 2;
                const bool found = std::any_of(back.atoms.begin(), back.atoms.end(), [&](const LayerAtom& b) {
                    double dx = b.x - atom.x - moveX, dy = b.y - atom.y - moveY;
                    dx -= std::round(dx);
                    dy -= std::round(dy);
                    return b.element == atom.element && b.occupancy == atom.occupancy &&
                           std::hypot(dx * layer.a, dy * std::sqrt(3.0) * layer.a, (b.z - atom.z) * layer.spacing) < 0.01;
                });
                EXPECT_TRUE(found) << atom.element << " at " << atom.x << " " << atom.y << " " << atom.z;
            }
        }
    }
}

// c is the net displacement D plus N layers up, D taken back to the C-cell
// of the net: 1M has c = s + d; 3T and 2Or have D = 0 and c upright.
TEST(PolytypeStructure, TheCellIsOnePeriod) {
    const LayerModel& layer = trioctahedralLayer();
    const PolytypeStructure m1 = stackLayers(layer, std::vector{0});
    EXPECT_NEAR(m1.cell[2][0], layer.stagger.x * layer.a, 1e-9);
    EXPECT_NEAR(m1.cell[2][2], layer.spacing, 1e-9);
    for (const std::vector<int>& upright : {std::vector{2, 2, 2}, std::vector{3, 3}}) {
        const PolytypeStructure st = stackLayers(layer, upright);
        EXPECT_NEAR(std::hypot(st.cell[2][0], st.cell[2][1]), 0, 1e-9);
        EXPECT_NEAR(st.cell[2][2], static_cast<double>(upright.size()) * layer.spacing, 1e-9);
    }
    // Six like staggers add up to 2a: c stays upright, D as it is.
    const PolytypeStructure six = stackLayers(layer, std::vector{0, 0, 0, 0, 0, 0}, InPlane{1.0 / 3, 0});
    EXPECT_NEAR(six.netDisplacement.x, 2, 1e-9);
    EXPECT_NEAR(std::hypot(six.cell[2][0], six.cell[2][1]), 0, 1e-9);
}

TEST(PolytypeStructure, Faults) {
    const LayerModel& layer = dioctahedralLayer();
    LayerModel empty = layer;
    empty.atoms.clear();
    const PolytypeStructure st = stackLayers(layer, std::vector{0});
    struct Case {
        std::function<void()> call;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {[&] { stackLayers(layer, std::vector{1, 2}); },
              "the RTW symbols do not obey the closure property: 1 2 add up to 3, not a multiple of 6"},
             {[&] { stackLayers(layer, std::vector<int>{}); }, "a polytype has 1 to 99 layers, not 0"},
             {[&] { stackLayers(layer, std::vector<int>(100, 0)); }, "a polytype has 1 to 99 layers, not 100"},
             {[&] { stackLayers(empty, std::vector{0}); }, "the layer dioctahedral has no atoms"},
             {[&] { symmetryOf(st, 0); }, "the tolerance of the symmetry search is a distance above 0 and up to 0.5 Å"},
             {[&] { symmetryOf(st, 0.6); }, "the tolerance of the symmetry search is a distance above 0 and up to 0.5 Å"},
         }) {
        try {
            c.call();
            ADD_FAILURE() << "no fault: " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace kerv
