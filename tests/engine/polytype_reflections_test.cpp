// The powder pattern of ordered polytypes against a plain atom-by-atom
// structure-factor sum of the same structures, done here from the CIF that
// kerv structure writes: gemmi expands the atoms of the standard cell (a
// cell other than the one the reflections are found on), its scattering
// factors, every reflection on its own. Rp between the two patterns.
#include "kerv/polytype_reflections.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include <gemmi/it92.hpp>
#include <gtest/gtest.h>

#include "files/gemmi_cif.h"
#include "kerv/analysis.h"
#include "kerv/ideal_structure.h"
#include "kerv/polytype_structure.h"
#include "report/structure_cif.h"

namespace kerv {
namespace {

// The sticks of every reflection of the CIF's cell up to 1/d = sMax, each
// on its own, |F|² / V² from the atoms gemmi expands. The CIF gives the
// cell's angles to 10⁻⁴°, which moves the rings at 60° by 10⁻⁴° or so, a
// good part of a width of 0.02°: the cell is the one written, to its last
// digit.
PowderSource sticksOfCif(const std::string& cif, const CrystalCell& exact, double sMax) {
    gemmi::cif::Document doc = gemmi::cif::read_string(cif);
    gemmi::SmallStructure st = gemmi::make_small_structure_from_block(doc.blocks.at(0));
    EXPECT_NEAR(st.cell.a, exact.a, 1e-4);
    EXPECT_NEAR(st.cell.beta, exact.beta, 1e-3);
    st.cell.set(exact.a, exact.b, exact.c, exact.alpha, exact.beta, exact.gamma);
    st.setup_cell_images();
    const std::vector<gemmi::SmallStructure::Site> sites = st.get_all_unit_cell_sites();
    const gemmi::UnitCell& cell = st.cell;
    PowderSource source;
    const int hMax = int(sMax * cell.a) + 1, kMax = int(sMax * cell.b) + 1, lMax = int(sMax * cell.c) + 1;
    for (int h = -hMax; h <= hMax; ++h) {
        for (int k = -kMax; k <= kMax; ++k) {
            for (int l = -lMax; l <= lMax; ++l) {
                if (h == 0 && k == 0 && l == 0) continue;
                const double s2 = cell.calculate_1_d2(gemmi::Miller{h, k, l});
                if (s2 > sMax * sMax) continue;
                std::complex<double> f = 0;
                for (const gemmi::SmallStructure::Site& site : sites) {
                    const double factor = gemmi::IT92<double>::get(site.element.elem).calculate_sf(s2 / 4);
                    const double phase = 2 * std::numbers::pi * (h * site.fract.x + k * site.fract.y + l * site.fract.z);
                    f += site.occ * factor * std::exp(-2 * std::numbers::pi * std::numbers::pi * site.u_iso * s2) *
                         std::polar(1.0, phase);
                }
                // The angle to c*: to the normal of the net, a × b.
                const gemmi::Vec3 g = cell.frac.mat.transpose().multiply(gemmi::Vec3(h, k, l));
                const gemmi::Vec3 normal = cell.orth.mat.multiply(gemmi::Vec3(1, 0, 0))
                                               .cross(cell.orth.mat.multiply(gemmi::Vec3(0, 1, 0)))
                                               .normalized();
                source.sticks.push_back({std::sqrt(s2), 1, std::norm(f) / (cell.volume * cell.volume),
                                         std::abs(g.dot(normal)) / g.length()});
            }
        }
    }
    return source;
}

// The cell of the stacked structure as six numbers.
CrystalCell cellOf(const PolytypeStructure& structure) {
    const auto length = [](const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
    const auto angle = [&](const std::array<double, 3>& u, const std::array<double, 3>& v) {
        return std::acos((u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (length(u) * length(v))) * 180 / std::numbers::pi;
    };
    const CellVectors& c = structure.cell;
    return {length(c[0]), length(c[1]), length(c[2]), angle(c[1], c[2]), angle(c[0], c[2]), angle(c[0], c[1])};
}

double rp(const std::vector<double>& computed, const std::vector<double>& reference) {
    double misfit = 0, total = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        misfit += std::abs(computed[i] - reference[i]);
        total += std::abs(reference[i]);
    }
    return misfit / total;
}

TEST(PolytypeReflections, ThePatternOfOrderedPolytypesIsThatOfTheirCifAtomByAtom) {
    struct Case {
        const char* name;
        const LayerModel* layer;
        std::vector<int> rtw;
    };
    const Case cases[] = {
        {"1M", &trioctahedralLayer(), {0}},
        {"2M1", &dioctahedralLayer(), {2, 4}},
        {"3T", &dioctahedralLayer(), {2, 2, 2}},
        {"2M2", &dioctahedralLayer(), {1, 5}},
    };
    std::vector<double> angles;
    for (int i = 0; i <= 3000; ++i) angles.push_back(5 + 0.02 * i);
    PowderConditions conditions;
    conditions.profile = PowderProfile::constant(0.02);
    conditions.marchDollase = 0.8;
    const double sMax = 2 * std::sin(33 * std::numbers::pi / 180) / 1.540562;
    for (const Case& c : cases) {
        const PolytypeStructure structure = stackLayers(*c.layer, c.rtw);
        // The CIF in P1 keeps every atom where it was built, to the digits
        // it writes; the standard setting would put them on the special
        // positions of a group the real layer keeps only within 0.1 Å.
        for (const bool p1 : {true, false}) {
            const SymmetricStructure symmetry = symmetryOf(structure, p1 ? 0.1 : 0.001);
            const std::string classic = analyse(c.rtw, {.pid = false}).spaceGroup;
            const std::string cif = structureCif(
                {"test", &structure, &symmetry, p1, p1 ? 0.1 : 0.001, classic, classicSpaceGroupNumber(classic)}, "0");
            const std::vector<double> reference =
                powderPattern(sticksOfCif(cif, p1 ? cellOf(structure) : symmetry.cell, sMax), conditions, angles);
            const PolytypeReflections reflections = polytypeReflections(structure, sMax);
            const std::vector<double> computed = powderPattern(powderSourceOf(reflections), conditions, angles);
            EXPECT_LE(rp(computed, reference), 1e-4) << c.name << (p1 ? " in P1" : " in " + symmetry.symbol);
        }
    }
}

TEST(PolytypeReflections, LinesAreWholeRingsListedOnTheStackedCell) {
    const PolytypeStructure structure = stackLayers(dioctahedralLayer(), std::vector{2, 4});
    const PolytypeReflections lines = polytypeReflections(structure, 1 / 3.0);
    ASSERT_FALSE(lines.reflections.empty());
    // The first line is the 002 of a two-layer cell, d = one layer, along c*;
    // the C-centring leaves no line of h + k odd.
    EXPECT_EQ(lines.reflections[0].hkl, (std::array<int, 3>{0, 0, 2}));
    EXPECT_NEAR(lines.reflections[0].d, dioctahedralLayer().spacing, 1e-9);
    EXPECT_EQ(lines.reflections[0].multiplicity, 2);
    EXPECT_NEAR(lines.reflections[0].cosToStacking, 1, 1e-12);
    for (const PolytypeReflection& r : lines.reflections) {
        EXPECT_EQ((r.hkl[0] + r.hkl[1]) % 2, 0);
        EXPECT_GE(r.d, 3.0);
    }
    // A cell made larger moves every line and keeps its indices.
    const double a = std::hypot(structure.cell[0][0], structure.cell[0][1]);
    const PolytypeReflections larger =
        polytypeReflections(structure, 1 / 3.0, {.a = a * 1.01, .b = a * std::sqrt(3.0) * 1.01, .spacing = 10.1});
    EXPECT_NEAR(larger.reflections[0].d, 10.1, 1e-9);
    EXPECT_EQ(larger.reflections[0].hkl, lines.reflections[0].hkl);
    EXPECT_THROW(polytypeReflections(structure, 0), std::invalid_argument);
    EXPECT_THROW(polytypeReflections(structure, 0.3, {.a = -1}), std::invalid_argument);
}

}  // namespace
}  // namespace kerv
