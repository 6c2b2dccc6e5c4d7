// The layers of phlogopite-1M and muscovite-2M1 in their own frames, and
// the turn of a layer into its frame in a hexagonal cell.
#include "kerv/layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace kerv {
namespace {

constexpr double sqrt3 = std::numbers::sqrt3;

// The distance in Å from `atom` to the point (x, y, z) of the layer, over
// the translations of the net's C-lattice.
double apart(const LayerModel& layer, const LayerAtom& atom, double x, double y, double z) {
    double best = 1e300;
    for (double half : {0.0, 0.5}) {
        double dx = atom.x - x - half, dy = atom.y - y - half;
        dx -= std::round(dx);
        dy -= std::round(dy);
        best = std::min(best, std::hypot(layer.a * dx, layer.a * sqrt3 * dy, layer.spacing * (atom.z - z)));
    }
    return best;
}

// The atoms of the layer within `tolerance` Å of (x, y, z).
std::vector<LayerAtom> near(const LayerModel& layer, double x, double y, double z, double tolerance) {
    std::vector<LayerAtom> found;
    for (const LayerAtom& atom : layer.atoms)
        if (apart(layer, atom, x, y, z) < tolerance) found.push_back(atom);
    return found;
}

// Is there an atom of the same element and occupancy within `tolerance` Å
// of (x, y, z)?
bool hasImage(const LayerModel& layer, const LayerAtom& of, double x, double y, double z, double tolerance) {
    return std::any_of(layer.atoms.begin(), layer.atoms.end(), [&](const LayerAtom& atom) {
        return atom.element == of.element && std::abs(atom.occupancy - of.occupancy) < 1e-9 &&
               apart(layer, atom, x, y, z) < tolerance;
    });
}

// Does every atom have a place of its own in the C-cell? (An atom and its
// copy under the centring are two atoms, half a cell apart.)
void expectPlacesOfTheirOwn(const LayerModel& layer) {
    for (std::size_t i = 0; i < layer.atoms.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) {
            const LayerAtom& l = layer.atoms[i];
            const LayerAtom& r = layer.atoms[j];
            if (l.element != r.element || l.occupancy != r.occupancy) continue;
            double dx = l.x - r.x, dy = l.y - r.y;
            dx -= std::round(dx);
            dy -= std::round(dy);
            EXPECT_GT(std::hypot(layer.a * dx, layer.a * sqrt3 * dy, layer.spacing * (l.z - r.z)), 0.1)
                << l.element << " at " << l.x << " " << l.y << " " << l.z << " twice";
        }
}

struct Published {
    const char* name;
    const LayerModel& layer;
    std::map<std::string, double> content;  // occupancy-weighted, per C-cell
    double spacing;                         // Å: c sin β over the layers of the cell
    double staggerInAngstrom;
};

std::vector<Published> published() {
    constexpr double degree = std::numbers::pi / 180;
    return {
        // KMg3(Si2.92Al1.08)O10(OH)2, twice; tetrahedra 73% Si.
        {"phlogopite-1M", trioctahedralLayer(),
         {{"K", 2}, {"Mg", 6}, {"Si", 8 * 0.73}, {"Al", 8 * 0.27}, {"O", 24}, {"H", 4}},
         10.3100 * std::sin(99.891 * degree), 10.3100 * std::abs(std::cos(99.891 * degree))},
        // KAl2(Si3Al)O10(OH)2, twice, the hydrogen not refined; the stagger
        // is the displacement between the cations across a layer.
        {"muscovite-2M1", dioctahedralLayer(),
         {{"K", 2}, {"Al", 4 + 8 * 0.25}, {"Si", 8 * 0.75}, {"O", 24}},
         20.1058 * std::sin(95.782 * degree) / 2,
         std::hypot(20.1058 * std::cos(95.782 * degree) / 2, 2 * 0.0992 * 9.0266) },
    };
}

TEST(PublishedLayer, ContentSpacingAndStagger) {
    for (const Published& p : published()) {
        SCOPED_TRACE(p.name);
        const LayerModel& layer = p.layer;
        EXPECT_FALSE(layer.source.empty());
        expectPlacesOfTheirOwn(layer);
        std::map<std::string, double> content;
        for (const LayerAtom& atom : layer.atoms) {
            content[atom.element] += atom.occupancy;
            EXPECT_GE(atom.x, 0);
            EXPECT_LT(atom.x, 1);
            EXPECT_GE(atom.y, 0);
            EXPECT_LT(atom.y, 1);
            EXPECT_GE(atom.z, 0);
            EXPECT_LT(atom.z, 1);
            EXPECT_GT(atom.uIso, 0.005) << atom.element;
            EXPECT_LT(atom.uIso, 0.05) << atom.element;
        }
        ASSERT_EQ(content.size(), p.content.size());
        for (const auto& [element, count] : p.content) EXPECT_NEAR(content[element], count, 1e-9) << element;
        EXPECT_NEAR(layer.spacing, p.spacing, 1e-6);
        // The stagger along +a, as long as in the crystal.
        EXPECT_NEAR(layer.a * std::hypot(layer.stagger.x, sqrt3 * layer.stagger.y), p.staggerInAngstrom, 0.02);
        EXPECT_NEAR(layer.stagger.y, 0, 0.005);
        // The interlayer cations of the lower plane at the origin and the
        // centring, at height 0.
        EXPECT_EQ(near(layer, 0, 0, 0, 0.01).size(), 2u);
    }
    EXPECT_NEAR(trioctahedralLayer().stagger.x, 1.0 / 3, 0.001);
    EXPECT_NEAR(dioctahedralLayer().stagger.x, 0.395, 0.003);
}

TEST(PublishedLayer, CentrosymmetricAboutTheMiddleOfTheOctahedralSheet) {
    // Both layers have a centre of symmetry halfway between the two cation
    // planes, in the middle of the octahedral sheet, on the edge shared by
    // two M2 octahedra; half a b further along is the other kind of centre,
    // the site M1: Mg in phlogopite, the vacancy of muscovite.
    for (const Published& p : published()) {
        SCOPED_TRACE(p.name);
        const LayerModel& layer = p.layer;
        const double cx = layer.stagger.x / 2, cy = layer.stagger.y / 2;
        for (const LayerAtom& atom : layer.atoms) {
            if (isInterlayerCation(atom.element)) continue;  // its image is a cation of the plane above
            EXPECT_TRUE(hasImage(layer, atom, 2 * cx - atom.x, 2 * cy - atom.y, 1 - atom.z, 0.05))
                << atom.element << " at " << atom.x << " " << atom.y << " " << atom.z;
        }
        // The two M2 sites about the centre, b/6 to either side (each found
        // with its copy under the centring).
        EXPECT_EQ(near(layer, cx, cy + 1.0 / 6, 0.5, 0.1).size(), 2u);
        EXPECT_EQ(near(layer, cx, cy - 1.0 / 6, 0.5, 0.1).size(), 2u);
    }
    const LayerModel& tri = trioctahedralLayer();
    const std::vector<LayerAtom> m1 = near(tri, tri.stagger.x / 2, tri.stagger.y / 2 + 0.5, 0.5, 0.1);
    ASSERT_EQ(m1.size(), 2u);  // the site and its copy under the centring
    EXPECT_EQ(m1.front().element, "Mg");
    EXPECT_DOUBLE_EQ(m1.front().uIso, 0.00811);  // the refined U of M1, not of M2
    const LayerModel& di = dioctahedralLayer();
    EXPECT_TRUE(near(di, di.stagger.x / 2, di.stagger.y / 2 + 0.5, 0.5, 1.0).empty());
    int al = 0;
    for (const LayerAtom& atom : di.atoms) al += atom.element == "Al" && std::abs(atom.z - 0.5) < 0.01;
    EXPECT_EQ(al, 4);  // the four M2 of the C-cell, M1 empty
}

TEST(PublishedLayer, PhlogopiteHasTheMirrorThroughItsStagger) {
    // C2/m: the mirror plane normal to b holds the stagger.
    const LayerModel& layer = trioctahedralLayer();
    for (const LayerAtom& atom : layer.atoms)
        EXPECT_TRUE(hasImage(layer, atom, atom.x, -atom.y, atom.z, 0.01))
            << atom.element << " at " << atom.x << " " << atom.y << " " << atom.z;
}

// A hexagonal cell of three layers, each turned by 120° from the one below
// (like 3T): one K and one Si per layer in the primitive cell, the Si at
// `si` (Cartesian, units of a, from the K below it) in the layer's own frame.
TEST(LayerOf, TurnsEachLayerOfAHexagonalCellIntoItsOwnFrame) {
    const CrystalCell cell{5.3, 5.3, 30.0, 90, 90, 120};
    const double si[2] = {0.21, 0.17};
    // Cartesian (units of a) to fractions of the hexagonal a and b.
    auto fractions = [](double x, double y) {
        const double v = y / (sqrt3 / 2);
        return std::array<double, 2>{x + v / 2, v};
    };
    std::vector<CellAtom> atoms;
    double kx = 0, ky = 0;
    for (int layer = 0; layer < 3; ++layer) {
        const double turn = layer * 2 * std::numbers::pi / 3, c = std::cos(turn), s = std::sin(turn);
        const std::array<double, 2> k = fractions(kx, ky);
        const std::array<double, 2> t = fractions(kx + c * si[0] - s * si[1], ky + s * si[0] + c * si[1]);
        atoms.push_back({"K", k[0], k[1], layer / 3.0});
        atoms.push_back({"Si", t[0], t[1], (layer + 0.4) / 3.0});
        kx += c / 3;  // the stagger, a/3 along the turned a
        ky += s / 3;
    }
    EXPECT_EQ(layerCount(cell, atoms), 3);
    for (int index = 1; index <= 3; ++index) {
        SCOPED_TRACE(index);
        const LayerModel layer = layerOf(cell, atoms, index);
        EXPECT_NEAR(layer.spacing, 10.0, 1e-9);
        EXPECT_NEAR(layer.stagger.x, 1.0 / 3, 1e-9);
        EXPECT_NEAR(layer.stagger.y, 0, 1e-9);
        ASSERT_EQ(layer.atoms.size(), 4u);  // the hexagonal cell is half the C-cell
        expectPlacesOfTheirOwn(layer);
        EXPECT_EQ(near(layer, 0, 0, 0, 1e-6).size(), 2u);
        const std::vector<LayerAtom> found = near(layer, si[0], si[1] / sqrt3, 0.4, 1e-6);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found.front().element, "Si");
    }
}

