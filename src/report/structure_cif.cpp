/*
 * Builds the text of a CIF data block for one stacked polytype and gives several records block
 * names that do not clash. structureCif appends to a single string in the order name, comment
 * lines, cell, formula, space group, atoms. One choice, P1 or the group found, decides where the
 * cell, volume, operations and atoms come from, so that they describe the same setting. The
 * helpers before it keep no state: they format values and numbers, and derive cell parameters,
 * volume and formula from the structure.
 */
#include "report/structure_cif.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "report/text.h"

namespace kerv {

namespace {

// A value of a CIF: bare when it can be, else in single quotes (or double
// quotes when it holds a single quote).
std::string cifValue(const std::string& text) {
    const bool bare = !text.empty() && text.find_first_of(" \t'\"#$_;[]") == std::string::npos;
    if (bare) return text;
    return text.find('\'') == std::string::npos ? "'" + text + "'" : "\"" + text + "\"";
}

// A number without "-0".
std::string fixed(double value, int decimals) {
    std::string text = fmt::format("{:.{}f}", value, decimals);
    // The sign goes only when nothing but zeros and the point follow it: -0.00001 at four decimals
    // prints as -0.0000 and becomes 0.0000, while -0.5000 keeps its sign.
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);  // no -0.0000
    return text;
}

std::string symbolsText(const std::vector<int>& rtw) {
    std::string text;
    for (const int r : rtw) {
        if (!text.empty()) text += ' ';
        text += std::to_string(r);
    }
    return text;
}

// Lengths and angles of cell vectors given as rows.
CrystalCell parametersOf(const CellVectors& v) {
    // acos gives radians, and dividing by this turns them into degrees: 1.5708 / 0.0174533 is 90.
    // Each cosine is a dot product over two lengths, so none of the three vectors may have length
    // zero.
    constexpr double degree = 3.14159265358979323846 / 180;
    const auto dot = [](const std::array<double, 3>& l, const std::array<double, 3>& r) {
        return l[0] * r[0] + l[1] * r[1] + l[2] * r[2];
    };
    const double a = std::sqrt(dot(v[0], v[0])), b = std::sqrt(dot(v[1], v[1])), c = std::sqrt(dot(v[2], v[2]));
    return {a, b, c, std::acos(dot(v[1], v[2]) / (b * c)) / degree, std::acos(dot(v[0], v[2]) / (a * c)) / degree,
            std::acos(dot(v[0], v[1]) / (a * b)) / degree};
}

// The scalar triple product of the rows; the absolute value keeps the volume positive for a
// left-handed set of vectors too.
double volumeOf(const CellVectors& v) {
    return std::abs(v[0][0] * (v[1][1] * v[2][2] - v[1][2] * v[2][1]) - v[0][1] * (v[1][0] * v[2][2] - v[1][2] * v[2][0]) +
                    v[0][2] * (v[1][0] * v[2][1] - v[1][1] * v[2][0]));
}

// A count of a formula: bare when whole, 1 left out, else up to three
// decimals ("Si3", "K", "Na0.25").
std::string formulaCount(double count) {
    // 5e-4 is half of the last decimal printed: 2.9998 counts as whole and gives "3", and 0.9997
    // gives nothing, as a count of 1 does.
    const double whole = std::round(count);
    if (std::abs(count - whole) < 5e-4) return whole == 1 ? "" : fmt::format("{}", static_cast<long long>(whole));
    // A count that would print with .000 has returned above, so the trimming meets a nonzero
    // decimal before the point: 0.250 becomes 0.25.
    std::string text = fmt::format("{:.3f}", count);
    while (text.back() == '0') text.pop_back();
    return text;
}

// The contents of a formula unit in Hill's order (C and H first where there
// is C, then alphabetical), each element's atoms weighed by occupancy.
std::string formulaSum(const std::vector<CrystalAtom>& atoms, double formulaUnits) {
    std::map<std::string, double> counts;
    for (const CrystalAtom& atom : atoms) counts[atom.element] += atom.occupancy;
    std::vector<std::string> order;
    const bool carbon = counts.contains("C");
    // H is listed here even if the structure has none; the lookup below then skips it. Without C,
    // the map's alphabetical order already puts H in its place.
    if (carbon) order = {"C", "H"};
    for (const auto& entry : counts) {
        if (!carbon || (entry.first != "C" && entry.first != "H")) order.push_back(entry.first);
    }
    std::string text;
    for (const std::string& element : order) {
        const auto found = counts.find(element);
        if (found == counts.end() || found->second / formulaUnits < 5e-4) continue;
        if (!text.empty()) text += ' ';
        text += element + formulaCount(found->second / formulaUnits);
    }
    return text;
}

// The limits are the last space group numbers of each system, tested upwards, so the first match
// decides: 15 is monoclinic, 16 orthorhombic.
std::string crystalSystem(int number) {
    if (number <= 2) return "triclinic";
    if (number <= 15) return "monoclinic";
    if (number <= 74) return "orthorhombic";
    if (number <= 142) return "tetragonal";
    if (number <= 167) return "trigonal";
    if (number <= 194) return "hexagonal";
    return "cubic";
}

}  // namespace

