// The sharp reflections of an ordered polytype built from a real layer, for
// its powder pattern: the structure factor of every atom of the cell
// stackLayers builds (a, b = √3 a the C-centred cell of the net, c one
// period), the reflections of one ring and one angle to c* taken together as
// one line, indexed on that cell (as kerv structure writes it with --p1) or
// on the standard cell of its space group (as kerv structure writes it).
//
//     const kerv::PolytypeStructure st = kerv::stackLayers(kerv::dioctahedralLayer(), std::vector{2, 4});
//     const kerv::PolytypeReflections lines = kerv::polytypeReflections(st, 1 / 1.5);
//     kerv::powderPattern(kerv::powderSourceOf(lines), conditions, angles);
//
// Nothing here reads or writes anything.
#pragma once

#include <array>
#include <vector>

#include "kerv/polytype_structure.h"
#include "kerv/powder.h"

namespace kerv {

// The cell of the structure made a little larger or smaller: the net's a and
// b and the layer spacing d (Å), each 0 for the structure's own. The atoms
// keep their fractions.
struct CellScaling {
    double a = 0;
    double b = 0;
    double spacing = 0;
};

// One line: the reflections of one ring at one angle to c*.
struct PolytypeReflection {
    std::array<int, 3> hkl{};  // one of them, on the cell of the listing
    double d = 0;              // Å
    int multiplicity = 0;      // the reflections of the line, Friedel mates apart
    double intensity = 0;      // |F|², electrons², the mean over the line
    double cosToStacking = 1;  // |cos α|, α the angle between G and c*
};

struct PolytypeReflections {
    CellVectors cell{};        // of the listing, scaled
    int layers = 0;            // N, the layers of the cell
    double volume = 0;         // of the cell, Å³
    std::vector<PolytypeReflection> reflections;  // by d, largest first
};

// Every reflection of the structure with 1/d up to `maxInverseD` (Å⁻¹),
// X-ray scattering factors, the displacements of the atoms included. The
// reflections forbidden by the centring of the net (h + k odd) and those
// whose |F|² is below 10⁻¹⁰ of the largest are left out. Throws
// std::invalid_argument for a structure without atoms or cell, a limit that
// is not positive, or a scaling that is not positive where given. With
// `standard` (symmetryOf the structure) the lines are indexed on its
// standard cell; the intensities are those of the structure as built.
PolytypeReflections polytypeReflections(const PolytypeStructure& structure, double maxInverseD,
                                        CellScaling scaling = {}, const SymmetricStructure* standard = nullptr);

// The sticks of the powder pattern: |F|² / V² each.
PowderSource powderSourceOf(const PolytypeReflections& reflections);

}  // namespace kerv
