// The structure of a polytype built from a real layer as a small-molecule
// CIF data block, ready for a refinement program: the cell and its volume,
// the space group (Hermann–Mauguin symbol, number, operations) and the
// symmetry-independent atoms with their elements, occupancies and U_iso;
// or, in P1, every atom of the cell. Comments record kerv's version, the
// RTW symbols, the layer and its source, the stagger, the group spglib found
// and the group of the classic analysis.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The data block names of records with `titles`, in order: cifBlockName of
// each, unique as CIF compares them (letters of either case alike). A name
// taken already gets "_2", "_3" ... in its last characters, the next number
// not taken: "same", "same", "same_2" give data_same, data_same_2 and
// data_same_2_2.
std::vector<std::string> cifBlockNames(std::span<const std::string> titles);

// One data block, from "data_" to its last line. `version` is kerv's.
std::string structureCif(const StructureCif& cif, std::string_view version);

// Whether the group spglib found differs from the classic analysis's.
bool groupsDiffer(const StructureCif& cif);

}  // namespace kerv