// Works byte by byte, so a letter that UTF-8 writes in two bytes becomes two underscores, and the
// limit of 60 counts bytes.
std::string cifBlockName(std::string_view title) {
    std::string name;
    for (const char c : title) {
        if (name.size() == 60) break;
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        name += kept ? c : '_';
    }
    if (name.find_first_not_of('_') == std::string::npos) name = "polytype";
    return "data_" + name;
}

std::vector<std::string> cifBlockNames(std::span<const std::string> titles) {
    constexpr std::string_view prefix = "data_";
    constexpr std::size_t longest = 60;  // after the prefix, as cifBlockName cuts
    const auto caseBlind = [](std::string name) {
        for (char& c : name) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return name;
    };
    // Holds the lower-case forms, while `names` keeps the letters as written: after Mica, the
    // title mica gets data_mica_2.
    std::set<std::string> taken;
    std::vector<std::string> names;
    for (const std::string& title : titles) {
        const std::string first = cifBlockName(title);
        const std::string stem = first.substr(prefix.size());
        std::string name = first;
        // Each try starts again from the stem, so the numbers do not pile up as _2_3. The stem is
        // cut to make room for the suffix: with _2, at most 58 of its characters stay.
        for (int n = 2; taken.contains(caseBlind(name)); ++n) {
            const std::string suffix = fmt::format("_{}", n);
            name.assign(prefix);
            name.append(stem, 0, longest - suffix.size());
            name.append(suffix);
        }
        taken.insert(caseBlind(name));
        names.push_back(std::move(name));
    }
    return names;
}

// False as well when either group is unknown: none from spglib, or a classic number of 0.
bool groupsDiffer(const StructureCif& cif) {
    return cif.symmetry && cif.classicNumber != 0 && cif.symmetry->number != cif.classicNumber;
}

