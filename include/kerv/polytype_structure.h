// The crystal structure of a polytype built from a real mica layer, and its
// space group in the standard setting: a starting model for a refinement.
//
// The layers are stacked as the ranking by structure factors stacks them
// (layer_matching.h): layer j (0-based) turned by 60° × o_j, o_j = r1 + … +
// rj (o_0 = 0), its lower interlayer cations at P_j = Σ_{m<j} ω^o_m s (ω the
// turn by 60°, s the stagger in the layer's own frame), at height j d. The
// first layer's own frame is the frame of the crystal. The cell is
//
//     a, b = √3 a     the C-centred orthohexagonal cell of the net (γ = 90°),
//     c = D + N d     D the net displacement P_N (less a vector of the net's
//                     C-lattice, which leaves the crystal as it is but keeps
//                     c nearly upright), N d straight up,
//
// so that an atom of layer j at (x, y, z) of its own frame stands at the
// fractions (u − Z D_x, v − Z D_y, Z), Z = (j + z) / N and (u, v) the
// fractions of a and b of P_j + ω^o_j (x, y). The cell holds N × the layer's
// atoms (both copies of each under the centring): in P1 it is not primitive.
//
//     const kerv::PolytypeStructure st = kerv::stackLayers(kerv::dioctahedralLayer(), std::vector{2, 4});
//     const kerv::SymmetricStructure sym = kerv::symmetryOf(st, 0.1);
//     sym.number, sym.symbol            // 15, "C2/c"
//
// Nothing here reads or writes anything.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kerv/layer.h"

namespace kerv {

// Three vectors, one per row: the cell's a, b and c, Cartesian, Å.
using CellVectors = std::array<std::array<double, 3>, 3>;

// An atom of a crystal in fractions of its cell.
struct CrystalAtom {
    std::string element;
    std::array<double, 3> position{};  // each in [0, 1)
    double occupancy = 1;
    double uIso = 0;  // Å²
};

struct PolytypeStructure {
    std::vector<int> rtw;      // the symbols as given
    std::string layerName;     // LayerModel::name
    std::string layerSource;   // LayerModel::source
    InPlane stagger;           // the stagger used, in the layer's own frame
    LayerRelation relation = LayerRelation::Rotation;  // how the layers reach their orientations
    InPlane netDisplacement;   // D = P_N, fractions of a and b (before the reduction)
    CellVectors cell{};        // a along x, b along y, c* along z
    std::vector<CrystalAtom> atoms;  // P1: layer 1 first, each layer's atoms in the layer's order
};

// The polytype of the RTW symbols built from `layer`, with its own stagger or
// `stagger` (fractions of a and b in the layer's own frame), its layers
// reaching their orientations by `relation` (layer.h): with the reflection,
// a layer at an orientation o other than 0 is the layer reflected through the
// plane of a and c* and then turned by 60° × o, its stagger too, so that its
// lower cations stand at P_j and its upper ones at P_j + ω^o s̄. Throws
// std::invalid_argument, in words, for symbols outside 1..99 in number, symbols
// that do not close, or a layer without atoms or cell.
PolytypeStructure stackLayers(const LayerModel& layer, std::span<const int> rtw,
                              std::optional<InPlane> stagger = std::nullopt,
                              LayerRelation relation = LayerRelation::Rotation);

// A symmetry-independent site of the standard setting. Two elements sharing
// a site (Si and Al of a tetrahedron) are two sites at one place.
struct IndependentSite {
    std::string label;      // element and number: "Si1", "Al1", "O3"
    CrystalAtom atom;       // position in the standard cell
    char wyckoff = ' ';     // Wyckoff letter
    int multiplicity = 0;   // atoms of the orbit in the standard cell
};

// The structure in the standard setting of its space group.
struct SymmetricStructure {
    int number = 0;              // 1..230
    std::string symbol;          // short Hermann–Mauguin symbol, spglib's spelling: "C2/c", "P3_112"
    std::string fullSymbol;      // for a CIF: "C 1 2/c 1", "C m c m", "P 31 1 2"
    std::string hallSymbol;
    CrystalCell cell;         // of the standard (conventional) cell
    double volume = 0;           // Å³
    std::vector<std::string> operations;  // "x,y,z", "-x,y,-z+1/2", ...: the group's, centrings too
    std::vector<IndependentSite> sites;
    // From the fractions of the structure's own cell to those of the
    // standard cell: x_standard = transformation x + originShift (so that
    // Miller indices go as h_standard = h transformation⁻¹).
    std::array<std::array<double, 3>, 3> transformation{};
    std::array<double, 3> originShift{};
};

// The largest tolerance symmetryOf takes, Å: about the shortest distance
// between two atoms of a mica.
inline constexpr double maxSymmetryTolerance = 0.5;

// The space group of the structure found by spglib with `tolerance` (Å, a
// distance within which an atom's image must fall on an atom of its kind;
// 0 < tolerance <= maxSymmetryTolerance), brought to the standard setting:
// the standard cell, the group's operations, and one atom per orbit, put
// exactly on its special position. Atoms at one place with the same
// elements and occupancies are one kind of site, so that a mixed site keeps
// the symmetry. The layers of published micas lack the symmetry of the ideal
// layer by a little: the muscovite layer needs 0.045 Å for 2M1 to be C2/c.
// Throws std::invalid_argument for a tolerance out of range,
// std::runtime_error when spglib finds no group.
SymmetricStructure symmetryOf(const PolytypeStructure& structure, double tolerance);

// The atomic number of a chemical symbol ("Si" 14); 0 for none.
int atomicNumber(const std::string& element);

}  // namespace kerv
