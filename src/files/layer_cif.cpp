#include "files/layer_cif.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "files/line_reader.h"

#include "files/gemmi_cif.h"

namespace kerv {

std::optional<double> cifNumber(std::string_view text) {
    // [+-] digits [. digits] [e [+-] digits] [(digits)], with a digit before
    // or after the point.
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    const std::size_t end = i;
    if (i < text.size() && text[i] == '(') {
        ++i;
        if (digits() == 0 || i >= text.size() || text[i] != ')') return std::nullopt;
        ++i;
    }
    if (i != text.size()) return std::nullopt;
    // strtod reads the same, and rounds an underflow to 0 or the smallest.
    const std::string number(text.substr(0, end));
    const double value = std::strtod(number.c_str(), nullptr);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::string> elementOfLabel(std::string_view label) {
    std::size_t letters = 0;
    while (letters < label.size() && letters < 2 && std::isalpha(static_cast<unsigned char>(label[letters])))
        ++letters;
    if (letters == 0) return std::nullopt;
    if (letters == 2) {
        const std::string two(label.substr(0, 2));
        const gemmi::El element = gemmi::find_element(two.c_str());
        if (element != gemmi::El::X) return std::string(gemmi::element_name(element));
    }
    const std::string one(label.substr(0, 1));
    const gemmi::El element = gemmi::find_element(one.c_str());
    if (element != gemmi::El::X) return std::string(gemmi::element_name(element));
    return std::nullopt;
}

namespace {

// The largest layer CIF read: it is read whole, and a structure of a few
// dozen sites takes a few kilobytes.
constexpr std::size_t largestLayerCif = std::size_t{64} << 20;

// The ranges of what a site gives: fractions of the cell within this of 0
// (anything larger is a typing slip, and breaks the wrapping into the cell),
// occupancies up to 1 and a rounding above, U (Å²) and B = 8π² U (Å²) up to
// a value no refinement of a mineral gives.
constexpr double largestFraction = 100;
constexpr double occupancyAboveOne = 0.01;
constexpr double largestU = 1;
constexpr double largestB = 80;
constexpr double pi = 3.14159265358979323846;  // std::numbers is C++20; this unit is C++17

// The elements of micas as found (interlayer, octahedral, tetrahedral and
// anion sites). An element read from a label outside them is named, so that
// the user can check that 'Co1' is cobalt and not an oxygen.
constexpr std::array<std::string_view, 23> micaElements{"K",  "Na", "Ca", "Ba", "Rb", "Cs", "Li", "Mg",
                                                        "Fe", "Mn", "Ti", "Al", "Si", "O",  "H",  "F",
                                                        "Cl", "Cr", "V",  "Zn", "Ni", "B",  "Be"};

bool isMicaElement(std::string_view element) {
    return std::find(micaElements.begin(), micaElements.end(), element) != micaElements.end();
}

std::string inQuotes(std::string_view text) { return "'" + std::string(text) + "'"; }

// The symmetry operations of the block: as listed, or those of its space
// group's name, or the identity alone.
std::vector<std::string> operationsOf(gemmi::cif::Block& block, const CrystalCell& cell,
                                      const std::string& path) {
    std::vector<std::string> operations;
    for (const char* tag : {"_space_group_symop_operation_xyz", "_symmetry_equiv_pos_as_xyz"}) {
        for (const std::string& value : block.find_values(tag))
            operations.push_back(gemmi::cif::as_string(value));
        if (!operations.empty()) return operations;
    }
    for (const char* tag : {"_space_group_name_H-M_alt", "_symmetry_space_group_name_H-M"}) {
        const std::string* value = block.find_value(tag);
        if (!value || gemmi::cif::is_null(*value)) continue;
        const std::string name = gemmi::cif::as_string(*value);
        const gemmi::SpaceGroup* group = gemmi::find_spacegroup_by_name(name, cell.alpha, cell.gamma);
        if (!group)
            throw LayerFileError(path + ": the space group '" + name +
                                 "' is not known and no symmetry operations are listed");
        for (const gemmi::Op& op : group->operations()) operations.push_back(op.triplet());
        return operations;
    }
    return {"x,y,z"};
}

// The whole of the file, pipes and /proc files included (their size is not
// known beforehand), as OBSERVED is read.
std::string textOf(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw LayerFileError(path + ": cannot be read (it is a directory)");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LayerFileError(path + ": cannot be read (" + std::strerror(errno) + ")");
    LineReader lines(in);
    std::string text;
    if (!lines.readRest(text, largestLayerCif)) {
        if (lines.failed()) throw LayerFileError(path + ": cannot be read");
        throw LayerFileError(path + ": cannot be read: a CIF is read whole, and this one is larger than " +
                             std::to_string(largestLayerCif >> 20) + " MiB");
    }
    return text;
}

// One value of the cell, in its range; `rightAngle` for the angles that the
// CIF dictionary takes as 90° where they are not given.
double cellValue(gemmi::cif::Block& block, const char* tag, bool isAngle, bool rightAngle, const std::string& path) {
    const std::string* value = block.find_value(tag);
    if (!value || *value == ".") {
        if (rightAngle) return 90;
        if (isAngle)
            throw LayerFileError(path + ": the cell has no " + tag +
                                 " (90° is taken for alpha and gamma when they are not given, not for beta)");
        throw LayerFileError(path + ": the cell has no " + tag);
    }
    if (*value == "?") throw LayerFileError(path + ": the cell's " + tag + " is unknown ('?')");
    const std::string text = gemmi::cif::as_string(*value);
    const std::optional<double> number = cifNumber(text);
    if (!number) throw LayerFileError(path + ": the cell's " + tag + " " + inQuotes(text) + " is not a number");
    if (isAngle && !(*number > 0 && *number < 180))
        throw LayerFileError(path + ": the cell's " + tag + " " + inQuotes(text) +
                             " is not an angle strictly between 0 and 180°");
    if (!isAngle && !(*number >= shortestCellEdge && *number <= longestCellEdge)) {
        char range[64];
        std::snprintf(range, sizeof range, "from %g to %g Å", shortestCellEdge, longestCellEdge);
        throw LayerFileError(path + ": the cell's " + tag + " " + inQuotes(text) + " is not a length " + range);
    }
    return *number;
}

CrystalCell cellOf(gemmi::cif::Block& block, const std::string& path) {
    if (!block.find_value("_cell_length_a") && !block.find_value("_cell_length_b") &&
        !block.find_value("_cell_length_c"))
        throw LayerFileError(path + ": no cell (_cell_length_a, _b, _c)");
    CrystalCell cell;
    cell.a = cellValue(block, "_cell_length_a", false, false, path);
    cell.b = cellValue(block, "_cell_length_b", false, false, path);
    cell.c = cellValue(block, "_cell_length_c", false, false, path);
    cell.alpha = cellValue(block, "_cell_angle_alpha", true, true, path);
    cell.beta = cellValue(block, "_cell_angle_beta", true, false, path);
    cell.gamma = cellValue(block, "_cell_angle_gamma", true, true, path);
    return cell;
}

// What the atom sites give, checked: each number is a CIF number in its
// range, or the atom and the item are named.
class SiteReader {
public:
    SiteReader(const std::string& path, std::string label) : path_(path), label_(std::move(label)) {}

    // The number of a value that is given (not '?' or '.'), in [low, high].
    double number(const std::string& raw, const char* what, double low, double high, const char* range) const {
        const std::string text = gemmi::cif::as_string(raw);
        const std::optional<double> value = cifNumber(text);
        if (!value) fail(what, text, "that is not a number");
        if (!(*value >= low && *value <= high)) fail(what, text, std::string("outside ") + range);
        return *value;
    }
    [[noreturn]] void fail(const char* what, const std::string& text, const std::string& why) const {
        throw LayerFileError(path_ + ": the atom " + inQuotes(label_) + " has " + what + " " + inQuotes(text) + " " +
                             why);
    }

private:
    const std::string& path_;
    std::string label_;
};

// The sites of the block, elements from _atom_site_type_symbol or else from
// the labels; the notes on those read from labels.
std::vector<CellAtom> sitesOf(gemmi::cif::Block& block, const std::string& path, std::vector<std::string>& notes) {
    enum { Label, Symbol, X, Y, Z, Occupancy, UIso, BIso };
    gemmi::cif::Table table = block.find("_atom_site_", {"label", "?type_symbol", "?fract_x", "?fract_y", "?fract_z",
                                                         "?occupancy", "?U_iso_or_equiv", "?B_iso_or_equiv"});
    if (!table.ok()) throw LayerFileError(path + ": the atom sites have no _atom_site_label");
    std::vector<CellAtom> sites;
    std::vector<std::string> fromLabels;  // the labels whose element is read from them
    std::vector<std::string> unusual;     // "'Os1' read as Os"
    for (gemmi::cif::Table::Row row : table) {
        CellAtom site;
        site.label = gemmi::cif::as_string(row[Label]);
        const SiteReader read(path, site.label);
        if (row.has2(Symbol)) {
            struct {
                gemmi::Element element = gemmi::El::X;
                signed char charge = 0;
            } symbol;
            gemmi::split_element_and_charge(gemmi::cif::as_string(row[Symbol]), &symbol);
            if (symbol.element != gemmi::El::X) site.element = symbol.element.name();
        } else if (const std::optional<std::string> element = elementOfLabel(site.label)) {
            site.element = *element;
            fromLabels.push_back(site.label);
            if (!isMicaElement(site.element)) unusual.push_back(inQuotes(site.label) + " read as " + site.element);
        }
        if (site.element.empty())
            throw LayerFileError(path + ": the atom " + inQuotes(site.label) + " is of no known element");
        double* position[3] = {&site.x, &site.y, &site.z};
        const char* axis[3] = {"a position x", "a position y", "a position z"};
        for (int i = 0; i < 3; ++i) {
            if (!row.has2(X + i))
                throw LayerFileError(path + ": the atom " + inQuotes(site.label) + " has no position");
            *position[i] = read.number(row[X + i], axis[i], -largestFraction, largestFraction, "-100 to 100");
        }
        if (row.has2(Occupancy)) {
            site.occupancy = read.number(row[Occupancy], "an occupancy", 0, 1 + occupancyAboveOne, "(0, 1]");
            if (site.occupancy == 0) read.fail("an occupancy", gemmi::cif::as_string(row[Occupancy]), "outside (0, 1]");
        }
        if (row.has2(UIso))
            site.uIso = read.number(row[UIso], "a U_iso", 0, largestU, "0 to 1 Å²");
        else if (row.has2(BIso))
            site.uIso = read.number(row[BIso], "a B_iso", 0, largestB, "0 to 80 Å²") /
                        (8 * pi * pi);
        sites.push_back(std::move(site));
    }
    if (sites.empty()) throw LayerFileError(path + ": no atoms");

    // U from the diagonal of the anisotropic U, for the sites with no U_iso.
    for (gemmi::cif::Table::Row row : block.find("_atom_site_aniso_", {"label", "?U_11", "?U_22", "?U_33"})) {
        const std::string label = gemmi::cif::as_string(row[0]);
        const auto site = std::find_if(sites.begin(), sites.end(), [&](const CellAtom& s) { return s.label == label; });
        if (site == sites.end()) continue;
        const SiteReader read(path, label);
        const char* what[3] = {"a U11", "a U22", "a U33"};
        double sum = 0;
        bool all = true;
        for (int i = 0; i < 3; ++i) {
            if (row.has2(1 + i))
                sum += read.number(row[1 + i], what[i], 0, largestU, "0 to 1 Å²");
            else
                all = false;
        }
        if (site->uIso == 0 && all) site->uIso = sum / 3;
    }

    if (!fromLabels.empty()) {
        std::string note = path + ": ";
        if (fromLabels.size() == sites.size()) {
            note += "no _atom_site_type_symbol: elements taken from the labels";
        } else {
            note += "no _atom_site_type_symbol for ";
            for (std::size_t i = 0; i < fromLabels.size(); ++i) note += (i ? ", " : "") + inQuotes(fromLabels[i]);
            note += ": elements taken from the labels";
        }
        for (std::size_t i = 0; i < unusual.size(); ++i) note += (i ? ", " : "; check ") + unusual[i];
        notes.push_back(note);
    }
    return sites;
}

// The note on atoms taken as one, with their labels.
std::string mergedNote(const std::string& path, const std::vector<MergedAtoms>& merged) {
    constexpr std::size_t named = 8;
    std::string note = path + ": atoms of one element and occupancy within 0.1 Å of one another taken as one: ";
    for (std::size_t i = 0; i < merged.size() && i < named; ++i)
        note += (i ? ", " : "") + inQuotes(merged[i].merged) + " with " + inQuotes(merged[i].kept);
    if (merged.size() > named) note += ", and " + std::to_string(merged.size() - named) + " more";
    return note;
}

}  // namespace

LayerFromFile layerFromCif(const std::string& path, int index) {
    const std::string text = textOf(path);
    gemmi::cif::Document doc;
    try {
        doc = gemmi::cif::read_memory(text.data(), text.size(), path.c_str());
    } catch (const std::exception& e) {
        throw LayerFileError(path + ": not a readable CIF (" + e.what() + ")");
    }
    gemmi::cif::Block* block = nullptr;
    for (gemmi::cif::Block& b : doc.blocks)
        if (b.find_values("_atom_site_fract_x")) {
            block = &b;
            break;
        }
    if (!block) throw LayerFileError(path + ": no atoms (no _atom_site_fract_x in any data block)");

    LayerFromFile read;
    std::vector<CellAtom> sites;
    std::vector<std::string> operations;
    const CrystalCell cell = cellOf(*block, path);
    try {
        sites = sitesOf(*block, path, read.notes);
        operations = operationsOf(*block, cell, path);
    } catch (const LayerFileError&) {
        throw;
    } catch (const std::exception& e) {
        throw LayerFileError(path + ": " + e.what());
    }

    try {
        LayerOfCell layer = layerOfCell(cell, atomsOfCell(cell, sites, operations), index);
        read.layer = std::move(layer.layer);
        if (!layer.merged.empty()) read.notes.push_back(mergedNote(path, layer.merged));
    } catch (const std::invalid_argument& e) {
        throw LayerFileError(path + ": " + e.what());
    }
    read.layer.name = std::filesystem::path(path).filename().string() + ":" + std::to_string(index);
    read.layer.source = path;
    return read;
}

std::optional<LayerFileName> layerFileNamed(const std::string& name) {
    if (name == "auto" || name == "dioctahedral" || name == "trioctahedral" || name == "points") return std::nullopt;
    LayerFileName file{name, 1};
    const std::size_t colon = name.rfind(':');
    if (colon != std::string::npos && colon + 1 < name.size() && name.size() - colon - 1 <= 3 &&
        name.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        file.path = name.substr(0, colon);
        file.index = std::stoi(name.substr(colon + 1));
    }
    return file;
}

NamedLayers layerModelsNamed(const std::string& name) {
    if (name == "auto") return {{dioctahedralLayer(), trioctahedralLayer()}, {}};
    if (name == "dioctahedral") return {{dioctahedralLayer()}, {}};
    if (name == "trioctahedral") return {{trioctahedralLayer()}, {}};
    const LayerFileName file = layerFileNamed(name).value_or(LayerFileName{name, 1});
    LayerFromFile read = layerFromCif(file.path, file.index);
    return {{std::move(read.layer)}, std::move(read.notes)};
}

}  // namespace kerv