// `cif.structure` must be set, as it is dereferenced at once; `cif.symmetry` may be null. The
// block's name comes from the title alone: making names unique among records is the work of
// cifBlockNames.
std::string structureCif(const StructureCif& cif, std::string_view version) {
    const PolytypeStructure& st = *cif.structure;
    const SymmetricStructure* group = cif.symmetry;
    std::string out = cifBlockName(cif.title) + "\n";
    out += fmt::format("# A structure model of a mica polytype, written by kerv {}\n", version);
    out += "# RTW symbols: " + symbolsText(st.rtw) + " (" + std::to_string(st.rtw.size()) + " layers)\n";
    // A file's name may hold any bytes, a line break among them: each
    // comment stays one line of UTF-8, as CIF 2.0 reads it.
    out += "# layer: " + lineText(st.layerName) + "\n";
    if (!st.layerSource.empty()) out += "# layer's source: " + lineText(st.layerSource) + "\n";
    out += fmt::format("# stagger: {} {} (fractions of a and b in the layer's own frame)\n", fixed(st.stagger.x, 4),
                       fixed(st.stagger.y, 4));
    if (st.relation == LayerRelation::Reflection) {
        out += "# layers at orientations other than 0 reflected through the plane of a and c*, then turned\n";
    }
    out += fmt::format("# net displacement D: {} {} (fractions of a and b)\n", fixed(st.netDisplacement.x, 4),
                       fixed(st.netDisplacement.y, 4));
    if (group) {
        out += fmt::format("# space group found by spglib (tolerance {} A): {} (No. {})\n", cif.tolerance,
                           group->symbol, group->number);
    } else {
        out += fmt::format("# space group: spglib finds none (tolerance {} A)\n", cif.tolerance);
    }
    if (!cif.classicSymbol.empty()) {
        out += "# space group of the classic analysis: " + cif.classicSymbol;
        if (cif.classicNumber != 0) out += " (No. " + std::to_string(cif.classicNumber) + ")";
        out += "\n";
    }
    if (groupsDiffer(cif)) {
        out += "# the two groups differ: the real layer lacks symmetry of the ideal one, or the tolerance\n"
               "# is too small or too large\n";
    }
    if (cif.p1) out += "# every atom of the cell in P1 (a, b the C-centred cell of the layer net, c = D + N d)\n";

    // Without a group, P1 is the fallback even when not asked for. From here on `group` is read
    // only where this is false, so it is not null there.
    const bool inP1 = cif.p1 || !group;
    const CrystalCell cell = inP1 ? parametersOf(st.cell) : group->cell;
    const double volume = inP1 ? volumeOf(st.cell) : group->volume;
    out += fmt::format("_audit_creation_method {}\n", cifValue(fmt::format("kerv {} structure", version)));
    out += fmt::format("_cell_length_a {}\n_cell_length_b {}\n_cell_length_c {}\n", fixed(cell.a, 5),
                       fixed(cell.b, 5), fixed(cell.c, 5));
    out += fmt::format("_cell_angle_alpha {}\n_cell_angle_beta {}\n_cell_angle_gamma {}\n", fixed(cell.alpha, 4),
                       fixed(cell.beta, 4), fixed(cell.gamma, 4));
    out += fmt::format("_cell_volume {}\n", fixed(volume, 3));
    // A mica's C-centred cell of the layer net holds two formula units per
    // layer; a cell of the space group holds as many more or fewer as its
    // volume is larger or smaller.
    const double unitsPerLayerCell = 2.0 * static_cast<double>(st.rtw.size());
    // With two layers the layer cell holds 4 units, and a group cell of half its volume gets 4 *
    // 0.5 = 2. Rounding absorbs small differences between the volumes.
    const double formulaUnits = std::max(1.0, std::round(unitsPerLayerCell * volume / volumeOf(st.cell)));
    // The atoms summed are those of the layer cell, so they are divided by that cell's units and
    // not by `formulaUnits`, whichever cell is written.
    out += "_chemical_formula_sum " + cifValue(formulaSum(st.atoms, unitsPerLayerCell)) + "\n";
    out += fmt::format("_cell_formula_units_Z {}\n", formulaUnits);
    out += "_space_group_crystal_system " + crystalSystem(inP1 ? 1 : group->number) + "\n";
    if (inP1) {
        out += "_space_group_name_H-M_alt 'P 1'\n_space_group_name_Hall 'P 1'\n_space_group_IT_number 1\n";
        out += "loop_\n_space_group_symop_operation_xyz\nx,y,z\n";
    } else {
        out += "_space_group_name_H-M_alt " + cifValue(group->fullSymbol) + "\n";
        out += "_space_group_name_Hall " + cifValue(group->hallSymbol) + "\n";
        out += "_space_group_IT_number " + std::to_string(group->number) + "\n";
        out += "loop_\n_space_group_symop_operation_xyz\n";
        for (const std::string& op : group->operations) out += op + "\n";
    }

    // These eight tags match the eight fields of `line` in order, and the two added for a group
    // match what its branch appends. Change a tag and its field together, or the values of the
    // loop shift against their names.
    out += "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n"
           "_atom_site_fract_z\n_atom_site_occupancy\n_atom_site_U_iso_or_equiv\n_atom_site_adp_type\n";
    if (!inP1) out += "_atom_site_symmetry_multiplicity\n_atom_site_Wyckoff_symbol\n";
    const auto line = [&](const std::string& label, const CrystalAtom& atom) {
        return fmt::format("{} {} {} {} {} {} {} Uiso", label, atom.element, fixed(atom.position[0], 6),
                           fixed(atom.position[1], 6), fixed(atom.position[2], 6), fixed(atom.occupancy, 4),
                           fixed(atom.uIso, 5));
    };
    if (inP1) {
        // Each element counts from 1 on its own, which gives labels such as Si1, Si2, O1.
        std::map<std::string, int> numbered;
        for (const CrystalAtom& atom : st.atoms) {
            out += line(atom.element + std::to_string(++numbered[atom.element]), atom) + "\n";
        }
    } else {
        for (const IndependentSite& site : group->sites) {
            out += line(site.label, site.atom) + fmt::format(" {} {}\n", site.multiplicity, site.wyckoff);
        }
    }
    return out;
}

}  // namespace kerv
