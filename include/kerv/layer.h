// A real mica layer: the atoms between two neighbouring planes of interlayer
// cations, with the cations of the lower plane, as the ranking of polytypes
// by their structure factor uses it.
//
// The layer's own frame: the orthohexagonal C-centred cell of the layer net,
// a along the layer's stagger and b = √3 a at +90° (counter-clockwise, c*
// towards the viewer), heights along c* in units of the layer spacing d. The
// lower interlayer cation plane is at height 0, the upper one at height 1 and
// displaced by the stagger, which points roughly along +a (about a/3).
//
//     const kerv::LayerModel layer = kerv::dioctahedralLayer();
//     layer.stagger        // {0.39, 0.0}: the interlayer cations above sit 0.39 a further along a
//
// Nothing here reads or writes anything; src/files/layer_cif.h reads a layer
// from a CIF.
#pragma once

#include <string>
#include <vector>

#include "kerv/crystal_cell.h"

namespace kerv {

// What is scattered: X-rays (the default) or electrons.
enum class Radiation { XRay, Electron };

// One atom site of a layer, in the layer's own frame.
struct LayerAtom {
    std::string element;  // chemical symbol: "K", "Si", "O", ...
    double x = 0;         // fraction of a
    double y = 0;         // fraction of b (b = √3 a)
    double z = 0;         // height above the lower cation plane, fraction of d; 0 <= z < 1
    double occupancy = 1;
    double uIso = 0;      // isotropic displacement parameter U, Å²
};

// An in-plane vector in fractions of a and b of the layer's own frame.
struct InPlane {
    double x = 0;
    double y = 0;
    // Written out, not defaulted: the CIF reader that includes this header
    // is compiled as C++17.
    bool operator==(const InPlane& other) const { return x == other.x && y == other.y; }
};

struct LayerModel {
    std::string name;    // "trioctahedral", "dioctahedral", or "FILE.cif:i"
    std::string source;  // where the atoms come from: a citation, or the file
    double a = 0;        // the net's a, Å (b = √3 a)
    double spacing = 0;  // d, the layer spacing along c*, Å
    // The layer's own stagger: from a lower interlayer cation to the one
    // above it, both of the same C-centred lattice.
    InPlane stagger;
    // Every atom of one C-centred cell of the layer (both copies of each site
    // under the centring), the cations of the lower plane among them, those
    // of the upper plane not.
    std::vector<LayerAtom> atoms;
};

// How a layer of a polytype reaches its orientation o (the turn by 60° × o
// of the stacking), for a real layer, which lacks the mirror of the ideal
// one. The ideal layer's mirror, the plane of a and c* through its
// stagger, makes the turn by 60° × o and the reflection through the
// vertical plane at 30° × o (or, the layer having a centre of symmetry, the
// 2-fold axis in the layer plane at right angles to it) map it alike; for
// a real layer they differ. The layer at orientation 0 is the layer itself
// either way.
enum class LayerRelation {
    Rotation,    // the turn by 60° × o about c*
    Reflection,  // the reflection through the vertical plane at 30° × o
};

// Which relations the fits of a polytype try: the rotation, the reflection
// (the rotation where the reflection places nothing), or both (fit), the
// reflection kept where it fits better by more than the noise. Candidates are ranked by the rotation either way; the best groups
// are then fitted with the relations chosen.
enum class RelationChoice { Rotation, Reflection, Fit };

// Whether an atom of a layer is an interlayer cation of its lower plane
// (height 0). A stagger other than the layer's own moves the lower and the
// upper cations apart: the rest of the layer stays midway between them, so
// that it moves by half the change against its lower cations and keeps its
// centre of symmetry between the two planes.
inline bool onLowerCationPlane(const LayerAtom& atom) { return atom.z < 0.01; }

// A trioctahedral layer (1M phlogopite) and a dioctahedral layer (the layer
// of 2M1 muscovite), from published refinements; the source is in each.
// Both are built by layerOf() below, at the first call, from the published
// sites, cell and symmetry operations.
const LayerModel& trioctahedralLayer();
const LayerModel& dioctahedralLayer();

// ---------------------------------------------------------------------------
// From a crystal structure to one of its layers: its cell (crystal_cell.h)
// as published, a and b in the layer plane, c* the stacking direction.
//
// The cell edges that layerOf takes, Å: a mica's a is about 5.2 Å and its c
// a whole number of layers of about 10 Å, up to 99 of them.
inline constexpr double shortestCellEdge = 1;
inline constexpr double longestCellEdge = 2000;

// An atom site of a crystal, in fractions of the cell's a, b and c.
struct CellAtom {
    std::string element;  // chemical symbol
    double x = 0, y = 0, z = 0;
    double occupancy = 1;
    double uIso = 0;      // Å²
    std::string label{};  // the site's name in its file ("O1"), or empty
};

// Is `element` an interlayer cation of a mica (K, Na, Ca, Ba, Rb, Cs)?
bool isInterlayerCation(const std::string& element);

// Every atom of the unit cell: the images of `sites` under `operations`
// (symmetry operations written as in a CIF, "x,y,z", "-x,y,1/2-z", ...),
// wrapped into the cell, an image within 0.1 Å of an earlier image of the
// same site dropped (sites on special positions). Throws
// std::invalid_argument for an operation that does not parse.
std::vector<CellAtom> atomsOfCell(const CrystalCell& cell, const std::vector<CellAtom>& sites,
                                  const std::vector<std::string>& operations);

// How many layers the cell holds: its planes of interlayer cations (heights
// along c* within 0.3 Å make one plane). Throws std::invalid_argument when
// there are none.
int layerCount(const CrystalCell& cell, const std::vector<CellAtom>& atoms);

// Layer `index` of a cell whose `atoms` are all its atoms (P1, e.g. from
// atomsOfCell), in the layer's own frame. Layer 1 rests on the cation plane
// of smallest height >= 0 in the cell (a plane a hair below 0 counts as 0),
// layer 2 on the next one up, and so on.
//
// The cell must be in one of the usual settings of a mica:
//   - orthohexagonal, C-centred: gamma within 2° of 90, b/a within 3% of √3;
//   - hexagonal: gamma within 2° of 120, b/a within 3% of 1; the C-cell of
//     the net is (a, a + 2b).
// Each atom is taken once modulo the C-lattice of the net (atoms of the
// same element and occupancy within 0.1 Å of one another are one) and given
// with its copy under the centring.
// Positions are taken as fractions of the real net and put on an exactly
// hexagonal net (b = √3 a, a = the cell's a); the origin is a cation of the
// lower plane; heights are measured along c* from the mean height of the
// lower plane, in units of d, the distance between the two planes along c*
// (a cation a hair below its plane is put on it). The stagger is the
// shortest in-plane vector, over the translations of the C-lattice, from
// that origin cation to a cation of its element in the upper plane; atoms and stagger are then turned by the multiple of 60° that
// brings the stagger closest to +a, and positions are wrapped into [0, 1).
// Atoms come sorted by height. Name and source are left empty.
//
// Throws std::invalid_argument, with a message in words, for a cell that is
// none (an edge outside shortestCellEdge..longestCellEdge, an angle not
// strictly between 0 and 180°, no volume), a cell in neither setting, an atom
// whose position, occupancy or U is not a finite number, no interlayer
// cations, or `index` outside 1..layerCount.
LayerModel layerOf(const CrystalCell& cell, const std::vector<CellAtom>& atoms, int index);

// Two atoms of a cell, of different labels, that layerOf took as one atom of
// the layer: the same element and occupancy, within 0.1 Å of one another
// modulo the C-lattice of the net. Two that are each other's image under
// the centring of the C-cell, within 0.01 Å (a cell listed in P1), are not
// counted: they are one atom.
struct MergedAtoms {
    std::string kept;    // the label of the atom kept
    std::string merged;  // the label of the one taken as it
    // Written out, not defaulted, as InPlane's.
    bool operator==(const MergedAtoms& other) const { return kept == other.kept && merged == other.merged; }
};

// The layer as layerOf gives it, and the atoms it took as one, each pair of
// labels once, in the order of `atoms`.
struct LayerOfCell {
    LayerModel layer;
    std::vector<MergedAtoms> merged;
};
LayerOfCell layerOfCell(const CrystalCell& cell, const std::vector<CellAtom>& atoms, int index);

}  // namespace kerv
