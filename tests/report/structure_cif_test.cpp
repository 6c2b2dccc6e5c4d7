// The CIF of a polytype's structure read back: by gemmi (its space group by
// name, the atoms of the cell it expands, spglib's group of them) and by the
// project's own reader of mica layers (the layer it was built of).
#include "report/structure_cif.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <numbers>
#include <string>
#include <vector>

#include "files/gemmi_cif.h"
#include "files/layer_cif.h"
#include "engine/form_factor.h"
#include "kerv/analysis.h"
#include "kerv/crystal_frame.h"
#include "kerv/ideal_structure.h"
#include "kerv/layer_matching.h"

namespace kerv {
namespace {

namespace fs = std::filesystem;

struct Built {
    PolytypeStructure structure;
    SymmetricStructure symmetry;
    std::string cif;
};

Built build(const LayerModel& layer, const std::vector<int>& rtw, bool p1 = false) {
    Built b{stackLayers(layer, rtw), {}, {}};
    b.symmetry = symmetryOf(b.structure, 0.1);
    const std::string classic = analyse(rtw, {.pid = false}).spaceGroup;
    b.cif = structureCif({"test", &b.structure, &b.symmetry, p1, 0.1, classic, classicSpaceGroupNumber(classic)},
                         "9.9.9");
    return b;
}

gemmi::SmallStructure readWithGemmi(const std::string& cif) {
    gemmi::cif::Document doc = gemmi::cif::read_string(cif);
    EXPECT_EQ(doc.blocks.size(), 1u);
    return gemmi::make_small_structure_from_block(doc.blocks.at(0));
}

// The atoms of the cell gemmi expands from a CIF, as a structure to search.
PolytypeStructure cellOf(const gemmi::SmallStructure& st) {
    PolytypeStructure cell;
    const gemmi::Mat33& m = st.cell.orth.mat;
    for (int v = 0; v < 3; ++v) cell.cell[v] = {m[0][v], m[1][v], m[2][v]};
    for (const gemmi::SmallStructure::Site& site : st.get_all_unit_cell_sites()) {
        cell.atoms.push_back({site.element.name(),
                              {site.fract.x - std::floor(site.fract.x), site.fract.y - std::floor(site.fract.y),
                               site.fract.z - std::floor(site.fract.z)},
                              site.occ,
                              site.u_iso});
    }
    return cell;
}

// gemmi reads every CIF written: the group it knows by the written name is
// the one reported, the cell it expands holds as many atoms as the orbits,
// and spglib finds the reported group in it again.
TEST(StructureCif, GemmiReadsItAndTheCellItExpandsHasTheGroupReported) {
    struct Case {
        const LayerModel* layer;
        std::vector<int> rtw;
    };
    for (const Case& c : {Case{&trioctahedralLayer(), {0}}, Case{&trioctahedralLayer(), {2, 4}},
                          Case{&trioctahedralLayer(), {1, 5}}, Case{&trioctahedralLayer(), {3, 3}},
                          Case{&trioctahedralLayer(), {2, 2, 2}}, Case{&trioctahedralLayer(), {1, 1, 1, 1, 1, 1}},
                          Case{&dioctahedralLayer(), {2, 4}}, Case{&dioctahedralLayer(), {1, 2, 3}}}) {
        const Built b = build(*c.layer, c.rtw);
        SCOPED_TRACE(b.symmetry.symbol);
        const gemmi::SmallStructure st = readWithGemmi(b.cif);
        const gemmi::SpaceGroup* group = st.find_spacegroup();
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->number, b.symmetry.number);
        EXPECT_EQ(group->operations().order(), static_cast<int>(b.symmetry.operations.size()));
        EXPECT_EQ(st.sites.size(), b.symmetry.sites.size());
        EXPECT_NEAR(st.cell.volume, b.symmetry.volume, 1e-3);
        int atoms = 0;
        for (const IndependentSite& site : b.symmetry.sites) atoms += site.multiplicity;
        const PolytypeStructure cell = cellOf(st);
        EXPECT_EQ(static_cast<int>(cell.atoms.size()), atoms);
        EXPECT_EQ(symmetryOf(cell, 0.1).number, b.symmetry.number);
    }
}

// The formula unit checkCIF asks for: Z formula units of the written sum are
// the atoms of the cell gemmi expands, weighed by occupancy; two formula
// units per layer of the layer net's C-centred cell.
TEST(StructureCif, FormulaSumAndUnitsAreTheCellsContents) {
    struct Case {
        std::vector<int> rtw;
        bool p1;
        int z;
        const char* system;
    };
    for (const Case& c : {Case{{0}, false, 2, "monoclinic"}, Case{{2, 4}, false, 4, "monoclinic"},
                          Case{{2, 2, 2}, false, 3, "trigonal"}, Case{{3, 3}, false, 4, "orthorhombic"},
                          Case{{2, 2, 2}, true, 6, "triclinic"}}) {
        const Built b = build(dioctahedralLayer(), c.rtw, c.p1);
        SCOPED_TRACE(b.cif.substr(0, b.cif.find('\n')) + (c.p1 ? " in P1" : ""));
        const gemmi::cif::Document doc = gemmi::cif::read_string(b.cif);
        const gemmi::cif::Block& block = doc.blocks.at(0);
        EXPECT_EQ(gemmi::cif::as_int(*block.find_value("_cell_formula_units_Z")), c.z);
        EXPECT_EQ(*block.find_value("_space_group_crystal_system"), c.system);
        std::map<std::string, double> expected;
        const gemmi::SmallStructure st = gemmi::make_small_structure_from_block(block);
        for (const gemmi::SmallStructure::Site& site : st.get_all_unit_cell_sites()) {
            expected[site.element.name()] += site.occ / c.z;
        }
        std::istringstream sum(gemmi::cif::as_string(*block.find_value("_chemical_formula_sum")));
        std::map<std::string, double> read;
        for (std::string term; sum >> term;) {
            const std::size_t digits = term.find_first_of("0123456789");
            read[term.substr(0, digits)] = digits == std::string::npos ? 1 : std::stod(term.substr(digits));
        }
        ASSERT_EQ(read.size(), expected.size());
        for (const auto& [element, count] : expected) EXPECT_NEAR(read[element], count, 1e-3) << element;
    }
}

// The project's own reader takes layer 1 of the written 2M1 back as the layer
// it was built of: to 0.01 Å in P1, and in C2/c for the trioctahedral layer,
// which has the symmetry of the ideal layer; the dioctahedral layer in C2/c
// is made symmetric by up to the 0.045 Å it lacks.
TEST(StructureCif, TheLayerReaderTakesBackTheLayer) {
    char name[] = "/tmp/kerv_structure_cif_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const fs::path dir = name;
    struct Case {
        const LayerModel* layer;
        bool p1;
        double within;  // Å
    };
    for (const Case& c : {Case{&dioctahedralLayer(), true, 0.01}, Case{&trioctahedralLayer(), false, 0.01},
                          Case{&dioctahedralLayer(), false, 0.05}}) {
        const LayerModel& layer = *c.layer;
        SCOPED_TRACE(layer.name + (c.p1 ? " in P1" : " in C2/c"));
        const std::string path = (dir / (layer.name + (c.p1 ? "-p1.cif" : ".cif"))).string();
        std::ofstream(path) << build(layer, {2, 4}, c.p1).cif;
        const LayerModel back = layerFromCif(path, 1).layer;
        EXPECT_NEAR(back.stagger.x, layer.stagger.x, c.within / layer.a);
        EXPECT_NEAR(back.stagger.y, layer.stagger.y, c.within / layer.a);
        EXPECT_NEAR(back.spacing, layer.spacing, c.within);
        ASSERT_EQ(back.atoms.size(), layer.atoms.size());
        for (const LayerAtom& atom : layer.atoms) {
            double nearest = 1e300;
            for (const LayerAtom& b : back.atoms) {
                if (b.element != atom.element || std::abs(b.occupancy - atom.occupancy) > 1e-4) continue;
                double dx = b.x - atom.x, dy = b.y - atom.y;
                dx -= std::round(dx);
                dy -= std::round(dy);
                nearest = std::min(nearest, std::hypot(dx * layer.a, dy * std::numbers::sqrt3 * layer.a,
                                                       (b.z - atom.z) * layer.spacing));
            }
            EXPECT_LT(nearest, c.within) << atom.element << " at " << atom.x << " " << atom.y << " " << atom.z;
        }
    }
    fs::remove_all(dir);
}

// The comments say what the model was built of, and when the classic
// analysis gives another group; in P1 every atom of the cell is a site.
TEST(StructureCif, CommentsAndEveryAtomInP1) {
    const Built b = build(trioctahedralLayer(), {2, 2, 2}, true);
    for (const char* line : {"# A structure model of a mica polytype, written by kerv 9.9.9\n",
                             "# RTW symbols: 2 2 2 (3 layers)\n", "# layer: trioctahedral\n",
                             "# layer's source: phlogopite-1M (synthetic, Phl#2)",
                             "# space group of the classic analysis: P3(1)12 (No. 151)\n"}) {
        EXPECT_NE(b.cif.find(line), std::string::npos) << line;
    }
    char stagger[64];
    std::snprintf(stagger, sizeof stagger, "# stagger: %.4f ", trioctahedralLayer().stagger.x);
    EXPECT_NE(b.cif.find(stagger), std::string::npos) << stagger;
    EXPECT_EQ(b.cif.find("the two groups differ"), std::string::npos);
    const gemmi::SmallStructure st = readWithGemmi(b.cif);
    EXPECT_EQ(st.find_spacegroup()->number, 1);
    EXPECT_EQ(st.sites.size(), 3 * trioctahedralLayer().atoms.size());

    Built other = build(trioctahedralLayer(), {2, 4});
    const std::string differs = structureCif(
        {"test", &other.structure, &other.symmetry, false, 0.01, "C2/m", 12}, "9.9.9");
    EXPECT_NE(differs.find("# the two groups differ"), std::string::npos);

    // A layer file's name of any bytes: each comment stays one line of
    // UTF-8, and gemmi reads the CIF.
    Built named = build(trioctahedralLayer(), {0});
    named.structure.layerName = "a\nb\xFF.cif:1";
    named.structure.layerSource = "a\r\nb\xFF.cif";
    const std::string cif = structureCif({"test", &named.structure, nullptr, true, 0.1, "C2/m", 12}, "9.9.9");
    EXPECT_NE(cif.find("# layer: a\uFFFDb\u00FF.cif:1\n"), std::string::npos) << cif.substr(0, 400);
    EXPECT_NE(cif.find("# layer's source: a\uFFFD\uFFFDb\u00FF.cif\n"), std::string::npos);
    EXPECT_NO_THROW(readWithGemmi(cif));
}

TEST(StructureCif, BlockNames) {
    EXPECT_EQ(cifBlockName("2M1 muscovite"), "data_2M1_muscovite");
    EXPECT_EQ(cifBlockName(""), "data_polytype");
    EXPECT_EQ(cifBlockName("  "), "data_polytype");
    EXPECT_EQ(cifBlockName(std::string(100, 'x')).size(), 65u);
}

// A round trip: the |F|² of the written CIF (every atom, in P1), read back
// by gemmi, summed atom by atom and placed in the standard frame from the
// cell alone, is what the ranking's model makes of the same polytype and
// layer: it fits with R1 near 0 and gives the stagger back. (A wrong turn of
// a layer, a stagger of the wrong sense or a wrong c would each leave R1
// far from 0.)
TEST(StructureCif, ItsIntensitiesAreThoseOfTheRankingsModel) {
    const std::vector<int> rtw = {0, 0, 2, 4};
    const InPlane stagger{0.39, 0.004};
    const PolytypeStructure structure = stackLayers(dioctahedralLayer(), rtw, stagger);
    const SymmetricStructure symmetry = symmetryOf(structure, 0.1);
    const std::string classic = analyse(rtw, {.pid = false}).spaceGroup;
    const std::string cif = structureCif(
        {"round trip", &structure, &symmetry, true, 0.1, classic, classicSpaceGroupNumber(classic)}, "9.9.9");
    const gemmi::SmallStructure st = readWithGemmi(cif);
    const CrystalFrame frame({st.cell.a, st.cell.b, st.cell.c, st.cell.alpha, st.cell.beta, st.cell.gamma});

    std::vector<Observation> observations;
    for (const auto& [h, k] : std::vector<std::pair<int, int>>{{0, 2}, {1, 1}, {-1, 1}, {2, 0}, {1, 3}, {-1, 3}}) {
        for (int l = -12; l <= 12; ++l) {
            const double stol2 = st.cell.calculate_1_d2(gemmi::Miller{{h, k, l}}) / 4;
            double re = 0, im = 0;
            for (const gemmi::SmallStructure::Site& site : st.sites) {
                const double amplitude = formFactorOf(site.element.name(), Radiation::XRay)(stol2) * site.occ *
                                         std::exp(-8 * std::numbers::pi * std::numbers::pi * site.u_iso * stol2);
                const double phase = 2 * std::numbers::pi * (h * site.fract.x + k * site.fract.y + l * site.fract.z);
                re += amplitude * std::cos(phase);
                im += amplitude * std::sin(phase);
            }
            const StandardPlace place = frame.place(h, k, l);
            observations.push_back({place.row, place.l, re * re + im * im, 0});
        }
    }
    const LayerPattern pattern(4, observations, dioctahedralLayer(), {});
    EXPECT_EQ(pattern.offEveryLattice(), 0u);
    const LayerFit fit = pattern.fit(rtw);
    ASSERT_TRUE(fit.placed);
    // To the precision of the coordinates written (six decimals).
    EXPECT_LT(fit.r1, 1e-4);
    EXPECT_NEAR(fit.stagger.x, stagger.x, 1e-5);
    EXPECT_NEAR(std::abs(fit.stagger.y), stagger.y, 1e-5);
}

}  // namespace
}  // namespace kerv
