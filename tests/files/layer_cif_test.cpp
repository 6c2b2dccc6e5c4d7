// A layer read from a CIF: the made-up 1M mica of tests/files, a 2M1-like
// cell of two layers, and the files that give no layer.
#include "files/layer_cif.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <string>

namespace kerv {
namespace {

namespace fs = std::filesystem;
constexpr double degree = std::numbers::pi / 180;
const std::string mica1M = KERV_SOURCE_DIR "/tests/files/mica_1m.cif";

// A temporary folder for CIFs written by the tests.
class LayerFromCif : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/kerv_layer_cif_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path) << text;
        return path;
    }
    fs::path dir_;
};

const LayerAtom* at(const LayerModel& layer, const std::string& element, double x, double y, double z) {
    for (const LayerAtom& atom : layer.atoms) {
        double dx = atom.x - x, dy = atom.y - y;
        dx -= std::round(dx);
        dy -= std::round(dy);
        if (atom.element == element && std::abs(dx) < 1e-3 && std::abs(dy) < 1e-3 && std::abs(atom.z - z) < 1e-3)
            return &atom;
    }
    return nullptr;
}

TEST_F(LayerFromCif, OneLayerOfA1MCell) {
    const LayerModel layer = layerFromCif(mica1M, 1).layer;
    EXPECT_EQ(layer.name, "mica_1m.cif:1");
    EXPECT_EQ(layer.source, mica1M);
    EXPECT_DOUBLE_EQ(layer.a, 5.30);
    EXPECT_NEAR(layer.spacing, 10.20 * std::sin(100 * degree), 1e-9);
    // c leans back by c cos β along a: the cations above are that far
    // forward once the stagger is turned onto +a.
    EXPECT_NEAR(layer.stagger.x, -10.20 * std::cos(100 * degree) / 5.30, 1e-9);
    EXPECT_NEAR(layer.stagger.y, 0, 1e-9);

    std::map<std::string, double> content;
    for (const LayerAtom& atom : layer.atoms) content[atom.element] += atom.occupancy;
    const std::map<std::string, double> expected{{"K", 1.8}, {"Na", 0.2}, {"Mg", 2}, {"Si", 8}, {"O", 4}};
    EXPECT_EQ(layer.atoms.size(), 18u);
    ASSERT_EQ(content.size(), expected.size());
    for (const auto& [element, count] : expected) EXPECT_NEAR(content[element], count, 1e-9) << element;

    // The shared cation site at the origin; Mg in the middle of the layer,
    // halfway along the stagger; U as given, or from U_aniso, or none.
    const LayerAtom* k = at(layer, "K", 0, 0, 0);
    ASSERT_NE(k, nullptr);
    EXPECT_DOUBLE_EQ(k->occupancy, 0.9);
    EXPECT_DOUBLE_EQ(k->uIso, 0.030);
    ASSERT_NE(at(layer, "Na", 0.5, 0.5, 0), nullptr);
    const LayerAtom* mg = at(layer, "Mg", layer.stagger.x / 2, 0.5, 0.5);
    ASSERT_NE(mg, nullptr);
    EXPECT_EQ(mg->uIso, 0);
    for (const LayerAtom& atom : layer.atoms)
        if (atom.element == "Si") {
            EXPECT_NEAR(atom.uIso, 0.008, 1e-12);
        }
}

// muscovite-2M1-like: two layers per cell, elements read from the labels,
// B rather than U.
const char* twoLayers = R"(data_two
_cell_length_a 5.1988
_cell_length_b 9.0266
_cell_length_c 20.1058
_cell_angle_alpha 90
_cell_angle_beta 95.782
_cell_angle_gamma 90
_symmetry_space_group_name_H-M 'C 1 2/c 1'
loop_
_atom_site_label
_atom_site_fract_x
_atom_site_fract_y
_atom_site_fract_z
_atom_site_B_iso_or_equiv
K1   0       0.0992  0.25    2.0
Al3  0.2506  0.0838  0.0002  0.8
O-H6 0.0422  0.0622  0.4492  1.2
)";

