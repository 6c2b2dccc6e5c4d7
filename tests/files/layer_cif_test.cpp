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
#include <optional>
#include <string>
#include <utility>

namespace kerv {
namespace {

namespace fs = std::filesystem;
// Radians per degree: std::sin and std::cos take radians, so an angle of 100° is written 100 *
// degree.
constexpr double degree = std::numbers::pi / 180;
// KERV_SOURCE_DIR must expand to a string literal, since it is joined to the rest of the path by
// the concatenation of adjacent literals.
const std::string mica1M = KERV_SOURCE_DIR "/tests/files/mica_1m.cif";

// A temporary folder for CIFs written by the tests.
class LayerFromCif : public ::testing::Test {
protected:
    // googletest makes a new fixture object for each test, so no two tests share a folder and file
    // names may repeat from test to test. mkdtemp overwrites the six X's in place, which is why
    // the name is a writable array and not a pointer to a literal.
    void SetUp() override {
        char name[] = "/tmp/kerv_layer_cif_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The stream is a temporary that dies at the end of its statement, so the file is flushed and
    // closed before its path is handed back. Writing the same name again replaces the earlier
    // text.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path) << text;
        return path;
    }
    fs::path dir_;
};

// Finds an atom of the layer by element and place, or gives null. x and y are compared up to whole
// cell translations: 0.9995 against 0 differs by 0.9995, less its rounded value 1, so by -0.0005,
// and matches. The height z is compared as it stands. The C-centring is not applied, so an atom at
// (0.5, 0.5) has to be asked for there. The pointer points into the layer's own atoms, so the
// layer must outlive it.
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

// Checks the geometry first, then the content, then single sites. With c = 10.20 and β = 100° the
// spacing is c sin β, about 10.045 Å, and the stagger is 1.771 / 5.30, about 0.334 of a.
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

    // Occupancies are summed by element, while atoms.size() counts entries: a site shared by K and
    // Na gives one entry for each. So there are 18 entries although the occupancies add up to 16.
    std::map<std::string, double> content;
    for (const LayerAtom& atom : layer.atoms) content[atom.element] += atom.occupancy;
    const std::map<std::string, double> expected{{"K", 1.8}, {"Na", 0.2}, {"Mg", 2}, {"Si", 8}, {"O", 4}};
    EXPECT_EQ(layer.atoms.size(), 18u);
    // The sizes are compared before the loop because content[element] would insert a zero for an
    // absent element. Equal sizes rule out extra elements, and the loop then finds missing ones.
    ASSERT_EQ(content.size(), expected.size());
    for (const auto& [element, count] : expected) EXPECT_NEAR(content[element], count, 1e-9) << element;

