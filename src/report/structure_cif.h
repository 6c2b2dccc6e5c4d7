// The structure of a polytype built from a real layer as a small-molecule
// CIF data block, ready for a refinement program: the cell and its volume,
// the space group (Hermann–Mauguin symbol, number, operations) and the
// symmetry-independent atoms with their elements, occupancies and U_iso;
// or, in P1, every atom of the cell. Comments record kerv's version, the
// RTW symbols, the layer and its source, the stagger, the group spglib found
// and the group of the classic analysis.
#pragma once

#include <string>
#include <string_view>

#include "kerv/polytype_structure.h"

namespace kerv {

struct StructureCif {
    std::string title;                        // of the record; names the data block
    const PolytypeStructure* structure = nullptr;
    const SymmetricStructure* symmetry = nullptr;  // the group found; nullptr when spglib found none
    bool p1 = false;                          // every atom in P1 rather than the independent atoms
    double tolerance = 0;                     // of the symmetry search, Å
    std::string classicSymbol;                // the classic analysis's group: "C2/c", "P3(1)12"
    int classicNumber = 0;                    // its number; 0 when not known
};

// A CIF data block name of a title: "data_" and the title with every
// character that is not a letter, a digit, '-' or '.' made '_' (at most 60);
// "data_polytype" for an empty title.
std::string cifBlockName(std::string_view title);

// One data block, from "data_" to its last line. `version` is kerv's.
std::string structureCif(const StructureCif& cif, std::string_view version);

// Whether the group spglib found differs from the classic analysis's.
bool groupsDiffer(const StructureCif& cif);

}  // namespace kerv