TEST_F(LayerFromCif, TheSecondLayerOfA2M1CellIsTheMirrorImageOfTheFirst) {
    const std::string path = write("two_layers.cif", twoLayers);
    const LayerModel first = layerFromCif(path, 1).layer;
    const LayerModel second = layerFromCif(path, 2).layer;
    EXPECT_EQ(second.name, "two_layers.cif:2");
    EXPECT_NEAR(first.spacing, 20.1058 * std::sin(95.782 * degree) / 2, 1e-9);
    EXPECT_NEAR(second.spacing, first.spacing, 1e-9);
    EXPECT_NEAR(first.stagger.x, 0.395, 0.003);
    EXPECT_NEAR(second.stagger.x, first.stagger.x, 1e-9);
    EXPECT_NEAR(second.stagger.y, -first.stagger.y, 1e-9);
    ASSERT_EQ(first.atoms.size(), 2u + 4u + 4u);
    ASSERT_EQ(second.atoms.size(), first.atoms.size());
    for (const LayerAtom& atom : first.atoms) {
        const LayerAtom* image = at(second, atom.element, atom.x, -atom.y, atom.z);
        ASSERT_NE(image, nullptr) << atom.element << " at " << atom.x << " " << atom.y << " " << atom.z;
        EXPECT_NEAR(image->uIso, atom.uIso, 1e-12);
    }
    const LayerAtom* k = at(first, "K", 0, 0, 0);
    ASSERT_NE(k, nullptr);
    EXPECT_NEAR(k->uIso, 2.0 / (8 * std::numbers::pi * std::numbers::pi), 1e-12);
}

TEST_F(LayerFromCif, RefusesFilesThatGiveNoLayer) {
    const std::string cell = "data_x\n_cell_length_a 5.3\n_cell_length_b 9.2\n_cell_length_c 10.2\n"
                             "_cell_angle_alpha 90\n_cell_angle_beta 100\n_cell_angle_gamma 90\n";
    const std::string sites = "loop_\n_atom_site_label\n_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n";
    struct Case {
        std::string path;
        int index;
        std::string message;  // after "PATH: "
    } cases[] = {
        {write("square.cif", "data_x\n_cell_length_a 5.3\n_cell_length_b 6.36\n_cell_length_c 10.2\n"
                             "_cell_angle_alpha 90\n_cell_angle_beta 100\n_cell_angle_gamma 90\n" +
                                 sites + "K1 0 0 0\n"),
         1, "the cell's a and b are not the net of a mica layer (b/a = 1.20, gamma = 90.0)"},
        {write("talc.cif", cell + sites + "Mg1 0 0.5 0.5\nSi1 0.57 0.17 0.23\n"), 1,
         "no interlayer cations (K, Na, Ca, Ba, Rb, Cs) in the cell"},
        {mica1M, 2, "no layer 2: the cell holds 1 layer"},
        {(dir_ / "missing.cif").string(), 1, "cannot be read (No such file or directory)"},
        {write("no_atoms.cif", cell), 1, "no atoms (no _atom_site_fract_x in any data block)"},
        {write("unknown.cif", cell + sites + "K1 0 0 0\nQ1 0.5 0 0.5\n"), 1,
         "the atom 'Q1' is of no known element"},
        {write("no_cell.cif", "data_x\n" + sites + "K1 0 0 0\n"), 1, "no cell (_cell_length_a, _b, _c)"},
        {write("no_group.cif", cell + "_symmetry_space_group_name_H-M 'Q 9'\n" + sites + "K1 0 0 0\n"), 1,
         "the space group 'Q 9' is not known and no symmetry operations are listed"},
    };
    for (const Case& c : cases) {
        try {
            layerFromCif(c.path, c.index);
            ADD_FAILURE() << "no error for: " << c.message;
        } catch (const LayerFileError& e) {
            EXPECT_EQ(e.what(), c.path + ": " + c.message);
        }
    }
    // gemmi's own words for what it cannot parse.
    const std::string broken = write("broken.cif", "data_x\n_a 1\n_b\n");
    try {
        layerFromCif(broken, 1);
        ADD_FAILURE() << "no error for a broken CIF";
    } catch (const LayerFileError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(broken + ": not a readable CIF (", 0), 0u) << e.what();
    }
}

}  // namespace
}  // namespace kerv