TEST(LayerOf, RefusesWhatIsNoMicaLayer) {
    const std::vector<CellAtom> k{{"K", 0, 0, 0}, {"K", 0.5, 0.5, 0}};
    struct Case {
        CrystalCell cell;
        std::vector<CellAtom> atoms;
        int index;
        const char* message;
    } cases[] = {
        {{5.3, 6.36, 10, 90, 100, 90}, k, 1,
         "the cell's a and b are not the net of a mica layer (b/a = 1.20, gamma = 90.0)"},
        {{5.3, 5.3, 10, 90, 90, 90}, k, 1,
         "the cell's a and b are not the net of a mica layer (b/a = 1.00, gamma = 90.0)"},
        {{5.3, 9.2, 10, 90, 100, 90}, {{"Si", 0, 0, 0.3}}, 1,
         "no interlayer cations (K, Na, Ca, Ba, Rb, Cs) in the cell"},
        {{5.3, 9.2, 10, 90, 100, 90}, k, 2, "no layer 2: the cell holds 1 layer"},
        {{5.3, 9.2, 10, 90, 100, 90}, k, 0, "no layer 0: the cell holds 1 layer"},
        // Cells that are none: nothing after may rely on them.
        {{5.3, 9.2, 10, 90, std::nan(""), 90}, k, 1, "the cell's beta (nan°) is not an angle strictly between 0 and 180°"},
        {{5.3, 9.2, 10, 90, 180, 90}, k, 1, "the cell's beta (180°) is not an angle strictly between 0 and 180°"},
        {{5.3, 9.2, 1e-300, 90, 100, 90}, k, 1, "the cell's c (1e-300 Å) is not a length from 1 to 2000 Å"},
        {{5.3, 9.2, 1e300, 90, 100, 90}, k, 1, "the cell's c (1e+300 Å) is not a length from 1 to 2000 Å"},
        {{5.3, 9.2, 10, 10, 100, 170}, k, 1, "the cell's angles (alpha 10°, beta 100°, gamma 170°) give it no volume"},
        {{5.3, 9.2, 10, 90, 100, 90}, {{"K", 0, 0, 0}, {"O", 0.1, std::numeric_limits<double>::infinity(), 0.4}}, 1,
         "the atom O has a position, occupancy or U that is not a finite number"},
    };
    for (const Case& c : cases) {
        try {
            layerOf(c.cell, c.atoms, c.index);
            ADD_FAILURE() << "no error for: " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_THROW(atomsOfCell({5.3, 9.2, 10, 90, 100, 90}, k, {"x,y,w"}), std::invalid_argument);
    // A number too long for the operation's reader (it overflowed there).
    EXPECT_THROW(atomsOfCell({5.3, 9.2, 10, 90, 100, 90}, k, {"x,77777777777777777777771/2-y,z"}),
                 std::invalid_argument);
    EXPECT_NO_THROW(atomsOfCell({5.3, 9.2, 10, 90, 100, 90}, k, {"x,y,z", "1/2+x,1/2+y,100000+z"}));
}

}  // namespace
}  // namespace kerv