    // The shared cation site at the origin; Mg in the middle of the layer,
    // halfway along the stagger; U as given, or from U_aniso, or none.
    const LayerAtom* k = at(layer, "K", 0, 0, 0);
    // A fatal assertion, as the pointer is dereferenced next; a plain EXPECT would go on to read
    // through null.
    ASSERT_NE(k, nullptr);
    EXPECT_DOUBLE_EQ(k->occupancy, 0.9);
    EXPECT_DOUBLE_EQ(k->uIso, 0.030);
    ASSERT_NE(at(layer, "Na", 0.5, 0.5, 0), nullptr);
    // Half the stagger is about 0.167 here, taken from the layer as read so that this check
    // depends on the stagger checked above.
    const LayerAtom* mg = at(layer, "Mg", layer.stagger.x / 2, 0.5, 0.5);
    ASSERT_NE(mg, nullptr);
    EXPECT_EQ(mg->uIso, 0);
    for (const LayerAtom& atom : layer.atoms)
        if (atom.element == "Si") {
            // Compared with a tolerance, since a value averaged from anisotropic components
            // carries rounding.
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

// The c glide of C 2/c carries one layer into the next with y reversed, so the two layers must
// agree in spacing and in x, with opposite y, both for the stagger and for the atoms.
TEST_F(LayerFromCif, TheSecondLayerOfA2M1CellIsTheMirrorImageOfTheFirst) {
    const std::string path = write("two_layers.cif", twoLayers);
    const LayerModel first = layerFromCif(path, 1).layer;
    const LayerModel second = layerFromCif(path, 2).layer;
    EXPECT_EQ(second.name, "two_layers.cif:2");
    // The cell holds two layers, so one layer's spacing is half of c sin β: about 20.004 / 2 =
    // 10.002 Å.
    EXPECT_NEAR(first.spacing, 20.1058 * std::sin(95.782 * degree) / 2, 1e-9);
    EXPECT_NEAR(second.spacing, first.spacing, 1e-9);
    EXPECT_NEAR(first.stagger.x, 0.395, 0.003);
    EXPECT_NEAR(second.stagger.x, first.stagger.x, 1e-9);
    EXPECT_NEAR(second.stagger.y, -first.stagger.y, 1e-9);
    // Al and O lie on general positions, 8 to the cell and so 4 to each layer. K lies on the
    // twofold axis, 4 to the cell and 2 to each layer.
    ASSERT_EQ(first.atoms.size(), 2u + 4u + 4u);
    ASSERT_EQ(second.atoms.size(), first.atoms.size());
    for (const LayerAtom& atom : first.atoms) {
        // Negating y may leave the range the other layer's coordinates are given in; the wrapping
        // in at() makes up for that, as -0.08 and 0.92 are one place.
        const LayerAtom* image = at(second, atom.element, atom.x, -atom.y, atom.z);
        ASSERT_NE(image, nullptr) << atom.element << " at " << atom.x << " " << atom.y << " " << atom.z;
        EXPECT_NEAR(image->uIso, atom.uIso, 1e-12);
    }
    // In the cell K is at y = 0.0992 and z = 0.25, but in the layer it is expected at the origin:
    // positions are counted from an interlayer cation.
    const LayerAtom* k = at(first, "K", 0, 0, 0);
    ASSERT_NE(k, nullptr);
    // B = 8π²U, so a B of 2.0 is a U of about 0.0253 Å².
    EXPECT_NEAR(k->uIso, 2.0 / (8 * std::numbers::pi * std::numbers::pi), 1e-12);
}

TEST_F(LayerFromCif, RefusesFilesThatGiveNoLayer) {
    // A cell that passes the net check, with b/a = 9.2 / 5.3 = 1.736, close to √3. Cases built on
    // it therefore fail for their own fault and not for the cell's. The square cell below has 6.36
    // / 5.3 = 1.20.
    const std::string cell = "data_x\n_cell_length_a 5.3\n_cell_length_b 9.2\n_cell_length_c 10.2\n"
                             "_cell_angle_alpha 90\n_cell_angle_beta 100\n_cell_angle_gamma 90\n";
    // The loop is left open at its end, so that each case appends its own atom rows: label, then
    // x, y, z.
    const std::string sites = "loop_\n_atom_site_label\n_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n";
    // The files are all written while this array is initialised, before any is read, so each case
    // needs a file name of its own. missing.cif is named but not written.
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
    // The whole message is compared, path included, so a change of wording in the reader has to be
    // made here too. An exception of another type is not caught here and ends the test as a
    // failure.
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
        // rfind from position 0 can match only at the start, so this tests a prefix. The text
        // after the bracket comes from gemmi and is left unchecked.
        EXPECT_EQ(std::string(e.what()).rfind(broken + ": not a readable CIF (", 0), 0u) << e.what();
    }
}

// A 1M-like cell whose items each test replaces: every "@item@" stands for
// the line or lines of that item.
const std::string oddCellTemplate = "data_q\n@a@\n_cell_length_b 9.20\n@c@\n@alpha@\n@beta@\n@gamma@\n"
                                    "loop_\n_symmetry_equiv_pos_as_xyz\n"
                                    "x,y,z\n1/2+x,1/2+y,z\n-x,-y,-z\n1/2-x,1/2-y,-z\n"
                                    "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n"
                                    "_atom_site_fract_y\n_atom_site_fract_z\n_atom_site_occupancy\n"
                                    "_atom_site_U_iso_or_equiv\n"
                                    "K1 K 0 0 0 1 0.03\n@O1@\n"
                                    "loop_\n_atom_site_aniso_label\n_atom_site_aniso_U_11\n_atom_site_aniso_U_22\n"
                                    "_atom_site_aniso_U_33\n@aniso@\n";

// Fills the template, taking each item from the argument if it is there and from the defaults
// otherwise. An empty value leaves a blank line, which is how an item is left out. A name that is
// not among the defaults is ignored without a word, so a new item needs both a mark in the
// template and a default. The closing @ keeps the mark of "a" from matching that of "alpha".
std::string oddCell(const std::map<std::string, std::string>& items = {}) {
    const std::map<std::string, std::string> defaults{
        {"a", "_cell_length_a 5.30"},
        {"c", "_cell_length_c 10.20"},
        {"alpha", "_cell_angle_alpha 90"},
        {"beta", "_cell_angle_beta 100"},
        {"gamma", "_cell_angle_gamma 90"},
        {"O1", "O1 O 0.13 0.2 0.40 1 ?"},
        {"aniso", "O1 0.01 0.01 0.01"},
    };
    std::string text = oddCellTemplate;
    for (const auto& [name, value] : defaults) {
        const std::string mark = "@" + name + "@";
        const auto given = items.find(name);
        // Only the first occurrence is replaced, so a mark may stand once in the template. If it
        // were absent, find would give npos and replace would throw std::out_of_range.
        text.replace(text.find(mark), mark.size(), given == items.end() ? value : given->second);
    }
    return text;
}

TEST_F(LayerFromCif, RefusesACellOrASiteThatIsNoneNamingTheItem) {
    // Each case spoils one item of a readable cell, except the one on volume: there 10°, 100° and
    // 170° are each allowed alone, but 10 + 100 is less than 170, so no cell closes. The numbers
    // test two different refusals: 1e999 overflows a double and is no number, while 1e300 is a
    // number out of range.
    struct Case {
        std::map<std::string, std::string> items;  // the lines of these items
        std::string message;                       // after "PATH: "
    } cases[] = {
        {{{"beta", "_cell_angle_beta ?"}}, "the cell's _cell_angle_beta is unknown ('?')"},
        {{{"beta", "_cell_angle_beta nan"}}, "the cell's _cell_angle_beta 'nan' is not a number"},
        {{{"beta", "_cell_angle_beta 180"}},
         "the cell's _cell_angle_beta '180' is not an angle strictly between 0 and 180°"},
        {{{"beta", "_cell_angle_beta 0"}}, "the cell's _cell_angle_beta '0' is not an angle strictly between 0 and 180°"},
        {{{"beta", ""}}, "the cell has no _cell_angle_beta (90° is taken for alpha and gamma when they are not given, "
                     "not for beta)"},
        {{{"alpha", "_cell_angle_alpha ?"}}, "the cell's _cell_angle_alpha is unknown ('?')"},
        {{{"c", "_cell_length_c 1e-300"}}, "the cell's _cell_length_c '1e-300' is not a length from 1 to 2000 Å"},
        {{{"c", "_cell_length_c 1e300"}}, "the cell's _cell_length_c '1e300' is not a length from 1 to 2000 Å"},
        {{{"c", "_cell_length_c 1e999"}}, "the cell's _cell_length_c '1e999' is not a number"},
        {{{"c", ""}}, "the cell has no _cell_length_c"},
        {{{"a", "_cell_length_a -5.3"}}, "the cell's _cell_length_a '-5.3' is not a length from 1 to 2000 Å"},
        {{{"gamma", "_cell_angle_gamma inf"}}, "the cell's _cell_angle_gamma 'inf' is not a number"},
        {{{"alpha", "_cell_angle_alpha 10"}, {"gamma", "_cell_angle_gamma 170"}},
         "the cell's angles (alpha 10°, beta 100°, gamma 170°) give it no volume"},
        {{{"O1", "O1 O 0.13 0.2 0.40 0,5 ?"}}, "the atom 'O1' has an occupancy '0,5' that is not a number"},
        {{{"O1", "O1 O 0.13 0.2 0.40 abc ?"}}, "the atom 'O1' has an occupancy 'abc' that is not a number"},
        {{{"O1", "O1 O 0.13 0.2 0.40 inf ?"}}, "the atom 'O1' has an occupancy 'inf' that is not a number"},
        {{{"O1", "O1 O 0.13 0.2 0.40 nan ?"}}, "the atom 'O1' has an occupancy 'nan' that is not a number"},
        {{{"O1", "O1 O 0.13 0.2 0.40 1e308 ?"}}, "the atom 'O1' has an occupancy '1e308' outside (0, 1]"},
        {{{"O1", "O1 O 0.13 0.2 0.40 0 ?"}}, "the atom 'O1' has an occupancy '0' outside (0, 1]"},
        {{{"O1", "O1 O 0.13 0.2 0.40 -0.5 ?"}}, "the atom 'O1' has an occupancy '-0.5' outside (0, 1]"},
        {{{"O1", "O1 O 0.13 0.2 0.40 1 abc"}}, "the atom 'O1' has a U_iso 'abc' that is not a number"},
        {{{"O1", "O1 O 0.13 0.2 0.40 1 inf"}}, "the atom 'O1' has a U_iso 'inf' that is not a number"},
        {{{"O1", "O1 O 0.13 0.2 0.40 1 nan"}}, "the atom 'O1' has a U_iso 'nan' that is not a number"},
        {{{"O1", "O1 O 0.13 0.2 0.40 1 -0.01"}}, "the atom 'O1' has a U_iso '-0.01' outside 0 to 1 Å²"},
        {{{"O1", "O1 O 1e308 0.2 0.40 1 ?"}}, "the atom 'O1' has a position x '1e308' outside -100 to 100"},
        {{{"O1", "O1 O 0.13 0.2(x) 0.40 1 ?"}}, "the atom 'O1' has a position y '0.2(x)' that is not a number"},
        {{{"O1", "O1 O 0.13 0.2 ? 1 ?"}}, "the atom 'O1' has no position"},
        {{{"aniso", "O1 0.01 nan 0.01"}}, "the atom 'O1' has a U22 'nan' that is not a number"},
        {{{"aniso", "O1 0.01 0.01 1e9"}}, "the atom 'O1' has a U33 '1e9' outside 0 to 1 Å²"},
    };
    for (const Case& c : cases) {
        // One file name serves all cases, as each file is read before the next overwrites it.
        const std::string path = write("q.cif", oddCell(c.items));
        try {
            layerFromCif(path, 1);
            ADD_FAILURE() << "no error for: " << c.message;
        } catch (const LayerFileError& e) {
            EXPECT_EQ(e.what(), path + ": " + c.message);
        }
    }
}

TEST_F(LayerFromCif, ReadsWhatTheDictionaryAllows) {
    const LayerModel given = layerFromCif(write("given.cif", oddCell()), 1).layer;
    // alpha and gamma are 90° when not given or '.'.
    for (const std::string value : {"", "."}) {
        // The empty value drops the item's line altogether, and "." keeps the item but gives it no
        // value; both must read as 90°.
        const std::string alpha = value.empty() ? "" : "_cell_angle_alpha " + value;
        const std::string gamma = value.empty() ? "" : "_cell_angle_gamma " + value;
        const LayerModel rightAngles =
            layerFromCif(write("right.cif", oddCell({{"alpha", alpha}, {"gamma", gamma}})), 1).layer;
        EXPECT_EQ(rightAngles.atoms.size(), given.atoms.size());
        // Compared exactly: a default of 90° has to go through the same arithmetic as a written
        // 90.
        EXPECT_EQ(rightAngles.stagger, given.stagger);
    }
    // A standard uncertainty is dropped; '.' is the default occupancy, 1;
    // U from the anisotropic U where U_iso is unknown.
    const auto o1 = [&](const std::string& line) {
        // Reads the cell with this O1 line and returns a copy of the first oxygen, since the layer
        // is gone when the lambda returns. Without any oxygen it returns a default LayerAtom.
        const LayerModel layer = layerFromCif(write("o1.cif", oddCell({{"O1", line}})), 1).layer;
        for (const LayerAtom& atom : layer.atoms)
            if (atom.element == "O") return atom;
        return LayerAtom{};
    };
    EXPECT_EQ(o1("O1 O 0.13(2) 0.2 0.40 0.5(1) 0.012(3)").occupancy, 0.5);
    EXPECT_EQ(o1("O1 O 0.13(2) 0.2 0.40 0.5(1) 0.012(3)").uIso, 0.012);
    EXPECT_EQ(o1("O1 O +0.13 0.2 0.40 . ?").occupancy, 1);
    // U is the mean of the three components, each 0.01. The line also shows that an occupancy
    // slightly above 1, here 1.004, is read without an error.
    EXPECT_DOUBLE_EQ(o1("O1 O 0.13 0.2 0.40 1.004 ?").uIso, 0.01);
}

TEST(ElementOfLabel, TheLeadingLettersThatNameAnElement) {
    // The first two letters win where they name an element, in either case: "SI2" is Si, "Os1" is
    // Os. Otherwise the first letter is tried: "Oh1" and "OH" give O. The empty string on the
    // right stands for no element, as for "T1" or a label that begins with a digit.
    const std::pair<const char*, const char*> cases[] = {
        {"Oa", "O"},   {"Ob2", "O"},   {"O-H", "O"},  {"OH", "O"},   {"Oh1", "O"},  {"AlT1", "Al"},
        {"SiT1", "Si"}, {"Si2", "Si"}, {"SI2", "Si"}, {"K1", "K"},   {"K", "K"},    {"Fe2+", "Fe"},
        {"FeM1", "Fe"}, {"Mg", "Mg"},  {"Na1", "Na"}, {"Os1", "Os"}, {"Ho1", "Ho"}, {"Co1", "Co"},
        {"T1", ""},     {"M2", ""},    {"1O", ""},    {"", ""},
    };
    for (const auto& [label, element] : cases)
        EXPECT_EQ(elementOfLabel(label).value_or(""), element) << label;
}

TEST(CifNumber, DecimalsWithAStandardUncertainty) {
    // An empty {} is a text that must be refused. Some of these, such as "inf", "nan", "0x1p3" and
    // " 1", would be taken by strtod, so the reader has to be stricter than that. An uncertainty
    // needs digits and a closing bracket.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"0.5", 0.5},   {"0.5(1)", 0.5}, {"-.5", -0.5}, {"+5.", 5},        {"1e-3", 1e-3}, {"2.0E+2(3)", 200},
        {"0,5", {}},    {"abc", {}},     {"inf", {}},   {"nan", {}},       {"?", {}},      {".", {}},
        {"1e999", {}},  {"0.5(", {}},    {"0.5()", {}}, {"0x1p3", {}},     {"1e", {}},     {" 1", {}},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(cifNumber(text), value) << text;
}

// The form of the mineral databases: no type symbols, labels by site.
TEST_F(LayerFromCif, ElementsFromLabelsAndAtomsTakenAsOneAreNoted) {
    // The file has no type symbols, no space group and no alpha or gamma, yet it must be read;
    // beta is given because it has no default.
    const std::string path = write("db.cif", "data_db\n_cell_length_a 5.3\n_cell_length_b 9.2\n_cell_length_c 10.2\n"
                                             "_cell_angle_beta 100\n"
                                             "loop_\n_atom_site_label\n_atom_site_fract_x\n_atom_site_fract_y\n"
                                             "_atom_site_fract_z\n"
                                             "K 0 0 0\nK2 0.5 0.5 0\nOs1 0.13 0.2 0.4\nO1a 0.1 0.3 0.4\n"
                                             "O1b 0.1 0.3 0.405\nO1c 0.1 0.3 0.4\nCo1 0.3 0.3 0.3\n");
    const LayerFromFile read = layerFromCif(path, 1);
    // Fatal, because the two notes are indexed below. Their order counts: first the elements, then
    // the atoms taken as one.
    ASSERT_EQ(read.notes.size(), 2u);
    EXPECT_EQ(read.notes[0], path + ": no _atom_site_type_symbol: elements taken from the labels; "
                                    "check 'Os1' read as Os, 'Co1' read as Co");
    // O1b is 0.05 Å from O1a, O1c at its place (their occupancies do not
    // add up); K2 is K under the C-centring, as a cell in P1 lists it.
    EXPECT_EQ(read.notes[1], path + ": atoms of one element and occupancy within 0.1 Å of one another taken as one: "
                                    "'O1b' with 'O1a', 'O1c' with 'O1a'");
    // A type symbol wins, and leaves nothing to say.
    const LayerFromFile typed = layerFromCif(mica1M, 1);
    EXPECT_TRUE(typed.notes.empty());
}

}  // namespace
}  // namespace kerv
